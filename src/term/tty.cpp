#include "term/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "runtime/writer.h"

namespace hemquiz::term {
namespace {

constexpr int kModeCount = static_cast<int>(std::size(kTerminalModes));

// The saved modes and where they go, for switch_modes_off() and for the crash handler.
struct termios g_saved_modes;
std::atomic<int> g_mode_fd{-1};
std::atomic<int> g_output_fd{-1};
// How many entries of kTerminalModes, from the first, are switched on now.
std::atomic<int> g_modes_on{0};
// The sequence that sets the cursor style back: CSI n SP q, n at most two digits. A buffer of its
// own, so that the crash handler can write it.
char g_cursor_style[8] = {};
std::atomic<std::size_t> g_cursor_style_size{0};

struct termios raw_modes() {
    struct termios raw = g_saved_modes;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON | INLCR | IGNCR);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// Async-signal-safe. Waiting for the output to drain may be interrupted: it is asked again.
bool set_modes(int fd, int when, const struct termios& modes) {
    while (tcsetattr(fd, when, &modes) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Async-signal-safe: the crash handler switches the modes off with it too.
void switch_off_from(int output_fd, int mode_fd, int when, bool handler) {
    for (int on = g_modes_on.load(); on > 0; on = g_modes_on.load()) {
        const TerminalMode& mode = kTerminalModes[on - 1];
        if (!g_modes_on.compare_exchange_strong(on, on - 1)) continue;
        if (mode.line_discipline) {
            if (mode_fd >= 0) set_modes(mode_fd, when, g_saved_modes);  // fails once hung up
        } else if (output_fd >= 0) {
            const std::size_t style_size = g_cursor_style_size.load();
            const std::string_view style = style_size == 0
                                               ? seq::kDefaultCursorStyle
                                               : std::string_view(g_cursor_style, style_size);
            for (std::string_view bytes : {mode.restores_cursor_style ? style : "", mode.off}) {
                if (bytes.empty()) continue;
                if (handler) {
                    write_all_from_handler(output_fd, bytes);
                } else {
                    write_all(output_fd, bytes);
                }
            }
        }
    }
}

}  // namespace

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

bool Tty::switch_modes_on(When when) {
    if (mode_fd_ < 0) return true;
    for (int next = g_modes_on.load(); next < kModeCount; next = g_modes_on.load()) {
        const TerminalMode& mode = kTerminalModes[next];
        if (mode.line_discipline) {
            if (!set_modes(mode_fd_, when == When::Start ? TCSAFLUSH : TCSANOW, raw_modes())) {
                return false;
            }
        } else if (output_fd_ >= 0 && !hung_up_ && !mode.on.empty()) {
            hemquiz::write_all(output_fd_, mode.on);
        }
        g_modes_on.store(next + 1);
    }
    return true;
}

void Tty::switch_modes_off() {
    switch_off_from(hung_up_ ? -1 : output_fd_, mode_fd_, TCSADRAIN, false);
}

void Tty::emergency_restore() {
    switch_off_from(g_output_fd.load(), g_mode_fd.load(), TCSANOW, true);
}

void Tty::keep_cursor_style(std::string_view number) {
    if (number.empty() || number.size() > 2) return;
    // 1 is the blinking block to xterm, but kitty answers it for whatever cursor its user set:
    // the terminal's own default (0) is that cursor in kitty, and a blinking block in xterm.
    if (number == "1") number = "0";
    std::size_t size = 0;
    for (std::string_view piece : {seq::kCursorStyleIntroducer, number, seq::kCursorStyleFinal}) {
        for (char c : piece) g_cursor_style[size++] = c;
    }
    g_cursor_style_size.store(size);
}

bool Tty::size(int& columns, int& rows) const {
    struct winsize ws {};
    if (output_fd_ < 0 || ioctl(output_fd_, TIOCGWINSZ, &ws) != 0) return false;
    if (ws.ws_col == 0 || ws.ws_row == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

void Tty::write_all(std::string_view bytes) {
    if (output_fd_ < 0 || hung_up_) return;
    // A failure means the terminal is gone; the hang-up that follows ends the program.
    if (hemquiz::write_all(output_fd_, bytes) != 0) hung_up_ = true;
}

ssize_t Tty::read_available(char* buffer, size_t size) {
    if (input_fd_ < 0) return -1;
    // A look, not a wait: the read below must not block on a terminal with nothing typed.
    struct pollfd look {
        input_fd_, POLLIN, 0
    };
    while (::poll(&look, 1, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (look.revents == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(input_fd_, buffer, size);
        if (n > 0) return n;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

}  // namespace hemquiz::term
