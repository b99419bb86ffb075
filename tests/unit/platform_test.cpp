/*
 * Checks the system-dependent layer against the real system: which signals may mean a stack
 * overflow, how a fault is worded, whether a file reaches the disk, and how file locks conflict.
 * The signal and report tests only call functions and compare results. The sync and lock tests
 * work on temporary files in /tmp. The lock test also forks a process that holds the lock, and two
 * pipes keep both sides in step.
 */
#include "runtime/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "runtime/termination.h"

namespace hemquiz {
namespace {

TEST(Platform, StackOverflowMayComeAsSegmentationFaultOrBusError) {
    struct Case {
        int signal_number;
        bool may_be_overflow;
    };
    // SIGFPE and SIGABRT are the counterexamples: a fault of another kind must not be reported as
    // a stack overflow.
    for (const Case& c :
         {Case{SIGSEGV, true}, Case{SIGBUS, true}, Case{SIGFPE, false}, Case{SIGABRT, false}}) {
        EXPECT_EQ(platform::may_be_stack_overflow(c.signal_number), c.may_be_overflow)
            << "signal " << c.signal_number;
    }
}

// Where a stack overflow is a bus error, it is still reported as the stack overflow.
TEST(Platform, StackOverflowReadsTheSameWhicheverSignalReportsIt) {
    // The flag passed to fault_report selects this text, not the signal number. With the flag
    // false, SIGBUS gets its own number and wording.
    const std::string overflow = "\r\nrun-time error R6000\r\n- stack overflow\r\n";
    EXPECT_EQ(fault_report(SIGSEGV, true), overflow);
    EXPECT_EQ(fault_report(SIGBUS, true), overflow);
    EXPECT_EQ(fault_report(SIGBUS, false), "\r\nrun-time error R6022\r\n- bus error\r\n");
}

TEST(Platform, SyncToDiskTakesAWrittenFileAndRefusesAClosedOne) {
    // mkstemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/hemquiz-sync-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc\r\n", 5), 5);
    EXPECT_EQ(platform::sync_to_disk(fd), 0);
    ::close(fd);
    ::unlink(path);
    // Cleared so that the EBADF checked below can only come from the call on the closed
    // descriptor.
    errno = 0;
    EXPECT_EQ(platform::sync_to_disk(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

// Both lock forms, against a lock that another process holds: a conflict is EWOULDBLOCK, two shared
// locks go together, and the lock goes with the other process.
TEST(Platform, LocksConflictWithAnotherProcessAndGoWithIt) {
    using TryLock = int (*)(int, platform::Lock);
    struct Form {
        const char* name;
        TryLock try_lock;
    };
    struct Case {
        platform::Lock held;
        platform::Lock wanted;
        bool conflicts;
    };
    using platform::Lock;
    char path[] = "/tmp/hemquiz-lock-XXXXXX";
    const int created = ::mkstemp(path);
    ASSERT_GE(created, 0);
    ::close(created);
    for (const Form& form : {Form{"try_lock", platform::try_lock},
                             Form{"try_record_lock", platform::try_record_lock}}) {
        for (const Case& c :
             {Case{Lock::Exclusive, Lock::Exclusive, true},
              Case{Lock::Exclusive, Lock::Shared, true}, Case{Lock::Shared, Lock::Exclusive, true},
              Case{Lock::Shared, Lock::Shared, false}}) {
            SCOPED_TRACE(form.name);
            // The child reports through ready that it has tried its lock; the parent tells it
            // through release to end. Without both, the parent could try before the lock is held
            // or after it is gone.
            int ready[2];
            int release[2];
            ASSERT_EQ(::pipe(ready), 0);
            ASSERT_EQ(::pipe(release), 0);
            const pid_t holder = ::fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                // Opened after the fork, so that the lock belongs to the child's own open file and
                // is not shared with the parent through an inherited descriptor.
                const int fd = ::open(path, O_RDWR);
                const char taken = fd >= 0 && form.try_lock(fd, c.held) == 0 ? 'y' : 'n';
                // The child leaves by _exit, so it never returns into the test runner it was
                // copied from.
                if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
                char ignored;
                // Blocks with the lock still held until the parent has made its attempt.
                if (::read(release[0], &ignored, 1) < 0) ::_exit(1);
                ::_exit(0);
            }
            char taken = 0;
            ASSERT_EQ(::read(ready[0], &taken, 1), 1);
            EXPECT_EQ(taken, 'y');
            const int fd = ::open(path, O_RDWR);
            ASSERT_GE(fd, 0);
            errno = 0;
            EXPECT_EQ(form.try_lock(fd, c.wanted), c.conflicts ? -1 : 0);
            if (c.conflicts) {
                EXPECT_EQ(errno, EWOULDBLOCK);
            }
            ::close(fd);
            ASSERT_EQ(::write(release[1], "x", 1), 1);
            int status = 0;
            ASSERT_EQ(::waitpid(holder, &status, 0), holder);
            // A status of 0 means that the child ended normally with exit code 0, not by a signal.
            EXPECT_EQ(status, 0);
            // waitpid has returned, so the holder is gone and the same request must now succeed,
            // even where it conflicted before.
            const int again = ::open(path, O_RDWR);
            EXPECT_EQ(form.try_lock(again, c.wanted), 0);
            ::close(again);
            for (int end : {ready[0], ready[1], release[0], release[1]}) ::close(end);
        }
    }
    ::unlink(path);
}

}  // namespace
}  // namespace hemquiz
