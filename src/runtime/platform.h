// The few calls whose form differs between the systems the program is built for, in one place.
// Each has the POSIX form, and the form of a system that needs more where it does.
#pragma once

namespace hemquiz::platform {

// Whether a fault signal may be the main thread running out of stack: SIGSEGV, and SIGBUS, which
// some systems (macOS) raise for the stack's guard page. Async-signal-safe.
bool may_be_stack_overflow(int signal_number);

// Puts what was written to fd on the disk itself, not only in the drive's cache. 0, or -1 with
// errno set.
int sync_to_disk(int fd);

}  // namespace hemquiz::platform
