#include "runtime/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <utility>

namespace hemquiz {
namespace {

int g_signal_pipe[2] = {-1, -1};
// For each noted action, the first signal noted for it since the flags were taken.
std::atomic<int> g_noted[kNotedActions];
SignalServer g_server;
// Set while the server runs: waits inside it serve only what ends the program.
bool g_serving = false;

constexpr std::size_t index_of(SignalAction action) {
    return static_cast<std::size_t>(action);
}

constexpr bool is_noted(SignalAction action) {
    return action != SignalAction::Ignore && action != SignalAction::Fault;
}

void note_signal(int signal_number) {
    const int saved_errno = errno;
    for (const SignalRule& rule : kSignalRules) {
        if (rule.signal_number != signal_number || !is_noted(rule.action)) continue;
        int expected = 0;
        g_noted[index_of(rule.action)].compare_exchange_strong(expected, signal_number);
    }
    const char byte = 1;
    ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);  // a full pipe wakes the wait already
    (void)ignored;
    errno = saved_errno;
}

bool make_nonblocking_and_private(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// No SA_RESTART: a write or read that blocks is interrupted, and its loop serves the signal.
void install_rule(const SignalRule& rule) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (rule.action == SignalAction::Ignore) {
        action.sa_handler = SIG_IGN;
    } else {
        action.sa_handler = note_signal;
        // Only an ended child counts, not one that stopped.
        if (rule.signal_number == SIGCHLD) action.sa_flags = SA_NOCLDSTOP;
    }
    ::sigaction(rule.signal_number, &action, nullptr);
}

void drain_signal_pipe() {
    char buffer[64];
    while (::read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

NotedSignals take(Serve serve) {
    NotedSignals noted;
    if (serve == Serve::None) return noted;
    for (std::size_t i = 0; i < kNotedActions; ++i) {
        if (serve == Serve::Endings && i != index_of(SignalAction::Terminate)) continue;
        noted.by_action[i] = g_noted[i].exchange(0);
    }
    return noted;
}

class ServingGuard {
  public:
    ServingGuard() : was_(std::exchange(g_serving, true)) {}
    ~ServingGuard() { g_serving = was_; }
    ServingGuard(const ServingGuard&) = delete;
    ServingGuard& operator=(const ServingGuard&) = delete;

  private:
    bool was_;
};

}  // namespace

bool NotedSignals::any() const {
    return std::any_of(by_action.begin(), by_action.end(), [](int n) { return n != 0; });
}

bool install_signal_handlers() {
    if (g_signal_pipe[0] < 0) {
        if (::pipe(g_signal_pipe) != 0) return false;
        if (!make_nonblocking_and_private(g_signal_pipe[0]) ||
            !make_nonblocking_and_private(g_signal_pipe[1])) {
            return false;
        }
    }
    for (const SignalRule& rule : kSignalRules) {
        if (rule.action != SignalAction::Fault) install_rule(rule);
    }
    return true;
}

void stop_by_job_control() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGTSTP, &default_action, nullptr);
    sigset_t only_stop;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &only_stop, nullptr);
    std::atomic<int>& resumed = g_noted[index_of(SignalAction::Resume)];
    resumed.store(0);  // the caller takes the terminal back in any case
    ::kill(0, SIGTSTP);
    // A process group that no shell controls (orphaned) has the stop discarded. Whoever sent
    // SIGTSTP still asked for a stop, and only a SIGCONT from them can continue us then.
    if (resumed.load() == 0) ::raise(SIGSTOP);
    for (const SignalRule& rule : kSignalRules) {
        if (rule.signal_number == SIGTSTP) install_rule(rule);
    }
}

bool signals_pending() {
    return std::any_of(std::begin(g_noted), std::end(g_noted),
                       [](const std::atomic<int>& n) { return n.load() != 0; });
}

void set_signal_server(SignalServer server) {
    g_server = std::move(server);
}

bool serve_noted_signals(Serve serve) {
    if (!signals_pending()) return false;
    if (g_serving && serve == Serve::All) serve = Serve::Endings;
    const NotedSignals noted = take(serve);
    if (!noted.any()) return false;
    if (g_server) {
        ServingGuard guard;
        g_server(noted);
    }
    return true;
}

Woke wait_for(int fd, short events, int timeout_ms, Serve serve) {
    return wait_for_either(fd, events, -1, 0, timeout_ms, serve);
}

Woke wait_for_either(int fd, short events, int other_fd, short other_events, int timeout_ms,
                     Serve serve) {
    const int64_t deadline = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : -1;
    for (;;) {
        if (serve_noted_signals(serve)) return Woke::Signal;
        int left = -1;
        if (deadline >= 0) left = static_cast<int>(std::max<int64_t>(0, deadline - monotonic_ms()));
        struct pollfd fds[3] = {{g_signal_pipe[0], POLLIN, 0}};
        nfds_t count = 1;
        for (const struct pollfd watched :
             {pollfd{fd, events, 0}, pollfd{other_fd, other_events, 0}}) {
            if (watched.fd >= 0) fds[count++] = watched;
        }
        const int ready = ::poll(fds, count, left);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Woke::Ready;  // the caller's read or write tells what is wrong
        }
        if (ready == 0) return Woke::Timeout;
        // Drained whenever readable: a byte without a flag must not wake every later wait.
        if (fds[0].revents != 0) drain_signal_pipe();
        // A signal first: what the descriptor holds (an end of input, say) stays for later.
        if (serve_noted_signals(serve)) return Woke::Signal;
        if (std::any_of(fds + 1, fds + count, [](const pollfd& f) { return f.revents != 0; })) {
            return Woke::Ready;
        }
        // Only the pipe, with nothing to serve here: sleep again.
    }
}

Woke wait_until(int fd, short events, int64_t deadline_ms, Serve serve) {
    for (;;) {
        int timeout_ms = -1;
        if (deadline_ms >= 0) {
            const int64_t left = deadline_ms - monotonic_ms();
            if (left <= 0) return Woke::Timeout;
            timeout_ms = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
        }
        const Woke woke = wait_for(fd, events, timeout_ms, serve);
        if (woke != Woke::Signal) return woke;
    }
}

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void open_missing_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself, the lower ones being open by now.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace hemquiz
