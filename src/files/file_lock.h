// The locks that keep two writers of one file apart. On one machine the kernel's locks do it: flock
// and a POSIX record lock on the open file, both taken, since other programs take either. Across
// the machines that share a folder (NFS, SMB, sshfs) those locks may stay inside each machine, so
// a lock file beside the file, made with O_CREAT|O_EXCL on the server itself, comes first:
//
// - its name is the file's name with ".lock" after it, in the same folder ("results.txt.lock");
// - it holds the holder's host name and process id: "<host> <pid>" and a line feed;
// - the holder removes it when it lets go of the file, at every ending that runs the closing
//   actions (the normal end, a fatal error, a break, a terminating signal);
// - one that is left behind (SIGKILL, a crash, a power cut) is taken over when its holder is gone:
//   the same host name and no process of that id; or when it is older than kLockFileMaxAgeSeconds,
//   which no holder on another machine comes near, since a holder keeps it only while it appends.
//   Such a file is removed and made afresh;
// - a folder where no lock file can be made (one that may not be written, a read-only file system)
//   does not stop the open: the kernel's locks are then the only ones.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace hemquiz::files {

inline constexpr std::string_view kLockFileSuffix = ".lock";
inline constexpr std::int64_t kLockFileMaxAgeSeconds = 60;
// How often a lock held by another program is tried again while it is waited for.
inline constexpr int kLockPollMs = 20;

std::string lock_file_name(std::string_view path);

// Whether a writer holds the lock file for `path` now: it is there and not left behind by the rule
// above. Only looked at, never made or removed: for a reader of the file.
bool lock_file_held(std::string_view path);

enum class LockTry {
    Taken,        // made, or taken over from a holder that is gone
    HeldByOther,  // a live holder, or one that may be: try again later
    Unavailable,  // the folder takes no lock file: go on without one
};

class LockFile;
// One try, without waiting.
LockTry try_lock_file(std::string_view path, LockFile* into);

// A lock file taken: released (removed, if it is still the file this holder made) on release() or
// destruction.
class LockFile {
  public:
    LockFile() = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    ~LockFile() { release(); }

    bool held() const { return !name_.empty(); }
    void release();

  private:
    friend LockTry try_lock_file(std::string_view path, LockFile* into);
    std::string name_;
    // The holder's text, or empty where it could not be written whole (a full disk, the
    // file-size limit), and the inode the file was made with.
    std::string text_;
    bool known_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// What a wait for a lock does meanwhile: serve the signals (as an open does), or nothing (in a
// closing action, when the program is ending already).
enum class WhileWaiting { ServeSignals, ServeNothing };

// A writer of a shared file takes the lock file for its path before it opens the file (so that
// the file it opens is the one the server has now), then both kernel locks on the descriptor;
// closing the descriptor lets go of those, and releasing (or destroying) the LockFile of the lock
// file. Each is waited for until `deadline_ms` (monotonic_ms()); false when another holder kept it
// past the deadline.
bool take_lock_file(std::string_view path, std::int64_t deadline_ms, LockFile* into,
                    WhileWaiting meanwhile = WhileWaiting::ServeSignals);
bool take_kernel_locks(int fd, bool exclusive, std::int64_t deadline_ms,
                       WhileWaiting meanwhile = WhileWaiting::ServeSignals);

// Whether a lock file holding `content`, last changed at `modified` (seconds since the epoch), is
// left behind by a holder that is gone, judged at `now` on the host `host`.
bool lock_file_stale(std::string_view content, std::int64_t modified, std::int64_t now,
                     std::string_view host);

}  // namespace hemquiz::files
