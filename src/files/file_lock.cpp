#include "files/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <utility>

#include "files/file_names.h"
#include "runtime/platform.h"
#include "runtime/termination.h"
#include "runtime/wait.h"
#include "runtime/writer.h"

namespace hemquiz::files {
namespace {

// Host names are at most 255 bytes; a holder's text is that, a blank, a number and a line end.
constexpr std::size_t kMostContent = 320;
// What reads with O_DIRECT need of their buffer, its size and its length.
constexpr std::size_t kDirectAlignment = 4096;

std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return "localhost";
    return name.data();
}

std::string holder_text() {
    return host_name() + ' ' + std::to_string(::getpid()) + '\n';
}

struct Seen {
    std::string content;
    struct stat info {};
};

constexpr int kLookFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A share's client may answer a read from pages it keeps of an earlier lock file of the same name
// and size: O_DIRECT reads from the server itself where the file system takes it (a share's
// client; not tmpfs, which has nothing to keep stale). Its buffer must be aligned.
int open_for_looking(const std::string& name, bool* direct) {
#ifdef O_DIRECT
    const int fd = ::open(name.c_str(), kLookFlags | O_DIRECT);
    *direct = fd >= 0;
    if (fd >= 0 || errno != EINVAL) return fd;
#endif
    *direct = false;
    return ::open(name.c_str(), kLookFlags);
}

ssize_t read_some(int fd, void* into, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, into, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// What a lock file holds and when it was last changed; false when it cannot be opened.
bool look_at(const std::string& name, Seen* seen) {
    bool direct = false;
    const int fd = open_for_looking(name, &direct);
    if (fd < 0) return false;
    const bool ok = ::fstat(fd, &seen->info) == 0;
    alignas(kDirectAlignment) static std::array<char, kDirectAlignment> bytes{};
    ssize_t got = read_some(fd, bytes.data(), bytes.size());
    if (got < 0 && direct && errno == EINVAL) {
        // O_DIRECT taken at the open but not for this read.
        ::fcntl(fd, F_SETFL, kLookFlags & ~O_CLOEXEC & ~O_NOFOLLOW & ~O_NOCTTY);
        got = read_some(fd, bytes.data(), bytes.size());
    }
    if (got > 0) {
        seen->content.assign(bytes.data(),
                             std::min<std::size_t>(static_cast<std::size_t>(got), kMostContent));
    }
    ::close(fd);
    return ok;
}

bool same_version(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// True when the lock file is gone, or was left behind and is now removed: try to make it again.
bool gone_or_removed_as_stale(const std::string& name) {
    Seen seen;
    if (!look_at(name, &seen)) return errno == ENOENT;
    const std::int64_t now = ::time(nullptr);
    if (!lock_file_stale(seen.content, seen.info.st_mtim.tv_sec, now, host_name())) return false;
    // Only the version judged: a holder that has just made it afresh keeps it. Two runs judging
    // one left-behind file at once may still both remove it, the second the file the first has
    // just made, in the moment between the look and the unlink, as with every lock file of this
    // kind; the block read back after its write catches what that could mix.
    struct stat again {};
    if (::lstat(name.c_str(), &again) != 0) return errno == ENOENT;
    if (!same_version(seen.info, again)) return false;
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

bool process_gone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

enum class CreateRefusal { Exists, TryLater, NoLockFileHere };

// Why the lock file could not be made. A share may refuse O_EXCL on a file that is there with a
// plain failure (SFTP has no "exists": sshfs gives EPERM), so a refusal is checked against what
// is there; a folder that may be written and refuses all the same is tried again.
CreateRefusal refusal_of(int error, const std::string& name, std::string_view path) {
    if (error == EEXIST) return CreateRefusal::Exists;
    if (error == ENOENT || error == ENOTDIR || error == EROFS || error == ENAMETOOLONG ||
        error == ENOSPC || error == EDQUOT) {
        return CreateRefusal::NoLockFileHere;
    }
    struct stat info {};
    if (::lstat(name.c_str(), &info) == 0) return CreateRefusal::Exists;
    if ((error == EACCES || error == EPERM) &&
        ::access(folder_of(path).c_str(), W_OK | X_OK) == 0) {
        return CreateRefusal::TryLater;
    }
    return CreateRefusal::NoLockFileHere;
}

void pause_before_trying_again(WhileWaiting meanwhile) {
    if (meanwhile == WhileWaiting::ServeNothing) {
        wait_for(-1, 0, kLockPollMs, Serve::None);
        return;
    }
    wait_for(-1, 0, kLockPollMs);
    serve_signals_mid_statement();
}

}  // namespace

std::string lock_file_name(std::string_view path) {
    std::string name(path);
    name += kLockFileSuffix;
    return name;
}

bool lock_file_held(std::string_view path) {
    Seen seen;
    if (!look_at(lock_file_name(path), &seen)) return false;
    return !lock_file_stale(seen.content, seen.info.st_mtim.tv_sec, ::time(nullptr), host_name());
}

bool lock_file_stale(std::string_view content, std::int64_t modified, std::int64_t now,
                     std::string_view host) {
    if (now - modified > kLockFileMaxAgeSeconds) return true;
    const std::size_t blank = content.find(' ');
    if (blank == std::string_view::npos || content.substr(0, blank) != host) return false;
    const std::string_view digits = content.substr(blank + 1);
    long pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc{} || std::string_view(end, digits.data() + digits.size()) != "\n") {
        return false;  // not written whole yet, or not ours to judge: its age decides
    }
    return process_gone(pid);
}

LockFile::LockFile(LockFile&& other) noexcept
    : name_(std::exchange(other.name_, {})),
      text_(std::exchange(other.text_, {})),
      known_(other.known_),
      device_(other.device_),
      inode_(other.inode_) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::exchange(other.name_, {});
        text_ = std::exchange(other.text_, {});
        known_ = other.known_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

// Removed only while it is still this holder's: one taken over meanwhile is the new holder's.
void LockFile::release() {
    if (name_.empty()) return;
    const std::string name = std::exchange(name_, {});
    Seen seen;
    if (!look_at(name, &seen)) return;
    if (known_ && (seen.info.st_dev != device_ || seen.info.st_ino != inode_)) return;
    // A file system may give a new file the inode of one just removed: the text tells them apart,
    // where it was written whole.
    if (!text_.empty() && seen.content != text_) return;
    ::unlink(name.c_str());
}

LockTry try_lock_file(std::string_view path, LockFile* into) {
    const std::string name = lock_file_name(path);
    // A left-behind file removed is made again at once; a second one met is another holder's.
    for (int round = 0; round < 2;) {
        const int fd = ::open(
            name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0444);
        if (fd >= 0) {
            // Readable by every account that judges it, whatever the umask. A text that cannot
            // be written leaves the file to be judged by its age.
            ::fchmod(fd, 0444);
            struct stat info {};
            const bool known = ::fstat(fd, &info) == 0;
            const std::string text = holder_text();
            const bool written = write_all(fd, text) == 0;
            ::close(fd);
            into->release();
            into->name_ = name;
            into->text_ = written ? text : std::string();
            into->known_ = known;
            into->device_ = known ? info.st_dev : 0;
            into->inode_ = known ? info.st_ino : 0;
            return LockTry::Taken;
        }
        if (errno == EINTR) continue;
        const CreateRefusal refusal = refusal_of(errno, name, path);
        if (refusal == CreateRefusal::NoLockFileHere) return LockTry::Unavailable;
        if (refusal == CreateRefusal::TryLater) return LockTry::HeldByOther;
        if (!gone_or_removed_as_stale(name)) return LockTry::HeldByOther;
        ++round;
    }
    return LockTry::HeldByOther;
}

bool take_lock_file(std::string_view path, std::int64_t deadline_ms, LockFile* into,
                    WhileWaiting meanwhile) {
    for (;;) {
        const LockTry result = try_lock_file(path, into);
        if (result != LockTry::HeldByOther) return true;
        if (monotonic_ms() >= deadline_ms) return false;
        pause_before_trying_again(meanwhile);
    }
}

namespace {

enum class KernelLock { Taken, HeldByAnother, NotKept };

KernelLock try_kernel_lock(int (*try_lock)(int, platform::Lock), int fd, bool exclusive) {
    const platform::Lock kind = exclusive ? platform::Lock::Exclusive : platform::Lock::Shared;
    for (;;) {
        if (try_lock(fd, kind) == 0) return KernelLock::Taken;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? KernelLock::HeldByAnother : KernelLock::NotKept;
    }
}

}  // namespace

// A holder of either lock is waited for; a file system that keeps no locks of a kind does not
// stop the open.
bool take_kernel_locks(int fd, bool exclusive, std::int64_t deadline_ms, WhileWaiting meanwhile) {
    bool whole_file_done = false;
    bool record_done = false;
    for (;;) {
        if (!whole_file_done) {
            whole_file_done =
                try_kernel_lock(platform::try_lock, fd, exclusive) != KernelLock::HeldByAnother;
        }
        if (whole_file_done && !record_done) {
            record_done = try_kernel_lock(platform::try_record_lock, fd, exclusive) !=
                          KernelLock::HeldByAnother;
        }
        if (whole_file_done && record_done) return true;
        if (monotonic_ms() >= deadline_ms) return false;
        pause_before_trying_again(meanwhile);
    }
}

}  // namespace hemquiz::files
