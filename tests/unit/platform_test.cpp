#include "runtime/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
    for (const Case& c :
         {Case{SIGSEGV, true}, Case{SIGBUS, true}, Case{SIGFPE, false}, Case{SIGABRT, false}}) {
        EXPECT_EQ(platform::may_be_stack_overflow(c.signal_number), c.may_be_overflow)
            << "signal " << c.signal_number;
    }
}

// Where a stack overflow is a bus error, it is still reported as the stack overflow.
TEST(Platform, StackOverflowReadsTheSameWhicheverSignalReportsIt) {
    const std::string overflow = "\r\nrun-time error R6000\r\n- stack overflow\r\n";
    EXPECT_EQ(fault_report(SIGSEGV, true), overflow);
    EXPECT_EQ(fault_report(SIGBUS, true), overflow);
    EXPECT_EQ(fault_report(SIGBUS, false), "\r\nrun-time error R6022\r\n- bus error\r\n");
}

TEST(Platform, SyncToDiskTakesAWrittenFileAndRefusesAClosedOne) {
    char path[] = "/tmp/hemquiz-sync-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc\r\n", 5), 5);
    EXPECT_EQ(platform::sync_to_disk(fd), 0);
    ::close(fd);
    ::unlink(path);
    errno = 0;
    EXPECT_EQ(platform::sync_to_disk(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace hemquiz
