#include "console/console.h"

#include <memory>
#include <new>
#include <utility>

#include "console/keyboard.h"
#include "console/screen.h"
#include "console/system_device.h"
#include "runtime/errors.h"
#include "runtime/termination.h"
#include "runtime/wait.h"

namespace hemquiz {
namespace {

struct ConsoleState {
    Screen screen;
    Keyboard keyboard;
    ConsoleDevice* device = nullptr;
    std::unique_ptr<SystemDevice> system_device;
    bool cursor_visible = false;
    CursorShape cursor_shape = CursorShape::Underline;
    bool echo = false;
    int pending_bells = 0;
    int stream_column = 1;  // the fit rule's column in the stream form
    // The stream form writes an entry once, when it is done; this is the one being typed, so that
    // an ending in the middle of it still shows what was typed.
    std::string unwritten_entry;
};

ConsoleState& console() {
    static ConsoleState state;
    return state;
}

ConsoleDevice& device() {
    return *console().device;
}
bool grid() {
    return device().grid_output();
}

void present() {
    ConsoleState& c = console();
    const int bells = std::exchange(c.pending_bells, 0) + c.screen.take_bells();
    c.device->present(c.screen, c.cursor_visible, c.cursor_shape, bells);
}

// Before any wait for input, whatever was written must be on the terminal or in the stream.
void bring_output_up_to_date() {
    if (grid()) {
        present();
    } else {
        device().flush_stream();
    }
}

void echo_to_printer(std::string_view bytes) {
    ConsoleState& c = console();
    if (!c.echo || bytes.empty()) return;
    c.device->print_echo(bytes);
}

// The stream form: the bytes that write_text would put on the grid, with CR LF line ends and the
// column count that the fit rule judges by.
void stream_line_end() {
    device().write_stream("\r\n");
    console().stream_column = 1;
}

void stream_character(unsigned char code) {
    int& column = console().stream_column;
    switch (code) {
        case 10:
        case 13:
            stream_line_end();
            return;
        case 11:
        case 12:
            column = 1;
            break;
        case 9:
            column = ((column - 1) / 8 + 1) * 8 + 1;
            break;
        default:
            ++column;
            break;
    }
    const char byte = static_cast<char>(code);
    device().write_stream(std::string_view(&byte, 1));
}

void stream_write_text(std::string_view text, bool end_line) {
    if (!text.empty() && Screen::needs_line_end_before(text.size(), console().stream_column)) {
        stream_line_end();
    }
    for (char ch : text) stream_character(static_cast<unsigned char>(ch));
    if (end_line) stream_line_end();
}

// What the endings need of the console.
class ConsoleEndings final : public EndingServices {
  public:
    void before_plain_output() override {
        ConsoleState& c = console();
        c.device->prepare_plain_output(c.screen);
    }
    void show_unfinished_entry() override {
        const std::string entry = std::exchange(console().unwritten_entry, {});
        for (const char character : entry) write_shown(static_cast<unsigned char>(character));
    }
    bool key_prompt_wanted() override { return device().key_prompt_wanted(); }
    void discard_typed_keys() override { console().keyboard.discard_all(); }
    void wait_any_key() override { device().wait_any_key(console().keyboard); }
    bool take_break_request() override {
        return std::exchange(console().keyboard.break_request, false);
    }
};

// At every way of ending: the label row blanked when shown, the terminal given back.
void restore_console() {
    ConsoleState& c = console();
    if (c.screen.labels_on() && c.device->grid_output()) {
        c.screen.set_labels(false);
        c.device->blank_label_row();
    }
    c.device->restore();
}

}  // namespace

void start_console_with(ConsoleDevice* device) {
    ConsoleState& c = console();
    std::unique_ptr<SystemDevice> system_device = std::move(c.system_device);
    c = ConsoleState{};
    c.system_device = std::move(system_device);
    c.device = device;
    static ConsoleEndings endings;
    set_ending_services(&endings);
    register_restoring_action(restore_console);
}

void start_console() {
    ConsoleState& c = console();
    c.system_device = std::make_unique<SystemDevice>();
    if (!c.system_device->start()) {
        c.system_device->restore();  // undoes the steps already done
        startup_failure(StartupFailure::Initialization);
    }
    start_console_with(c.system_device.get());
    c.system_device->attach(c.screen, c.keyboard);
}

Screen& console_screen() {
    return console().screen;
}
Keyboard& console_keyboard() {
    return console().keyboard;
}
bool console_stream_output() {
    return !grid();
}
bool console_stream_input() {
    return device().stream_input();
}

void clear_screen() {
    if (grid()) console().screen.clear();
}

void locate(std::optional<int> row, std::optional<int> column) {
    Screen& screen = console().screen;
    if (!screen.can_locate(row, column)) fatal_error(err::kIllegalFunctionCall);
    if (grid()) screen.locate(row, column);
}

void write_text(std::string_view text, bool end_line) {
    if (grid()) {
        console().screen.write_text(text, end_line);
    } else {
        stream_write_text(text, end_line);
    }
    echo_to_printer(text);
    if (end_line) echo_to_printer("\r\n");
}

void write_shown(unsigned char code) {
    const char byte = static_cast<char>(code);
    const std::string_view shown =
        code == 13 ? std::string_view("\r\n") : std::string_view(&byte, 1);
    if (grid()) {
        console().screen.write_shown(code);
    } else if (code == 13) {
        stream_line_end();
    } else {
        ++console().stream_column;
        device().write_stream(shown);
    }
    echo_to_printer(shown);
}

void clear_to_row_end() {
    if (grid()) console().screen.clear_to_row_end();
}

void hold_unwritten_entry(std::string_view line) {
    console().unwritten_entry = line;
}

void cursor_back() {
    if (grid()) console().screen.cursor_back();
}

void show_cursor(CursorShape shape) {
    console().cursor_visible = true;
    console().cursor_shape = shape;
}

void hide_cursor() {
    console().cursor_visible = false;
}

void beep() {
    if (grid()) {
        ++console().pending_bells;
    } else {
        device().write_stream("\a");
    }
}

void key_labels_off() {
    Screen& screen = console().screen;
    if (screen.labels_on()) screen.set_labels(false);
}

void toggle_key_labels() {
    Screen& screen = console().screen;
    screen.set_labels(!screen.labels_on());
}

void update_display() {
    bring_output_up_to_date();
}

void ConsoleDevice::sleep_unchecked(int milliseconds) {
    wait_until(-1, 0, monotonic_ms() + milliseconds, Serve::Endings);
}

void sleep_unchecked(int milliseconds) {
    device().sleep_unchecked(milliseconds);
}

namespace {

// One byte of standard input, acting on signals served while it waits. Before the read blocks,
// whatever was written is shown, on the terminal as in the stream.
int next_stream_byte() {
    for (;;) {
        int byte = device().read_stream_byte(false);
        if (byte == ConsoleDevice::kNothingYet) {
            bring_output_up_to_date();
            // A break that came while the terminal was too small to draw on acts before the read.
            if (console().keyboard.break_request) break_check();
            byte = device().read_stream_byte(true);
        }
        if (byte != ConsoleDevice::kInterrupted) return byte;
        break_check();
    }
}

}  // namespace

std::string poll_key() {
    ConsoleState& c = console();
    if (c.device->stream_input()) {
        int byte = next_stream_byte();
        if (byte == ConsoleDevice::kEndOfInput) end_program();
        return std::string(1, static_cast<char>(byte));
    }
    c.device->collect_keys(c.keyboard);
    // At the pauses and the confirmation, Ctrl+C is the break.
    if (c.keyboard.take_ctrl_c_as_break(Keyboard::CtrlC::Leading)) return {};
    return c.keyboard.take();
}

std::string peek_key() {
    ConsoleState& c = console();
    if (c.device->stream_input()) return {};
    c.device->collect_keys(c.keyboard);
    return c.keyboard.peek();
}

std::string wait_key() {
    ConsoleState& c = console();
    if (c.device->stream_input()) {
        int byte = next_stream_byte();
        if (byte == ConsoleDevice::kEndOfInput) fatal_error(err::kInputPastEnd);
        return std::string(1, static_cast<char>(byte));
    }
    for (;;) {
        break_check();
        if (c.keyboard.has_key()) return c.keyboard.take();
        bring_output_up_to_date();
        c.device->wait_for_activity();
        c.device->collect_keys(c.keyboard);
    }
}

void wait_for_input() {
    ConsoleState& c = console();
    if (c.device->stream_input()) {
        bring_output_up_to_date();
        return;
    }
    c.device->collect_keys(c.keyboard);
    if (c.keyboard.has_key() || c.keyboard.any_request()) return;
    bring_output_up_to_date();
    c.device->wait_for_activity();
    c.device->collect_keys(c.keyboard);
}

void break_check() {
    ConsoleState& c = console();
    c.device->service_signals();
    if (!c.device->stream_input()) c.device->collect_keys(c.keyboard);
    Keyboard& kb = c.keyboard;
    for (;;) {
        if (std::exchange(kb.echo_request, false)) {
            c.echo = !c.echo;
            if (!c.echo) c.device->close_printer();
        }
        if (std::exchange(kb.pause_request, false)) kb.paused = !kb.paused;
        if (std::exchange(kb.break_request, false)) {
            kb.paused = false;
            c.echo = false;
            break_end();
        }
        if (!kb.paused) return;
        // Paused: sleep until a key ends the pause (or a signal asks for more).
        bring_output_up_to_date();
        c.device->wait_for_activity();
        c.device->collect_keys(kb);
        c.device->service_signals();
    }
}

std::string poll_until_key() {
    for (;;) {
        break_check();
        std::string key = poll_key();
        if (!key.empty()) return key;
        wait_for_input();
    }
}

}  // namespace hemquiz
