// The PC keyboard's scan codes of the keys that have no character. poll_key gives such a key as
// two characters: code 0, then the scan code (scan_key below).
#pragma once

#include <string>

namespace hemquiz::term {

namespace scan {

inline constexpr unsigned char kCtrl2 = 3;  // also Ctrl+Space and Ctrl+@
inline constexpr unsigned char kShiftTab = 15;
// Alt with a letter: the letter key's own code, row by row of the keyboard.
inline constexpr unsigned char kAltQ = 16;  // Alt+Q to Alt+P: 16 to 25, in the order QWERTYUIOP
inline constexpr unsigned char kAltP = 25;
inline constexpr unsigned char kAltA = 30;  // Alt+A to Alt+L: 30 to 38, in the order ASDFGHJKL
inline constexpr unsigned char kAltL = 38;
inline constexpr unsigned char kAltZ = 44;  // Alt+Z to Alt+M: 44 to 50, in the order ZXCVBNM
inline constexpr unsigned char kAltM = 50;
inline constexpr unsigned char kF1 = 59;  // F1 to F10: 59 to 68
inline constexpr unsigned char kF10 = 68;
inline constexpr unsigned char kHome = 71;
inline constexpr unsigned char kUp = 72;
inline constexpr unsigned char kPageUp = 73;
inline constexpr unsigned char kLeft = 75;
inline constexpr unsigned char kRight = 77;
inline constexpr unsigned char kEnd = 79;
inline constexpr unsigned char kDown = 80;
inline constexpr unsigned char kPageDown = 81;
inline constexpr unsigned char kInsert = 82;
inline constexpr unsigned char kDelete = 83;
inline constexpr unsigned char kShiftF1 = 84;  // Shift+F1 to Shift+F10: 84 to 93
inline constexpr unsigned char kCtrlF1 = 94;   // Ctrl+F1 to Ctrl+F10: 94 to 103
inline constexpr unsigned char kAltF1 = 104;   // Alt+F1 to Alt+F10: 104 to 113
inline constexpr unsigned char kAltF10 = 113;
inline constexpr unsigned char kCtrlPrintScreen = 114;
inline constexpr unsigned char kCtrlLeft = 115;
inline constexpr unsigned char kCtrlRight = 116;
inline constexpr unsigned char kCtrlEnd = 117;
inline constexpr unsigned char kCtrlPageDown = 118;
inline constexpr unsigned char kCtrlHome = 119;
inline constexpr unsigned char kAlt1 = 120;  // Alt+1 to Alt+9: 120 to 128
inline constexpr unsigned char kAlt9 = 128;
inline constexpr unsigned char kF11 = 133;
inline constexpr unsigned char kF12 = 134;

}  // namespace scan

// The key text of a key without a character, as poll_key gives it.
inline std::string scan_key(unsigned char scan_code) {
    return std::string{'\0', char(scan_code)};
}

}  // namespace hemquiz::term
