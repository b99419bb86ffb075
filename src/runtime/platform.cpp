#include "runtime/platform.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/file.h>)
#include <sys/file.h>
#endif

#if __has_include(<mach-o/dyld.h>)
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace hemquiz::platform {
namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// realpath() of a name: every link resolved; empty when that fails.
std::string real_path(const char* name) {
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(name, nullptr));
    return resolved ? std::string(resolved.get()) : std::string{};
}

}  // namespace

std::string running_program_path() {
    std::string path = real_path("/proc/self/exe");
#if __has_include(<mach-o/dyld.h>)
    if (path.empty()) {
        std::uint32_t size = 0;
        ::_NSGetExecutablePath(nullptr, &size);
        std::vector<char> name(size + 1, '\0');
        if (::_NSGetExecutablePath(name.data(), &size) == 0) path = real_path(name.data());
    }
#endif
    return path;
}

bool may_be_stack_overflow(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS;
}

int try_record_lock(int fd, Lock lock) {
    struct flock whole {};
    whole.l_type = lock == Lock::Exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however far the file grows
    if (::fcntl(fd, F_SETLK, &whole) == 0) return 0;
    if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
    return -1;
}

int try_lock(int fd, Lock lock) {
#ifdef LOCK_NB
    return ::flock(fd, (lock == Lock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
#else
    return try_record_lock(fd, lock);
#endif
}

int fresh_size(int fd, std::int64_t* size) {
#if defined(AT_STATX_FORCE_SYNC) && defined(STATX_SIZE)
    // Linux: the client of a share (NFS, FUSE such as sshfs) asks its server instead of answering
    // from the attributes it keeps for a while.
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &info) == 0) {
        *size = static_cast<std::int64_t>(info.stx_size);
        return 0;
    }
    if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
    struct stat info_of_fstat {};
    if (::fstat(fd, &info_of_fstat) != 0) return -1;
    *size = static_cast<std::int64_t>(info_of_fstat.st_size);
    return 0;
}

unsigned usable_processors() {
#ifdef CPU_COUNT
    // The count of processors online, which std::thread::hardware_concurrency() gives, ignores
    // the affinity.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    }
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

int sync_to_disk(int fd) {
#ifdef F_FULLFSYNC
    // Where this exists (macOS), fsync hands the data to the drive, which may keep it in its cache;
    // F_FULLFSYNC waits for the drive itself. A file system that does not take it gets fsync.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
    if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return -1;
#endif
    return ::fsync(fd);
}

}  // namespace hemquiz::platform
