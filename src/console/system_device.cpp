#include "console/system_device.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "console/keyboard.h"
#include "console/screen.h"
#include "runtime/errors.h"
#include "runtime/termination.h"

namespace hemquiz {
namespace {

// The key prompt's short moment: keys already on their way when the prompt appears do not count.
constexpr int kKeyPromptSettleMs = 150;
constexpr size_t kStreamFlushSize = 4096;
constexpr int64_t kInputLookIntervalMs = 2;

term::CursorShape terminal_shape(CursorShape shape) {
    return shape == CursorShape::HalfBlock ? term::CursorShape::Block
                                           : term::CursorShape::Underline;
}

std::string size_notice(int columns, int rows) {
    return "\x1b[0m\x1b[H\x1b[2J\x1b[?25l"
           "hemquiz needs a terminal of at least 80 columns and 25 rows; this one has " +
           std::to_string(columns) + "x" + std::to_string(rows) +
           ". Please make it larger: the questionnaire goes on as soon as it fits.";
}

}  // namespace

bool SystemDevice::start() {
    input_tty_ = isatty(STDIN_FILENO) == 1;
    output_tty_ = isatty(STDOUT_FILENO) == 1;
    if (!term::install_signal_handlers()) return false;
    if (!tty_.open(input_tty_ ? STDIN_FILENO : -1, output_tty_ ? STDOUT_FILENO : -1)) {
        return false;
    }
    decoder_ = std::make_unique<term::KeyDecoder>(tty_.erase_char());
    if ((input_tty_ || output_tty_) && !tty_.enter_raw_mode()) return false;
    if (output_tty_) tty_.write_all(term::Renderer::take_over());
    set_emergency_restore(&term::Tty::emergency_restore);
    return true;
}

bool SystemDevice::terminal_large_enough() {
    // The size changes only with a SIGWINCH, which clears what was known.
    if (!size_known_) {
        int columns = 0, rows = 0;
        large_enough_ = !tty_.size(columns, rows) ||  // size unknown: assume it fits
                        (columns >= term::kGridColumns && rows >= term::kGridRows);
        size_known_ = true;
    }
    return large_enough_;
}

void SystemDevice::wait_until_large_enough(Screen& screen, Keyboard& keyboard) {
    bool notice_shown = false;
    while (!terminal_large_enough()) {
        if (!notice_shown) {
            int columns = 0, rows = 0;
            tty_.size(columns, rows);
            tty_.write_all(size_notice(columns, rows));
            renderer_.invalidate();
            notice_shown = true;
        }
        tty_.wait(-1);
        feed_decoder(keyboard);  // keys typed meanwhile are kept for later
        term::NotedSignals noted = term::take_noted_signals();
        if (noted.resize) {
            notice_shown = false;
            size_known_ = false;
        }
        noted.resize = false;
        act_on_signals(noted, screen, keyboard);
    }
}

void SystemDevice::present(Screen& screen, bool cursor_visible, CursorShape shape, int bells) {
    cursor_visible_ = cursor_visible;
    cursor_shape_ = shape;
    if (!output_tty_ || tty_.hung_up()) return;
    if (!terminal_large_enough()) wait_until_large_enough(screen, console_keyboard());
    term::Frame frame;
    frame.cells = &screen.cells();
    frame.cursor_row = screen.row();
    frame.cursor_column = std::min(screen.column(), Screen::kWidth);
    frame.cursor_visible = cursor_visible;
    frame.cursor_shape = terminal_shape(shape);
    frame.bells = bells + screen.take_bells();
    std::string bytes = renderer_.update(frame);
    if (!bytes.empty()) tty_.write_all(bytes);
}

void SystemDevice::write_stream(std::string_view bytes) {
    stream_buffer_.append(bytes);
    if (stream_buffer_.size() >= kStreamFlushSize) flush_stream();
}

void SystemDevice::flush_stream() {
    const char* p = stream_buffer_.data();
    size_t left = stream_buffer_.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stream_buffer_.clear();
            // Nobody reads our output any more: end as a filter does, files closed first.
            if (n < 0 && errno == EPIPE) signal_end(SIGPIPE);
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    stream_buffer_.clear();
}

void SystemDevice::feed_decoder(Keyboard& keyboard) {
    if (!input_tty_) return;
    const int64_t now = term::monotonic_ms();
    // The break check runs before every statement; looking at the terminal once in a short while
    // is enough there, since every wait for a key looks anyway.
    if (input_ready_ || now - last_input_look_ms_ >= kInputLookIntervalMs) {
        read_terminal_input();
        last_input_look_ms_ = now;
    }
    decoder_->tick(term::monotonic_ms());
    while (decoder_->has_key()) keyboard.accept(decoder_->take());
}

void SystemDevice::read_terminal_input() {
    char buffer[512];
    for (bool first = true;; first = false) {
        // After a wake-up for input the bytes are known to be there: read them straight away.
        ssize_t n = first && input_ready_ ? tty_.read_now(buffer, sizeof buffer)
                                          : tty_.read_available(buffer, sizeof buffer);
        if (n < 0) {
            // The terminal is gone (end of input or an error from it): as for a hang-up.
            tty_.set_hung_up();
            signal_end(SIGHUP);
        }
        if (n == 0) break;
        decoder_->feed(std::string_view(buffer, static_cast<size_t>(n)), term::monotonic_ms());
        if (static_cast<size_t>(n) < sizeof buffer) break;
    }
    input_ready_ = false;
}

void SystemDevice::collect_keys(Keyboard& keyboard) {
    feed_decoder(keyboard);
}

void SystemDevice::wait_for_activity(Keyboard& keyboard) {
    (void)keyboard;
    int timeout = -1;
    if (auto deadline = decoder_->deadline()) {
        timeout = static_cast<int>(std::max<int64_t>(0, *deadline - term::monotonic_ms()));
    }
    input_ready_ = tty_.wait(timeout) == term::Tty::Wake::Input;
}

int SystemDevice::read_stream_byte() {
    flush_stream();
    for (;;) {
        // Sleep on standard input and the signal pipe alike.
        if (term::Tty::wait_on(STDIN_FILENO, -1) == term::Tty::Wake::Signal) return kInterrupted;
        unsigned char byte = 0;
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        // A signal that came with the end of the input is acted on first.
        if (term::signals_pending()) return kInterrupted;
        if (n == 0) return kEndOfInput;
        if (errno == EINTR || errno == EAGAIN) continue;
        return kEndOfInput;
    }
}

void SystemDevice::act_on_signals(const term::NotedSignals& noted, Screen& screen,
                                  Keyboard& keyboard) {
    if (noted.interrupt) keyboard.break_request.store(true);
    if (noted.terminate != 0) {
        if (noted.terminate == SIGHUP) tty_.set_hung_up();
        signal_end(noted.terminate);
    }
    if (noted.suspend) suspend(screen, keyboard);
    if (noted.resize) size_known_ = false;
    if (noted.resume || noted.resize) take_terminal_back(screen);
}

void SystemDevice::service_signals(Screen& screen, Keyboard& keyboard) {
    if (!term::signals_pending()) return;
    act_on_signals(term::take_noted_signals(), screen, keyboard);
}

void SystemDevice::take_terminal_back(Screen& screen) {
    if (!input_tty_ && !output_tty_) return;
    tty_.enter_raw_mode();
    if (!output_tty_) return;
    tty_.write_all(term::Renderer::take_over());
    renderer_.invalidate();
    present(screen, cursor_visible_, cursor_shape_, 0);
}

void SystemDevice::suspend(Screen& screen, Keyboard& keyboard) {
    if (output_tty_) {
        // The shell's job message goes below the questionnaire, not into it.
        tty_.write_all("\x1b[" + std::to_string(term::kGridRows) + ";1H\r\n");
    }
    tty_.restore();
    ::kill(::getpid(), SIGSTOP);
    // Running again: the SIGCONT that woke us is noted too; one redraw serves both.
    term::NotedSignals noted = term::take_noted_signals();
    noted.resume = true;
    noted.suspend = false;
    act_on_signals(noted, screen, keyboard);
}

void SystemDevice::prepare_plain_output(Screen& screen) {
    // An ending does not wait for a small terminal to grow: it shows what it can.
    if (output_tty_ && terminal_large_enough()) {
        present(screen, false, cursor_shape_, 0);
        // Plain output moves the terminal's cursor and may scroll: what it shows is unknown now.
        renderer_.invalidate();
    }
    flush_stream();
}

void SystemDevice::discard_input(Keyboard& keyboard) {
    char buffer[512];
    while (tty_.read_available(buffer, sizeof buffer) > 0) {
    }
    decoder_ = std::make_unique<term::KeyDecoder>(tty_.erase_char());
    keyboard.discard_all();
}

void SystemDevice::wait_any_key(Keyboard& keyboard) {
    if (!key_prompt_wanted() || tty_.hung_up()) return;
    const int64_t settle_until = term::monotonic_ms() + kKeyPromptSettleMs;
    for (int64_t now = term::monotonic_ms(); now < settle_until; now = term::monotonic_ms()) {
        tty_.wait(static_cast<int>(settle_until - now));
        term::NotedSignals noted = term::take_noted_signals();
        if (noted.terminate != 0) signal_end(noted.terminate);
    }
    discard_input(keyboard);
    for (;;) {
        term::Tty::Wake wake = tty_.wait(-1);
        if (wake == term::Tty::Wake::Input) {
            char buffer[64];
            if (tty_.read_available(buffer, sizeof buffer) != 0) return;
        }
        term::NotedSignals noted = term::take_noted_signals();
        if (noted.terminate != 0) {
            if (noted.terminate == SIGHUP) tty_.set_hung_up();
            signal_end(noted.terminate);
        }
    }
}

void SystemDevice::blank_label_row() {
    if (!output_tty_) return;
    tty_.write_all(
        "\x1b"
        "7\x1b[" +
        std::to_string(term::kGridRows) +
        ";1H\x1b[2K\x1b"
        "8");
}

void SystemDevice::restore() {
    printer_.close();
    flush_stream();
    tty_.restore();
}

void SystemDevice::print_echo(std::string_view bytes) {
    switch (printer_.print(bytes)) {
        case term::Printer::Status::Ok:
            return;
        case term::Printer::Status::NotReady:
            fatal_error(err::kDeviceTimeout);
        case term::Printer::Status::WriteFault:
            fatal_error(err::kDeviceFault);
        case term::Printer::Status::Failed:
            fatal_error(err::kDeviceIoError);
    }
}

void SystemDevice::close_printer() {
    if (printer_.close() == term::Printer::Status::Failed) fatal_error(err::kDeviceIoError);
}

}  // namespace hemquiz
