// The console: the screen and the keyboard as the questionnaire uses them. One instance for the
// program; its operations are free functions. The screen model lives in screen.h, the real
// terminal below it in term/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "term/grid.h"

namespace hemquiz {

class Screen;
class Keyboard;

using term::CursorShape;

// What the console draws on and reads from: the real terminal, the byte streams, or a test double.
class ConsoleDevice {
  public:
    virtual ~ConsoleDevice() = default;

    // Output. grid_output(): the screen model is shown on a terminal; otherwise the stream form.
    virtual bool grid_output() const = 0;
    // Grid form: make the terminal show the model (called before every wait and at the end),
    // sounding the bells asked for since the last time.
    virtual void present(const Screen& screen, bool cursor_visible, CursorShape shape,
                         int bells) = 0;
    // Stream form: bytes for standard output.
    virtual void write_stream(std::string_view bytes) = 0;
    // Stream form: push out what is buffered.
    virtual void flush_stream() = 0;

    // Input. stream_input(): keys are bytes of standard input, one per poll.
    virtual bool stream_input() const = 0;
    // Terminal input: decode whatever has arrived into the keyboard, without waiting.
    virtual void collect_keys(Keyboard& keyboard) = 0;
    // Terminal input: sleep until a key, a request or a signal may be there.
    virtual void wait_for_activity() = 0;
    // Stream input: the next byte, kEndOfInput at the end of input, or kInterrupted when a
    // signal was served while waiting (the caller runs the break check and asks again). Without
    // wait, kNothingYet when no byte is there yet.
    static constexpr int kEndOfInput = -1;
    static constexpr int kInterrupted = -2;
    static constexpr int kNothingYet = -3;
    virtual int read_stream_byte(bool wait) = 0;

    // Signals noted since the last call are acted on (terminate, suspend, resume, resize).
    virtual void service_signals() = 0;

    // The key prompt of the endings: standard input and output both the terminal.
    virtual bool key_prompt_wanted() const = 0;
    // Before plain output: the terminal shows the model and its cursor stands at the model's.
    virtual void prepare_plain_output(const Screen& screen) = 0;
    // The key prompt's wait: a short moment, discard what was typed, wait for one key.
    virtual void wait_any_key(Keyboard& keyboard) = 0;
    // Blanks the terminal's label row where it stands, leaving the cursor where it is.
    virtual void blank_label_row() = 0;
    // Give the terminal back as it was (idempotent).
    virtual void restore() = 0;

    // The printer behind the echo: one character; raises the printer's fatal error on failure.
    virtual void print_echo(std::string_view bytes) = 0;
    virtual void close_printer() = 0;

    // A counted moment in which nothing is acted on but a signal that ends the program. A device
    // keeps the time of the one wait unless it has a clock of its own (a test's).
    virtual void sleep_unchecked(int milliseconds);
};

// Starts the console on the real standard input and output (terminal or streams) and registers
// its restoring action. start_console_with() takes another device (tests).
void start_console();
void start_console_with(ConsoleDevice* device);
// The model and the keyboard, for tests and for the line input.
Screen& console_screen();
Keyboard& console_keyboard();
bool console_stream_output();
bool console_stream_input();

void clear_screen();
// Either value may be left out (keeps the current row or column).
void locate(std::optional<int> row, std::optional<int> column);
void write_text(std::string_view text, bool end_line);
std::string poll_key();
void beep();
// Blanks the screen from the cursor to the end of its row, the cursor staying; the stream form has
// no rows and writes nothing.
void clear_to_row_end();
void key_labels_off();
void toggle_key_labels();
void break_check();

// For the line input.
void write_shown(unsigned char code);
void cursor_back();
// Stream form: the entry typed so far, written out should the program end before Enter (empty
// once the entry is done).
void hold_unwritten_entry(std::string_view line);
void show_cursor(CursorShape shape);
void hide_cursor();
std::string wait_key();
// The next waiting key without taking it (empty when none); never waits.
std::string peek_key();

// Sleeps until something may have arrived: a key, a request or a signal. Returns at once when a
// key is already waiting or when keys come from a stream. The questionnaire's polling loops call
// it between polls, so that waiting for a key costs no processor time.
void wait_for_input();

// Brings the terminal up to date now (before a pause in which nothing waits for a key).
void update_display();
// Sleeps for a counted moment in which nothing is acted on but a signal that ends the program;
// keys and other signals wait for the next check.
void sleep_unchecked(int milliseconds);

// poll_key again and again, with break_check before each poll, until a key comes.
std::string poll_until_key();

}  // namespace hemquiz
