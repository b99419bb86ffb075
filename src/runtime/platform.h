// The few calls whose form differs between the systems the program is built for, in one place.
// Each has the POSIX form, and the form of a system that needs more where it does.
#pragma once

#include <string>

namespace hemquiz::platform {

// The path of the running program's file with every link resolved, or empty when the system
// cannot tell: /proc/self/exe where there is one (Linux), _NSGetExecutablePath on macOS.
std::string running_program_path();

// Whether a fault signal may be the main thread running out of stack: SIGSEGV, and SIGBUS, which
// some systems (macOS) raise for the stack's guard page. Async-signal-safe.
bool may_be_stack_overflow(int signal_number);

// A lock on a whole open file, kept until the descriptor is closed.
enum class Lock { Shared, Exclusive };

// Takes the lock without waiting: 0, or -1 with errno set (EWOULDBLOCK while another program holds
// a lock that conflicts). flock where the system has it; otherwise try_record_lock.
int try_lock(int fd, Lock lock);
// The POSIX form: a record lock over the whole file. Such a lock belongs to the process and goes
// with any close of the file; the program keeps one descriptor per file, so that is the same here.
int try_record_lock(int fd, Lock lock);

// Puts what was written to fd on the disk itself, not only in the drive's cache. 0, or -1 with
// errno set.
int sync_to_disk(int fd);

}  // namespace hemquiz::platform
