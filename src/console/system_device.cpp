#include "console/system_device.h"

#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "console/keyboard.h"
#include "console/screen.h"
#include "runtime/errors.h"
#include "runtime/termination.h"
#include "term/terminal_type.h"

namespace hemquiz {
namespace {

// How long an ending waits for the terminal's answers to the start's questions, so that a late
// answer never lands in the shell.
constexpr int kAnswerWaitMs = 100;

}  // namespace

SystemDevice::SystemDevice(int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd), stream_(-1, -1) {}

bool SystemDevice::start() {
    if (input_fd_ == STDIN_FILENO) open_missing_standard_descriptors();
    const bool input_tty = isatty(input_fd_) == 1;
    // A terminal that cannot place the cursor gets the stream form's output; its keys are read
    // as keys all the same, its Enter being a line feed where it is an editor's shell buffer.
    const bool can_draw = term::terminal_can_draw(std::getenv("TERM"));
    const bool output_tty = isatty(output_fd_) == 1 && can_draw;
    if (!install_signal_handlers()) return false;
    if (!tty_.open(input_tty ? input_fd_ : -1, output_tty ? output_fd_ : -1)) return false;
    if (input_tty && !can_draw) tty_.take_line_feed_as_enter();
    // The locale's character set, for what is shown and what is typed, on the terminal as in the
    // streams.
    const term::Charset charset = term::Charset::from_locale();
    input_ = TerminalInput(input_tty ? input_fd_ : -1, tty_.erase_char(), charset);
    input_.on_answer([this](const term::DecodedKey& answer) { take_answer(answer); });
    display_ = TerminalDisplay(output_tty ? output_fd_ : -1, charset);
    stream_ = StreamDevice(input_tty ? -1 : input_fd_, output_tty ? -1 : output_fd_,
                           term::StreamCodec(charset));
    set_emergency_restore(&term::Tty::emergency_restore);
    if (!tty_.switch_modes_on(term::Tty::When::Start)) return false;
    // The answers are read with the keys, so the start does not wait for them.
    if (input_tty && output_tty) {
        std::string questions;
        for (std::string_view question : term::kStartQuestions) questions += question;
        display_.write(questions);
        input_.await_answers();
    }
    return true;
}

void SystemDevice::attach(Screen& screen, Keyboard& keyboard) {
    screen_ = &screen;
    keyboard_ = &keyboard;
    set_signal_server([this](const NotedSignals& noted) { serve(noted); });
}

void SystemDevice::take_answer(const term::DecodedKey& answer) {
    switch (answer.kind) {
        case term::DecodedKey::Kind::CursorStyle:
            term::Tty::keep_cursor_style(answer.text);
            break;
        case term::DecodedKey::Kind::KeyboardFlags:
            // An ending that has begun switches nothing on any more.
            if (!plain_output_) tty_.answered_on();
            break;
        default:
            break;
    }
}

// What each noted signal does here; the table of which signal asks for what is kSignalRules.
void SystemDevice::serve(const NotedSignals& noted) {
    if (noted.has(SignalAction::Break)) {
        // The break key's own rule: while paused it only ends the pause.
        keyboard_->accept(term::DecodedKey{term::DecodedKey::Kind::Break, {}});
    }
    // A hang-up hands the modes back as any other ending does: where the terminal is really gone
    // the writes fail at once.
    if (const int terminate = noted.of(SignalAction::Terminate)) signal_end(terminate);
    if (noted.has(SignalAction::Suspend)) suspend();
    if (noted.has(SignalAction::Resume)) take_terminal_back();
    if (noted.has(SignalAction::Resize)) display_.invalidate();
    // SignalAction::ChildEnded only wakes the wait of the printer.
}

// Shows the notice until the window is large enough. Keys typed meanwhile are kept for the waits
// that follow; a break returns at once, with its request left for the break check.
void SystemDevice::wait_until_large_enough(Keyboard& keyboard) {
    while (!display_.large_enough()) {
        keyboard.take_ctrl_c_as_break(Keyboard::CtrlC::Anywhere);
        if (keyboard.break_request) return;
        display_.show_size_notice();
        input_.wait(-1);
        collect_or_hang_up(keyboard);
        keys_held_by_notice_ = true;
    }
}

void SystemDevice::present(const Screen& screen, bool cursor_visible, CursorShape shape,
                           int bells) {
    if (!display_.active() || plain_output_) return;
    if (!display_.large_enough()) {
        wait_until_large_enough(*keyboard_);
        // A break during the notice: its ending follows, on the notice.
        if (!display_.large_enough()) return;
    }
    display_.show(screen, cursor_visible, shape, bells);
}

// Nobody reads our output any more: end as a filter does, files closed first.
void SystemDevice::write_stream(std::string_view bytes) {
    if (!stream_.write(bytes)) signal_end(SIGPIPE);
}

void SystemDevice::flush_stream() {
    if (!stream_.flush()) signal_end(SIGPIPE);
}

void SystemDevice::collect_or_hang_up(Keyboard& keyboard) {
    // The terminal is gone: as for a hang-up.
    if (!input_.collect(keyboard)) signal_end(SIGHUP);
}

void SystemDevice::collect_keys(Keyboard& keyboard) {
    collect_or_hang_up(keyboard);
}

void SystemDevice::wait_for_activity() {
    // What the notice's wait took in is looked at before anything sleeps: a key typed during the
    // notice ends the pause that waits for it as soon as the window is large enough.
    if (std::exchange(keys_held_by_notice_, false)) return;
    input_.wait(-1);
}

int SystemDevice::read_stream_byte(bool wait) {
    return stream_.read_byte(wait);
}

void SystemDevice::service_signals() {
    serve_noted_signals();
}

void SystemDevice::take_terminal_back() {
    if (!input_.active() && !display_.active()) return;
    // After a stop that kept the program's modes (SIGSTOP), a line feed typed was Ctrl+J.
    const bool under_shell_modes = tty_.modes_handed_back();
    tty_.switch_modes_on(term::Tty::When::Resume);
    if (under_shell_modes) input_.take_typed_under_shell_modes(tty_.saved_modes_translate_cr());
    // Others may have written to the terminal meanwhile: the next wait draws it all again.
    display_.invalidate();
}

void SystemDevice::suspend() {
    // The shell's job message goes below the questionnaire, not into it.
    if (!plain_output_) display_.leave_below();
    tty_.switch_modes_off();
    stop_by_job_control();
    take_terminal_back();
}

void SystemDevice::prepare_plain_output(const Screen& screen) {
    // An ending does not wait for a small terminal to grow: it shows what it can.
    if (display_.active() && display_.large_enough()) {
        present(screen, false, CursorShape::Underline, 0);
    }
    // Plain output moves the terminal's cursor and may scroll: the model is not drawn again.
    plain_output_ = true;
    flush_stream();
}

void SystemDevice::wait_any_key(Keyboard& keyboard) {
    if (key_prompt_wanted()) input_.wait_any_key(keyboard);
}

void SystemDevice::blank_label_row() {
    display_.blank_label_row();
}

void SystemDevice::restore() {
    // The program is ending: the spooler finishes the job on its own.
    printer_.abandon();
    flush_stream();
    input_.wait_for_answers(kAnswerWaitMs);
    tty_.switch_modes_off();
}

// The printer waits as every wait does: keys are read and every signal is served meanwhile, and
// the break (Ctrl+C and the break keys typed, SIGINT) ends the wait at once.
bool SystemDevice::wait_for_printer(int fd, int64_t deadline_ms) {
    if (keyboard_->break_request) return false;
    const int64_t left = std::max<int64_t>(0, deadline_ms - monotonic_ms());
    if (input_.active()) {
        input_.wait(left, fd, POLLOUT);
        collect_or_hang_up(*keyboard_);
        keyboard_->take_ctrl_c_as_break(Keyboard::CtrlC::Anywhere);
    } else {
        wait_for(fd, POLLOUT, static_cast<int>(left));
    }
    return !keyboard_->break_request;
}

void SystemDevice::print_echo(std::string_view bytes) {
    const auto wait = [this](int fd, int64_t deadline_ms) {
        return wait_for_printer(fd, deadline_ms);
    };
    switch (printer_.print(bytes, wait)) {
        case term::Printer::Status::Ok:
        case term::Printer::Status::Interrupted:  // the break check that follows ends the program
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
    const auto wait = [this](int fd, int64_t deadline_ms) {
        return wait_for_printer(fd, deadline_ms);
    };
    if (printer_.close(wait) == term::Printer::Status::Failed) {
        fatal_error(err::kDeviceIoError);
    }
}

}  // namespace hemquiz
