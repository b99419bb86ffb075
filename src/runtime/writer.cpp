#include "runtime/writer.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "runtime/wait.h"

namespace hemquiz {
namespace {

constexpr int kHandlerWaitMs = 100;

// -1: writes wait as long as it takes.
int64_t g_write_deadline_ms = -1;

bool wait_writable(int fd) {
    if (g_write_deadline_ms < 0) return wait_for(fd, POLLOUT, -1, Serve::Endings) != Woke::Timeout;
    // Ending: nothing more is served, and the time is bounded.
    return wait_until(fd, POLLOUT, g_write_deadline_ms, Serve::None) == Woke::Ready;
}

bool wait_writable_from_handler(int fd) {
    struct pollfd pfd {
        fd, POLLOUT, 0
    };
    return ::poll(&pfd, 1, kHandlerWaitMs) > 0;
}

// The loop the writers share; wait_writable decides how EAGAIN is waited out: 0, or the errno that
// ends the write. written, where given, counts the bytes taken so far.
template <typename WaitWritable>
int write_loop(int fd, std::string_view bytes, bool limited, WaitWritable&& wait_writable,
               std::size_t* written = nullptr) {
    while (!bytes.empty()) {
        // An ending writes only what the descriptor takes now: never more than a pipe's atomic
        // size after a POLLOUT, so that a blocking descriptor does not block.
        std::size_t chunk = bytes.size();
        if (limited) {
            if (const int error = wait_writable(fd)) return error;
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        const ssize_t n = ::write(fd, bytes.data(), chunk);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            if (written != nullptr) *written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return ENOSPC;
        if (errno == EINTR) {
            if (!limited) serve_noted_signals(Serve::Endings);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        if (const int error = wait_writable(fd)) return error;
    }
    return 0;
}

int as_errno(bool waited) {
    return waited ? 0 : ETIMEDOUT;
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
    return write_loop(fd, bytes, g_write_deadline_ms >= 0,
                      [](int to) { return as_errno(wait_writable(to)); });
}

int write_all_waiting(int fd, std::string_view bytes, int64_t deadline_ms, const WriteWait& wait) {
    // Once the program ends, its writes are bounded as every other.
    if (g_write_deadline_ms >= 0) return write_all(fd, bytes);
    return write_loop(fd, bytes, false, [&](int to) {
        if (monotonic_ms() >= deadline_ms) return ETIMEDOUT;
        return wait(to, deadline_ms) ? 0 : ECANCELED;
    });
}

int write_all(int fd, std::string_view bytes, std::size_t* written) {
    return write_loop(
        fd, bytes, g_write_deadline_ms >= 0, [](int to) { return as_errno(wait_writable(to)); },
        written);
}

int write_all_from_handler(int fd, std::string_view bytes) {
    return write_loop(fd, bytes, false,
                      [](int to) { return as_errno(wait_writable_from_handler(to)); });
}

void limit_write_waits(int total_ms) {
    const int64_t deadline = monotonic_ms() + total_ms;
    if (g_write_deadline_ms < 0 || deadline < g_write_deadline_ms) g_write_deadline_ms = deadline;
}

}  // namespace hemquiz
