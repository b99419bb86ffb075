#include "console/system_device.h"

#include <unistd.h>

#include <poll.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "console/keyboard.h"
#include "console/screen.h"
#include "console/size_notice.h"
#include "runtime/errors.h"
#include "runtime/termination.h"
#include "runtime/writer.h"
#include "term/terminal_type.h"

namespace hemquiz {
namespace {

// The key prompt's short moment: keys already on their way when the prompt appears do not count.
constexpr int kKeyPromptSettleMs = 150;
constexpr size_t kStreamFlushSize = 4096;
constexpr int64_t kInputLookIntervalMs = 2;
// How long an ending waits for the terminal's answers to the start's questions, so that a late
// answer never lands in the shell.
constexpr int kAnswerWaitMs = 100;

}  // namespace

bool SystemDevice::start() {
    open_missing_standard_descriptors();
    input_tty_ = isatty(STDIN_FILENO) == 1;
    output_tty_ = isatty(STDOUT_FILENO) == 1 && term::terminal_can_draw(std::getenv("TERM"));
    if (!install_signal_handlers()) return false;
    if (!tty_.open(input_tty_ ? STDIN_FILENO : -1, output_tty_ ? STDOUT_FILENO : -1)) {
        return false;
    }
    // The locale's character set, for what is shown and what is typed, on the terminal as in the
    // streams.
    charset_ = term::Charset::from_locale();
    stream_codec_ = term::StreamCodec(charset_);
    renderer_ = term::Renderer(charset_);
    decoder_ = std::make_unique<term::KeyDecoder>(tty_.erase_char(), charset_);
    set_emergency_restore(&term::Tty::emergency_restore);
    if (!tty_.switch_modes_on(term::Tty::When::Start)) return false;
    // The answers are read with the keys, so the start does not wait for them.
    if (input_tty_ && output_tty_) {
        std::string questions;
        for (std::string_view question : term::kStartQuestions) questions += question;
        tty_.write_all(questions);
        decoder_->await_answers();
    }
    return true;
}

void SystemDevice::attach(Screen& screen, Keyboard& keyboard) {
    screen_ = &screen;
    keyboard_ = &keyboard;
    set_signal_server([this](const NotedSignals& noted) { serve(noted); });
}

// What each noted signal does here; the table of which signal asks for what is kSignalRules.
void SystemDevice::serve(const NotedSignals& noted) {
    if (noted.has(SignalAction::Break)) {
        // The break key's own rule: while paused it only ends the pause.
        keyboard_->accept(term::DecodedKey{term::DecodedKey::Kind::Break, {}});
    }
    if (const int terminate = noted.of(SignalAction::Terminate)) {
        if (terminate == SIGHUP) tty_.set_hung_up();
        signal_end(terminate);
    }
    if (noted.has(SignalAction::Suspend)) suspend();
    if (noted.has(SignalAction::Resume)) take_terminal_back();
    if (noted.has(SignalAction::Resize)) {
        size_known_ = false;
        renderer_.invalidate();
        ++redraws_asked_;
    }
    // SignalAction::ChildEnded only wakes the wait of the printer.
}

bool SystemDevice::terminal_large_enough() {
    // The size changes only with a SIGWINCH, which clears what was known.
    if (!size_known_) {
        int columns = 0, rows = 0;
        if (tty_.size(columns, rows)) {
            large_enough_ = terminal_fits(columns, rows);
            shown_rows_ = std::min(rows, term::kGridRows);
        } else {  // size unknown: assume it fits
            large_enough_ = true;
            shown_rows_ = term::kGridRows;
        }
        size_known_ = true;
    }
    return large_enough_;
}

// Ctrl+C typed is the break here too, whether a typed entry or a pause waits: nothing is shown
// that either could act on.
bool SystemDevice::break_wanted(Keyboard& keyboard) {
    if (keyboard.take_first(kCtrlCKey)) keyboard.break_request.store(true);
    return keyboard.break_request.load();
}

// Shows the notice until the window is large enough. Keys typed meanwhile are kept for the waits
// that follow; a break returns at once, with its request left for the break check.
void SystemDevice::wait_until_large_enough(Keyboard& keyboard) {
    int notice_for = redraws_asked_ - 1;
    while (!terminal_large_enough() && !break_wanted(keyboard)) {
        if (notice_for != redraws_asked_) {
            int columns = 0, rows = 0;
            tty_.size(columns, rows);
            tty_.write_all(size_notice(columns, rows));
            renderer_.invalidate();
            notice_for = redraws_asked_;
        }
        wait_for_terminal_input(-1);
        feed_decoder(keyboard);
        keys_held_by_notice_ = true;
    }
}

void SystemDevice::present(Screen& screen, bool cursor_visible, CursorShape shape, int bells) {
    if (!output_tty_ || tty_.hung_up() || plain_output_) return;
    if (!terminal_large_enough()) {
        wait_until_large_enough(*keyboard_);
        // A break during the notice: its ending follows, on the notice.
        if (!terminal_large_enough()) return;
    }
    term::Frame frame;
    frame.cells = &screen.cells();
    frame.cursor_row = screen.row();
    frame.cursor_column = screen.visible_column();
    frame.cursor_visible = cursor_visible;
    frame.cursor_shape = shape;
    frame.bells = bells + screen.take_bells();
    frame.shown_rows = shown_rows_;
    std::string bytes = renderer_.update(frame);
    if (!bytes.empty()) tty_.write_all(bytes);
}

void SystemDevice::write_stream(std::string_view bytes) {
    stream_codec_.encode(bytes, stream_buffer_);
    if (stream_buffer_.size() >= kStreamFlushSize) flush_stream();
}

void SystemDevice::flush_stream() {
    if (stream_buffer_.empty()) return;
    const int error = hemquiz::write_all(STDOUT_FILENO, stream_buffer_);
    stream_buffer_.clear();
    // Nobody reads our output any more: end as a filter does, files closed first.
    if (error == EPIPE) signal_end(SIGPIPE);
}

void SystemDevice::feed_decoder(Keyboard& keyboard) {
    if (!input_tty_) return;
    const int64_t now = monotonic_ms();
    // The break check runs before every statement; looking at the terminal once in a short while
    // is enough there, since every wait for a key looks anyway.
    if (input_ready_ || now - last_input_look_ms_ >= kInputLookIntervalMs) {
        read_terminal_input();
        last_input_look_ms_ = now;
    }
    take_decoded(&keyboard);
}

// The decoded keys to the keyboard (none: dropped), the terminal's answers to the terminal.
void SystemDevice::take_decoded(Keyboard* keyboard) {
    while (decoder_->has_key()) {
        const term::DecodedKey key = decoder_->take();
        if (key.kind == term::DecodedKey::Kind::CursorStyle) {
            term::Tty::keep_cursor_style(key.text);
        } else if (keyboard != nullptr) {
            keyboard->accept(key);
        }
    }
}

void SystemDevice::wait_for_answers() {
    if (!input_tty_ || tty_.hung_up()) return;
    const int64_t until = monotonic_ms() + kAnswerWaitMs;
    for (int64_t now = monotonic_ms(); decoder_->awaiting_answers() && now < until;
         now = monotonic_ms()) {
        if (wait_for(tty_.input_fd(), POLLIN, static_cast<int>(until - now), Serve::None) !=
            Woke::Ready) {
            continue;
        }
        if (!decode_available_input()) return;
        take_decoded(nullptr);  // the program is ending: keys no longer count
    }
}

// Feeds the decoder what the terminal has sent, without waiting; false once the terminal is gone
// (end of input or an error from it).
bool SystemDevice::decode_available_input() {
    char buffer[512];
    for (;;) {
        const ssize_t n = tty_.read_available(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        decoder_->feed(std::string_view(buffer, static_cast<size_t>(n)), monotonic_ms());
        if (static_cast<size_t>(n) < sizeof buffer) return true;  // that was all of it
    }
}

void SystemDevice::read_terminal_input() {
    if (!decode_available_input()) {
        // The terminal is gone: as for a hang-up.
        tty_.set_hung_up();
        signal_end(SIGHUP);
    }
    input_ready_ = false;
}

// The Esc timer runs out only in a wait that found no input: bytes already waiting when the
// program looks late still complete their sequence.
void SystemDevice::wait_for_terminal_input(int64_t longest_ms) {
    int64_t timeout = longest_ms;
    if (auto deadline = decoder_->deadline()) {
        const int64_t until_deadline = std::max<int64_t>(0, *deadline - monotonic_ms());
        timeout = timeout < 0 ? until_deadline : std::min(timeout, until_deadline);
    }
    switch (wait_for(tty_.input_fd(), POLLIN, static_cast<int>(timeout))) {
        case Woke::Ready:
            input_ready_ = true;
            break;
        case Woke::Timeout:
            decoder_->tick(monotonic_ms());
            break;
        case Woke::Signal:
            break;
    }
}

void SystemDevice::collect_keys(Keyboard& keyboard) {
    feed_decoder(keyboard);
}

void SystemDevice::wait_for_activity(Keyboard& keyboard) {
    (void)keyboard;
    // What the notice's wait took in is looked at before anything sleeps: a key typed during the
    // notice ends the pause that waits for it as soon as the window is large enough.
    if (std::exchange(keys_held_by_notice_, false)) return;
    wait_for_terminal_input(-1);
}

int SystemDevice::read_stream_byte(bool wait) {
    for (;;) {
        if (const std::optional<unsigned char> code = stream_codec_.next_code(false)) return *code;
        switch (wait_for(STDIN_FILENO, POLLIN, wait ? -1 : 0)) {
            case Woke::Signal:
                return kInterrupted;
            case Woke::Timeout:
                return kNothingYet;
            case Woke::Ready:
                break;
        }
        unsigned char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) {
            stream_codec_.feed(byte);
            continue;
        }
        // A signal that came with the end of the input is acted on first.
        if (signals_pending()) return kInterrupted;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The end: the bytes of a character cut off by it still count.
        if (const std::optional<unsigned char> code = stream_codec_.next_code(true)) return *code;
        return kEndOfInput;
    }
}

void SystemDevice::service_signals(Screen&, Keyboard&) {
    serve_noted_signals();
}

void SystemDevice::take_terminal_back() {
    if (!input_tty_ && !output_tty_) return;
    tty_.switch_modes_on(term::Tty::When::Resume);
    // Others may have written to the terminal meanwhile: the next wait draws it all again.
    size_known_ = false;
    renderer_.invalidate();
    ++redraws_asked_;
}

void SystemDevice::suspend() {
    if (output_tty_ && !plain_output_) {
        // The shell's job message goes below the questionnaire, not into it.
        terminal_large_enough();  // the rows it has
        tty_.write_all(term::seq::cursor_position(shown_rows_, 1) + "\r\n");
    }
    tty_.switch_modes_off();
    stop_by_job_control();
    take_terminal_back();
}

void SystemDevice::prepare_plain_output(Screen& screen) {
    // An ending does not wait for a small terminal to grow: it shows what it can.
    if (output_tty_ && terminal_large_enough()) present(screen, false, CursorShape::Underline, 0);
    // Plain output moves the terminal's cursor and may scroll: the model is not drawn again.
    plain_output_ = true;
    flush_stream();
}

// Keys typed so far are thrown away; the terminal's answers among them still count.
void SystemDevice::discard_input(Keyboard& keyboard) {
    decode_available_input();
    take_decoded(nullptr);
    decoder_->drop_pending();
    keyboard.discard_all();
    keyboard.break_request.store(false);
}

void SystemDevice::wait_any_key(Keyboard& keyboard) {
    if (!key_prompt_wanted() || tty_.hung_up()) return;
    // The moment passes without looking at the input, so that waiting keys do not wake it.
    const int64_t settle_until = monotonic_ms() + kKeyPromptSettleMs;
    for (int64_t now = monotonic_ms(); now < settle_until; now = monotonic_ms()) {
        wait_for(-1, 0, static_cast<int>(settle_until - now));
    }
    discard_input(keyboard);
    for (;;) {
        if (wait_for(tty_.input_fd(), POLLIN, -1) == Woke::Ready) {
            char buffer[64];
            if (tty_.read_available(buffer, sizeof buffer) != 0) return;
        }
        // SIGINT is the break key, and any key will do.
        if (keyboard.break_request.exchange(false)) return;
    }
}

void SystemDevice::blank_label_row() {
    // Only where the terminal shows the model and has a row for the labels.
    if (!output_tty_ || !terminal_large_enough() || shown_rows_ < term::kGridRows) return;
    namespace seq = term::seq;
    std::string bytes(seq::kSaveCursor);
    seq::append_cursor_position(bytes, term::kGridRows, 1);
    bytes += seq::kEraseRow;
    bytes += seq::kRestoreCursor;
    tty_.write_all(bytes);
}

void SystemDevice::restore() {
    // The program is ending: the spooler finishes the job on its own.
    printer_.abandon();
    flush_stream();
    if (decoder_) wait_for_answers();
    tty_.switch_modes_off();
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
    // A break asked for meanwhile stops the wait for the spooler's verdict.
    const auto break_asked = [this] { return keyboard_->break_request.load(); };
    if (printer_.close(break_asked) == term::Printer::Status::Failed) {
        fatal_error(err::kDeviceIoError);
    }
}

}  // namespace hemquiz
