// The one wait and the one writer: what wakes a wait and what does not, and writes that must
// wait for their reader.
#include "runtime/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "runtime/writer.h"

namespace hemquiz {
namespace {

class WaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(install_signal_handlers());
        while (serve_noted_signals()) {
        }
        set_signal_server([this](const NotedSignals& noted) { served.push_back(noted); });
    }
    void TearDown() override { set_signal_server(nullptr); }

    std::vector<NotedSignals> served;
};

TEST_F(WaitTest, ANotedSignalWakesTheWaitAndIsServedOnce) {
    ::raise(SIGWINCH);
    EXPECT_EQ(wait_for(-1, 0, 1000), Woke::Signal);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].of(SignalAction::Resize), SIGWINCH);
    EXPECT_FALSE(served[0].has(SignalAction::Break));
    EXPECT_EQ(wait_for(-1, 0, 20), Woke::Timeout);
    EXPECT_EQ(served.size(), 1u);
}

TEST_F(WaitTest, AWakeByteWhoseSignalWasServedAlreadyWakesNoLaterWait) {
    // The flag is taken before the wait has drained the pipe: its byte is left behind.
    ::raise(SIGWINCH);
    ASSERT_TRUE(serve_noted_signals());
    for (int round = 0; round < 3; ++round) {
        const int64_t start = monotonic_ms();
        EXPECT_EQ(wait_for(-1, 0, 30), Woke::Timeout);
        EXPECT_GE(monotonic_ms() - start, 30);
    }
    EXPECT_EQ(served.size(), 1u);
}

TEST_F(WaitTest, AWaitThatServesOnlyEndingsLeavesTheOthersNoted) {
    ::raise(SIGWINCH);
    EXPECT_EQ(wait_for(-1, 0, 20, Serve::Endings), Woke::Timeout);
    EXPECT_TRUE(served.empty());
    EXPECT_TRUE(signals_pending());
    EXPECT_EQ(wait_for(-1, 0, 1000), Woke::Signal);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].has(SignalAction::Resize));
}

// The counted pauses, the settling of the key prompt and the bounded writes of an ending sleep to
// their deadline: a signal served on the way does not cut the sleep short.
TEST_F(WaitTest, ASleepUntilADeadlineServesSignalsAndSleepsOn) {
    ::raise(SIGWINCH);
    const int64_t deadline = monotonic_ms() + 30;
    EXPECT_EQ(wait_until(-1, 0, deadline), Woke::Timeout);
    EXPECT_GE(monotonic_ms(), deadline);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_TRUE(served[0].has(SignalAction::Resize));
    // A deadline already past: nothing is waited for.
    EXPECT_EQ(wait_until(-1, 0, monotonic_ms() - 1), Woke::Timeout);
}

TEST_F(WaitTest, ASleepUntilADeadlineEndsWhenTheDescriptorIsReady) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(wait_until(fds[0], POLLIN, monotonic_ms() + 10000), Woke::Ready);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WaitTest, ASignalIsServedBeforeTheReadyDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ::raise(SIGINT);
    EXPECT_EQ(wait_for(fds[0], POLLIN, 1000), Woke::Signal);
    EXPECT_EQ(wait_for(fds[0], POLLIN, 1000), Woke::Ready);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WaitTest, TheWriterWaitsOutAFullPipeThatDoesNotBlock) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    const std::string text(1 << 20, 'q');
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
    });
    EXPECT_EQ(write_all(fds[1], text), 0);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, text);
}

TEST_F(WaitTest, TheWriterReportsAReaderGone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(write_all(fds[1], "nobody reads this"), EPIPE);  // SIGPIPE is ignored
    ::close(fds[1]);
}

}  // namespace
}  // namespace hemquiz
