#include "term/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hemquiz::term {
namespace {

int g_signal_pipe[2] = {-1, -1};
std::atomic<bool> g_interrupt{false};
std::atomic<bool> g_suspend{false};
std::atomic<bool> g_resume{false};
std::atomic<bool> g_resize{false};
std::atomic<int> g_terminate{0};

// The saved modes, for restore() and for the crash handler.
struct termios g_saved_modes;
std::atomic<int> g_mode_fd{-1};
std::atomic<bool> g_raw{false};
std::atomic<int> g_output_fd{-1};
std::atomic<bool> g_took_over{false};

// Cursor visible, in the terminal's own default shape.
constexpr char kHandBack[] = "\x1b[0 q\x1b[?25h";

void wake_main_loop() {
    const int saved_errno = errno;
    const char byte = 1;
    ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

void note_signal(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            g_interrupt.store(true);
            break;
        case SIGTSTP:
            g_suspend.store(true);
            break;
        case SIGCONT:
            g_resume.store(true);
            break;
        case SIGWINCH:
            g_resize.store(true);
            break;
        default: {
            int expected = 0;
            g_terminate.compare_exchange_strong(expected, signal_number);
            break;
        }
    }
    wake_main_loop();
}

bool make_pipe_nonblocking(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        int flags = fcntl(fds[i], F_GETFL);
        if (flags < 0 || fcntl(fds[i], F_SETFL, flags | O_NONBLOCK) < 0) return false;
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    }
    return true;
}

void drain_signal_pipe() {
    char buffer[64];
    while (::read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

void write_ignoring_errors(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

bool install_signal_handlers() {
    if (g_signal_pipe[0] < 0) {
        if (pipe(g_signal_pipe) != 0 || !make_pipe_nonblocking(g_signal_pipe)) return false;
    }
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
        sigaction(sig, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

NotedSignals take_noted_signals() {
    drain_signal_pipe();
    NotedSignals s;
    s.interrupt = g_interrupt.exchange(false);
    s.suspend = g_suspend.exchange(false);
    s.resume = g_resume.exchange(false);
    s.resize = g_resize.exchange(false);
    s.terminate = g_terminate.exchange(0);
    return s;
}

bool signals_pending() {
    return g_interrupt.load() || g_suspend.load() || g_resume.load() || g_resize.load() ||
           g_terminate.load() != 0;
}

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool Tty::open(int input_fd, int output_fd) {
    input_fd_ = input_fd;
    output_fd_ = output_fd;
    mode_fd_ = input_fd >= 0 ? input_fd : output_fd;
    if (mode_fd_ < 0) return true;
    if (tcgetattr(mode_fd_, &g_saved_modes) != 0) return false;
    erase_char_ = g_saved_modes.c_cc[VERASE];
    if (erase_char_ == _POSIX_VDISABLE) erase_char_ = 0x7F;
    g_mode_fd.store(mode_fd_);
    g_output_fd.store(output_fd_);
    return true;
}

bool Tty::enter_raw_mode() {
    if (mode_fd_ < 0) return true;
    struct termios raw = g_saved_modes;
    // No echo, no line editing, no signals from keys (Ctrl+C and Ctrl+Z are keys here), no flow
    // control (Ctrl+S and Ctrl+Q are keys too), bytes as they come.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON | INLCR | IGNCR);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(mode_fd_, TCSAFLUSH, &raw) != 0) return false;
    g_raw.store(true);
    if (output_fd_ >= 0) g_took_over.store(true);
    return true;
}

void Tty::restore() {
    if (g_took_over.exchange(false) && output_fd_ >= 0 && !hung_up_) {
        write_ignoring_errors(output_fd_, kHandBack, sizeof kHandBack - 1);
    }
    if (g_raw.exchange(false) && mode_fd_ >= 0) {
        tcsetattr(mode_fd_, TCSADRAIN, &g_saved_modes);  // fails harmlessly once hung up
    }
}

void Tty::emergency_restore() {
    int out = g_output_fd.load();
    if (g_took_over.exchange(false) && out >= 0) {
        write_ignoring_errors(out, kHandBack, sizeof kHandBack - 1);
    }
    int fd = g_mode_fd.load();
    if (g_raw.exchange(false) && fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_modes);
}

bool Tty::size(int& columns, int& rows) const {
    struct winsize ws {};
    if (output_fd_ < 0 || ioctl(output_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

void Tty::write_all(std::string_view bytes) {
    if (output_fd_ < 0 || hung_up_) return;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(output_fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd pfd {
                output_fd_, POLLOUT, 0
            };
            poll(&pfd, 1, 100);
            continue;
        }
        if (n <= 0) return;  // the terminal is gone; the signal that follows ends the program
        p += n;
        left -= static_cast<size_t>(n);
    }
}

Tty::Wake Tty::wait(int timeout_ms) const {
    return wait_on(input_fd_, timeout_ms);
}

Tty::Wake Tty::wait_on(int fd, int timeout_ms) {
    struct pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    if (signals_pending()) return Wake::Signal;
    int n = poll(fds, count, timeout_ms);
    if (n < 0) return errno == EINTR ? Wake::Signal : Wake::Timeout;
    if (n == 0) return Wake::Timeout;
    // A signal first: the input (an end of input, say) is still there for the next look.
    if (fds[0].revents & POLLIN) return Wake::Signal;
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return Wake::Input;
    return Wake::Signal;
}

ssize_t Tty::read_available(char* buffer, size_t size) {
    if (input_fd_ < 0) return -1;
    struct pollfd pfd {
        input_fd_, POLLIN, 0
    };
    int ready = poll(&pfd, 1, 0);
    if (ready <= 0) return 0;
    return read_now(buffer, size);
}

ssize_t Tty::read_now(char* buffer, size_t size) {
    if (input_fd_ < 0) return -1;
    ssize_t n = ::read(input_fd_, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n == 0) return -1;
    return n;
}

}  // namespace hemquiz::term
