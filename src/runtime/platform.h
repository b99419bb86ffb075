// The few calls whose form differs between the systems the program is built for, in one place.
// Each has the POSIX form, and the form of a system that needs more where it does.
#pragma once

#include <cstdint>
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

// Other programs lock a file in either of two ways, which do not see each other on Linux; both are
// offered. Each takes the lock without waiting: 0, or -1 with errno set (EWOULDBLOCK while another
// program holds a lock that conflicts).
//
// flock where the system has it; otherwise try_record_lock. It belongs to the open file.
int try_lock(int fd, Lock lock);
// The POSIX form, as lockf takes it: a record lock over the whole file. Such a lock belongs to the
// process and goes with any close of any descriptor of the file by that process.
int try_record_lock(int fd, Lock lock);

// The size of the open file as the file system itself has it now, not as this machine last saw
// it: a network share's client otherwise answers from its cache. 0, or -1 with errno set.
int fresh_size(int fd, std::int64_t* size);

// The processors this process may run on: those its CPU affinity allows where the system tells
// (Linux: taskset, a container's cpuset), otherwise those online. At least 1.
unsigned usable_processors();

// Puts what was written to fd on the disk itself, not only in the drive's cache. 0, or -1 with
// errno set.
int sync_to_disk(int fd);

}  // namespace hemquiz::platform
