// The printer behind the echo, with spoolers that misbehave: one that takes nothing, one that
// takes everything and never ends. Each is an "lp" script first on PATH.
#include "term/printer.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "runtime/wait.h"

namespace hemquiz::term {
namespace {

constexpr int kShortStallMs = 200;

class FakeSpooler : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/hemquiz-printer-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        const char* path = getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
        setenv("PATH", (folder_ + ":" + saved_path_).c_str(), 1);
        ASSERT_TRUE(install_signal_handlers());  // the SIGCHLD that wakes the wait for the verdict
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        // The spoolers left to finish on their own are ended here (one that has not yet said its
        // process id ends by itself soon).
        std::ifstream pids(folder_ + "/pids");
        for (pid_t pid = 0; pids >> pid;) kill(pid, SIGKILL);
        std::remove((folder_ + "/pids").c_str());
        std::remove((folder_ + "/lp").c_str());
        rmdir(folder_.c_str());
    }
    void spooler(const std::string& script) {
        const std::string lp = folder_ + "/lp";
        std::ofstream(lp) << "#!/bin/sh\necho $$ >>" << folder_ << "/pids\n" << script << "\n";
        chmod(lp.c_str(), 0700);
    }

    std::string folder_;
    std::string saved_path_;
};

// More than any pipe holds.
const std::string kLongText(1 << 20, 'x');

TEST_F(FakeSpooler, ASpoolerThatTakesNothingIsADeviceFault) {
    spooler("exec sleep 20");
    Printer printer(kShortStallMs);
    int waits = 0;
    const auto wait = [&](int fd, int64_t deadline_ms) {
        ++waits;
        wait_until(fd, POLLOUT, deadline_ms);
        return true;
    };
    EXPECT_EQ(printer.print(kLongText, wait), Printer::Status::WriteFault);
    EXPECT_GT(waits, 0);
}

TEST_F(FakeSpooler, TheBreakStopsEveryWaitOfThePrinter) {
    // Takes nothing: the write waits, and the break (the wait says stop) ends it.
    spooler("exec sleep 20");
    const auto break_asked = [](int, int64_t) { return false; };
    Printer stalled(60 * 1000);
    EXPECT_EQ(stalled.print(kLongText, break_asked), Printer::Status::Interrupted);
    stalled.abandon();

    // Takes everything and never ends: switching the echo off waits for its verdict until the
    // break.
    spooler("cat >/dev/null; exec sleep 20");
    Printer endless(60 * 1000);
    ASSERT_EQ(endless.print("text", break_asked), Printer::Status::Ok);
    int waits = 0;
    const auto break_at_second_look = [&](int, int64_t) { return ++waits < 2; };
    EXPECT_EQ(endless.close(break_at_second_look), Printer::Status::Ok);
    EXPECT_EQ(waits, 2);
}

TEST_F(FakeSpooler, AVerdictThatNeverComesIsNotWaitedForLong) {
    spooler("cat >/dev/null; exec sleep 20");
    Printer endless(kShortStallMs);
    const auto wait = [](int, int64_t deadline_ms) {
        wait_until(-1, 0, deadline_ms);
        return true;
    };
    ASSERT_EQ(endless.print("text", wait), Printer::Status::Ok);
    EXPECT_EQ(endless.close(wait), Printer::Status::Ok);
}

TEST_F(FakeSpooler, ARefusedJobIsAFailure) {
    spooler("cat >/dev/null; exit 1");
    Printer printer;
    // Its end comes as a SIGCHLD.
    const auto wait = [](int fd, int64_t deadline_ms) {
        wait_for(fd, POLLOUT, static_cast<int>(std::max<int64_t>(0, deadline_ms - monotonic_ms())));
        return true;
    };
    ASSERT_EQ(printer.print("text", wait), Printer::Status::Ok);
    EXPECT_EQ(printer.close(wait), Printer::Status::Failed);
}

}  // namespace
}  // namespace hemquiz::term
