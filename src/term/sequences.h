// Every control sequence the program writes to a terminal, by name. The key decoder reads the
// terminal's; this is what goes the other way.
#pragma once

#include <string>
#include <string_view>

#include "term/grid.h"

namespace hemquiz::term::seq {

inline constexpr char kBell = '\a';

// The screen and its attributes.
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
inline constexpr std::string_view kCursorHome = "\x1b[H";
inline constexpr std::string_view kEraseScreen = "\x1b[2J";
inline constexpr std::string_view kEraseRow = "\x1b[2K";
// DECSC and DECRC: what is drawn between them leaves the cursor where it stood.
inline constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
inline constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";

// The cursor.
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
// DECSCUSR: 4 is a steady underline, 2 a steady block (no terminal draws half a block).
inline constexpr std::string_view kUnderlineCursor = "\x1b[4 q";
inline constexpr std::string_view kBlockCursor = "\x1b[2 q";
inline constexpr std::string_view kCursorStyleIntroducer = "\x1b[";
inline constexpr std::string_view kCursorStyleFinal = " q";
// The terminal's own default cursor style (DECSCUSR 0).
inline constexpr std::string_view kDefaultCursorStyle = "\x1b[0 q";

constexpr std::string_view cursor_shape(CursorShape shape) {
    return shape == CursorShape::HalfBlock ? kBlockCursor : kUnderlineCursor;
}

// CUP: the cursor to a row and a column, both from 1.
std::string cursor_position(int row, int column);
void append_cursor_position(std::string& out, int row, int column);

// The modes (see term/tty.h for the list that switches them).
// Keypad transmit: application cursor keys (DECCKM) and the application keypad (DECKPAM).
inline constexpr std::string_view kKeypadTransmitOn = "\x1b[?1h\x1b=";
inline constexpr std::string_view kKeypadTransmitOff = "\x1b[?1l\x1b>";
// xterm's metaSendsEscape: saved (XTSAVE), set; the saved setting restored (XTRESTORE).
inline constexpr std::string_view kAltSendsEscOn = "\x1b[?1036s\x1b[?1036h";
inline constexpr std::string_view kAltSendsEscOff = "\x1b[?1036r";
// The kitty keyboard protocol: push the disambiguate flag, pop it again.
inline constexpr std::string_view kKittyKeysPush = "\x1b[>1u";
inline constexpr std::string_view kKittyKeysPop = "\x1b[<u";

// The questions asked of the terminal.
// DECRQSS for DECSCUSR: the cursor style.
inline constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";
// The kitty keyboard protocol's flags; only a terminal that has the protocol answers.
inline constexpr std::string_view kAskKeyboardFlags = "\x1b[?u";
// Primary device attributes, which every terminal answers.
inline constexpr std::string_view kAskDeviceAttributes = "\x1b[c";

}  // namespace hemquiz::term::seq
