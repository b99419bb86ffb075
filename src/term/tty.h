// The real terminal: its modes, its size, and reading and writing its bytes. Waiting and the
// signals are the runtime's (runtime/wait.h); writing goes through the one writer.
#pragma once

#include <sys/types.h>

#include <span>
#include <string_view>

#include "term/sequences.h"

namespace hemquiz::term {

// One mode that the program switches on at the start: suspend and every ending switch it off
// again (the list backwards), a resume switches it on again. The bytes go to the output
// terminal; the line discipline's raw mode is the one entry that is no bytes.
struct TerminalMode {
    std::string_view on;
    std::string_view off;
    bool line_discipline = false;
    // Before off: the cursor style the terminal reported at the start (its default without one).
    bool restores_cursor_style = false;
    // Only for a terminal that said it has the mode: on once its answer came (answered_on()).
    // Others may take the sequences for something else (konsole takes the kitty protocol's pop
    // for "restore cursor"), so a terminal that never answered gets neither on nor off.
    bool needs_answer = false;
};

// Every mode the program switches on; a new mode is one more line here. Terminals ignore the
// sequences they do not know.
inline constexpr TerminalMode kTerminalModes[] = {
    // Keys as they come: no echo, no line editing, no signals from keys, no flow control.
    {.on = "", .off = "", .line_discipline = true},
    // The cursor hidden; handed back visible, in the style it had.
    {.on = seq::kHideCursor, .off = seq::kShowCursor, .restores_cursor_style = true},
    // Keypad transmit (application cursor keys and keypad): the key sequences of the terminal's
    // entry; st sends its editing commands for Delete and Insert without it.
    {.on = seq::kKeypadTransmitOn, .off = seq::kKeypadTransmitOff},
    // xterm: Alt sends Esc before the key instead of setting the eighth bit (saved, then set; the
    // user's setting restored).
    {.on = seq::kAltSendsEscOn, .off = seq::kAltSendsEscOff},
    // The kitty keyboard protocol, disambiguating: Esc, Ctrl and Alt combinations as CSI u.
    {.on = seq::kKittyKeysPush, .off = seq::kKittyKeysPop, .needs_answer = true},
};

// The questions asked of the terminal at the start, where it is both the input and the output:
// the cursor style (DECRQSS), the keyboard protocol's flags, and the device attributes, which
// every terminal answers, last, so that their answer says no other is coming.
inline constexpr std::string_view kStartQuestions[] = {seq::kAskCursorStyle, seq::kAskKeyboardFlags,
                                                       seq::kAskDeviceAttributes};

class Tty {
  public:
    // input_fd: the terminal the keys come from (or -1); output_fd: where the grid goes (or -1).
    // The terminal modes are saved from whichever of the two is a terminal. Where the keys come
    // from elsewhere, the terminal keeps its signal keys (Ctrl+C is SIGINT, the break) and is
    // never read.
    bool open(int input_fd, int output_fd);

    // Switches every mode of kTerminalModes on. Only the start throws away what was typed before
    // it; a resume keeps the keys typed ahead.
    enum class When { Start, Resume };
    bool switch_modes_on(When when);
    // The terminal said it has the modes that need an answer (its keyboard protocol's flags came):
    // they are switched on now, and again at every resume.
    void answered_on();
    // Switches every mode that is on off again, the last first. Idempotent.
    void switch_modes_off();
    // Whether the modes were handed back (a suspend): what is typed meanwhile is typed under the
    // terminal's own modes. False after a stop that handed nothing back (SIGSTOP).
    bool modes_handed_back() const;
    // The same from a crash handler: async-signal-safe calls only.
    static void emergency_restore();
    // The cursor style (DECSCUSR's number, as the terminal reported it) that the endings and a
    // suspend hand back; without a report the terminal's default (0).
    static void keep_cursor_style(std::string_view number);

    // From the next switch on, a line feed typed is Enter: a terminal that cannot draw, as an
    // editor's shell buffer, sends its Enter as a line feed.
    void take_line_feed_as_enter() { line_feed_is_enter_ = true; }

    unsigned char erase_char() const { return erase_char_; }
    // Whether the terminal's modes translate a typed carriage return into a line feed (ICRNL),
    // as the shell's do: what was typed under them reads CR as LF.
    bool saved_modes_translate_cr() const;

  private:
    int input_fd_ = -1;
    int output_fd_ = -1;
    int mode_fd_ = -1;
    unsigned char erase_char_ = 0x7F;
    bool line_feed_is_enter_ = false;
};

// Reads what is there without waiting; 0 when nothing, -1 at end or error.
ssize_t read_available(int fd, char* buffer, size_t size);
// False when the size is unknown (no terminal, or a size of 0 columns or 0 rows).
bool terminal_size(int fd, int& columns, int& rows);

}  // namespace hemquiz::term
