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
// How many entries of kTerminalModes, from the first, are switched on now, and which of them (one
// bit each) had their bytes written: a mode that waits for its answer is on without them.
std::atomic<int> g_modes_on{0};
std::atomic<unsigned> g_modes_written{0};
// The terminal said it has the modes that need an answer.
std::atomic<bool> g_answered{false};
static_assert(std::size(kTerminalModes) <= 32, "one bit per mode");

constexpr unsigned bit_of(int mode) {
    return 1u << static_cast<unsigned>(mode);
}
// The sequence that sets the cursor style back: CSI n SP q, n at most two digits. A buffer of its
// own, so that the crash handler can write it.
char g_cursor_style[8] = {};
std::atomic<std::size_t> g_cursor_style_size{0};

// keep_signals: the keys come from elsewhere, and Ctrl+C typed on the terminal stays SIGINT.
// line_feed_is_enter: a typed line feed arrives as a carriage return.
struct termios raw_modes(bool keep_signals, bool line_feed_is_enter) {
    struct termios raw = g_saved_modes;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON | INLCR | IGNCR);
    if (line_feed_is_enter) raw.c_iflag |= INLCR;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | (keep_signals ? 0 : ISIG));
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
        const unsigned written = bit_of(on - 1);
        if (mode.line_discipline) {
            if (mode_fd >= 0) set_modes(mode_fd, when, g_saved_modes);  // fails once hung up
        } else if (output_fd >= 0 && (g_modes_written.fetch_and(~written) & written) != 0) {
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
    g_answered.store(false);
    g_mode_fd.store(mode_fd_);
    g_output_fd.store(output_fd_);
    return true;
}

namespace {

// A failed write (the terminal gone) still counts as written: its off is tried, and fails too.
void write_mode_on(int fd, int mode) {
    hemquiz::write_all(fd, kTerminalModes[mode].on);
    g_modes_written.fetch_or(bit_of(mode));
}

}  // namespace

bool Tty::switch_modes_on(When when) {
    if (mode_fd_ < 0) return true;
    for (int next = g_modes_on.load(); next < kModeCount; next = g_modes_on.load()) {
        const TerminalMode& mode = kTerminalModes[next];
        if (mode.line_discipline) {
            const int at = when == When::Start ? TCSAFLUSH : TCSANOW;
            if (!set_modes(mode_fd_, at, raw_modes(input_fd_ < 0, line_feed_is_enter_)))
                return false;
        } else if (output_fd_ >= 0 && (!mode.needs_answer || g_answered.load())) {
            write_mode_on(output_fd_, next);
        }
        g_modes_on.store(next + 1);
    }
    return true;
}

void Tty::answered_on() {
    g_answered.store(true);
    if (output_fd_ < 0) return;
    for (int mode = 0; mode < g_modes_on.load(); ++mode) {
        if (kTerminalModes[mode].needs_answer && (g_modes_written.load() & bit_of(mode)) == 0) {
            write_mode_on(output_fd_, mode);
        }
    }
}

void Tty::switch_modes_off() {
    switch_off_from(output_fd_, mode_fd_, TCSADRAIN, false);
}

bool Tty::modes_handed_back() const {
    return mode_fd_ >= 0 && g_modes_on.load() < kModeCount;
}

bool Tty::saved_modes_translate_cr() const {
    return mode_fd_ >= 0 && (g_saved_modes.c_iflag & ICRNL) != 0;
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

bool terminal_size(int fd, int& columns, int& rows) {
    struct winsize ws {};
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
    if (ws.ws_col == 0 || ws.ws_row == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

ssize_t read_available(int fd, char* buffer, size_t size) {
    if (fd < 0) return -1;
    // A look, not a wait: the read below must not block on a terminal with nothing typed.
    struct pollfd look {
        fd, POLLIN, 0
    };
    while (::poll(&look, 1, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (look.revents == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0) return n;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

}  // namespace hemquiz::term
