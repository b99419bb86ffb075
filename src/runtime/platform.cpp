#include "runtime/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace hemquiz::platform {

bool may_be_stack_overflow(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS;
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
