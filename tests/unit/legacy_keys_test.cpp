// The CSI and SS3 forms of the terminals without the kitty protocol, through the decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_test_support.h"

namespace hemquiz::term {
namespace {

using namespace test_keys;

// Bytes copied from `infocmp -1 -x <entry>` (ncurses 6.4).
TEST(LegacyKeys, TerminfoKeys) {
    // The second CSI parameter is one plus a sum of modifier bits: 1 for Shift, 2 for Alt, 4 for
    // Ctrl. So Esc [ 1 ; 6 P carries 6 - 1 = 5, Ctrl with Shift, and gives the plain Ctrl+F1 code.
    // Function keys up to F10 count on from the F1 code, so F5 is kF1 + 4, but their numbers have
    // gaps: 15 is F5 and 17 is F6. The rxvt rows put the modifier in the last byte, $ for Shift, ^
    // for Ctrl, @ for both, so Esc [ 24 ^ must equal Esc [ 24 ; 5 ~.
    expect_keys({
        // xterm-256color: cursor and keypad keys in application mode (smkx).
        {"xterm-256color kcuu1", "\x1bOA", scan_code(scan::kUp)},
        {"xterm-256color kcud1", "\x1bOB", scan_code(scan::kDown)},
        {"xterm-256color kcuf1", "\x1bOC", scan_code(scan::kRight)},
        {"xterm-256color kcub1", "\x1bOD", scan_code(scan::kLeft)},
        {"xterm-256color khome", "\x1bOH", scan_code(scan::kHome)},
        {"xterm-256color kend", "\x1bOF", scan_code(scan::kEnd)},
        {"xterm-256color kich1", "\x1b[2~", scan_code(scan::kInsert)},
        {"xterm-256color kdch1", "\x1b[3~", scan_code(scan::kDelete)},
        {"xterm-256color kpp", "\x1b[5~", scan_code(scan::kPageUp)},
        {"xterm-256color knp", "\x1b[6~", scan_code(scan::kPageDown)},
        {"xterm-256color kf1", "\x1bOP", scan_code(scan::kF1)},
        {"xterm-256color kf4", "\x1bOS", scan_code(scan::kF1 + 3)},
        {"xterm-256color kf5", "\x1b[15~", scan_code(scan::kF1 + 4)},
        {"xterm-256color kf10", "\x1b[21~", scan_code(scan::kF10)},
        {"xterm-256color kf11", "\x1b[23~", scan_code(scan::kF11)},
        {"xterm-256color kf12", "\x1b[24~", scan_code(scan::kF12)},
        {"xterm-256color kf13 (Shift+F1)", "\x1b[1;2P", scan_code(scan::kShiftF1)},
        {"xterm-256color kf22 (Shift+F10)", "\x1b[21;2~", scan_code(scan::kShiftF1 + 9)},
        {"xterm-256color kf24 (Shift+F12)", "\x1b[24;2~", kEcho},
        {"xterm-256color kf25 (Ctrl+F1)", "\x1b[1;5P", scan_code(scan::kCtrlF1)},
        {"xterm-256color kf34 (Ctrl+F10)", "\x1b[21;5~", scan_code(scan::kCtrlF1 + 9)},
        {"xterm-256color kf35 (Ctrl+F11)", "\x1b[23;5~", kPause},
        {"xterm-256color kf36 (Ctrl+F12)", "\x1b[24;5~", kBreak},
        {"xterm-256color kf37 (Ctrl+Shift+F1)", "\x1b[1;6P", scan_code(scan::kCtrlF1)},
        {"xterm-256color kf49 (Alt+F1)", "\x1b[1;3P", scan_code(scan::kAltF1)},
        {"xterm-256color kf58 (Alt+F10)", "\x1b[21;3~", scan_code(scan::kAltF10)},
        {"xterm-256color kf61 (Alt+Shift+F1)", "\x1b[1;4P", scan_code(scan::kAltF1)},
        {"xterm-256color kLFT5", "\x1b[1;5D", scan_code(scan::kCtrlLeft)},
        {"xterm-256color kRIT5", "\x1b[1;5C", scan_code(scan::kCtrlRight)},
        {"xterm-256color kEND5", "\x1b[1;5F", scan_code(scan::kCtrlEnd)},
        {"xterm-256color kNXT5", "\x1b[6;5~", scan_code(scan::kCtrlPageDown)},
        {"xterm-256color kHOM5", "\x1b[1;5H", scan_code(scan::kCtrlHome)},
        {"xterm-256color kLFT6 (Ctrl+Shift+Left)", "\x1b[1;6D", scan_code(scan::kCtrlLeft)},
        {"xterm-256color kUP", "\x1b[1;2A", scan_code(scan::kUp)},
        {"xterm-256color kHOM", "\x1b[1;2H", scan_code(scan::kHome)},
        {"xterm-256color kIC", "\x1b[2;2~", scan_code(scan::kInsert)},
        {"xterm-256color kDC", "\x1b[3;2~", scan_code(scan::kDelete)},
        {"xterm-256color kcbt", "\x1b[Z", scan_code(scan::kShiftTab)},
        {"xterm-256color kent", "\x1bOM", chr(13)},
        {"xterm-256color ka1", "\x1bOw", chr('7')},
        {"xterm-256color kbs", "\x7f", chr(8)},
        // tmux-256color and screen-256color: VT220 Home and End.
        {"tmux-256color khome", "\x1b[1~", scan_code(scan::kHome)},
        {"tmux-256color kend", "\x1b[4~", scan_code(scan::kEnd)},
        {"tmux-256color kDN", "\x1b[1;2B", scan_code(scan::kDown)},
        {"tmux-256color kRIT5", "\x1b[1;5C", scan_code(scan::kCtrlRight)},
        {"screen-256color kcuu1", "\x1bOA", scan_code(scan::kUp)},
        {"screen-256color kf1", "\x1bOP", scan_code(scan::kF1)},
        // linux: normal cursor keys, its own F1 to F5 and back tab.
        {"linux kcuu1", "\x1b[A", scan_code(scan::kUp)},
        {"linux kcub1", "\x1b[D", scan_code(scan::kLeft)},
        {"linux khome", "\x1b[1~", scan_code(scan::kHome)},
        {"linux kend", "\x1b[4~", scan_code(scan::kEnd)},
        {"linux kf1", "\x1b[[A", scan_code(scan::kF1)},
        {"linux kf5", "\x1b[[E", scan_code(scan::kF1 + 4)},
        {"linux kf6", "\x1b[17~", scan_code(scan::kF1 + 5)},
        {"linux kcbt", "\x1b\t", scan_code(scan::kShiftTab)},
        // rxvt-unicode (and rxvt-unicode-256color): suffixes $ ^ @ and lower-case arrows.
        {"rxvt-unicode kcuu1", "\x1b[A", scan_code(scan::kUp)},
        {"rxvt-unicode khome", "\x1b[7~", scan_code(scan::kHome)},
        {"rxvt-unicode kend", "\x1b[8~", scan_code(scan::kEnd)},
        {"rxvt-unicode kf1", "\x1b[11~", scan_code(scan::kF1)},
        {"rxvt-unicode kf4", "\x1b[14~", scan_code(scan::kF1 + 3)},
        {"rxvt-unicode kFND", "\x1b[1$", scan_code(scan::kHome)},
        {"rxvt-unicode kIC", "\x1b[2$", scan_code(scan::kInsert)},
        {"rxvt-unicode kDC", "\x1b[3$", scan_code(scan::kDelete)},
        {"rxvt-unicode kUP", "\x1b[a", scan_code(scan::kUp)},
        {"rxvt-unicode kLFT", "\x1b[d", scan_code(scan::kLeft)},
        {"rxvt-unicode kLFT5", "\x1bOd", scan_code(scan::kCtrlLeft)},
        {"rxvt-unicode kRIT5", "\x1bOc", scan_code(scan::kCtrlRight)},
        {"rxvt-unicode kEND5", "\x1b[8^", scan_code(scan::kCtrlEnd)},
        {"rxvt-unicode kNXT5", "\x1b[6^", scan_code(scan::kCtrlPageDown)},
        {"rxvt-unicode kHOM5", "\x1b[7^", scan_code(scan::kCtrlHome)},
        {"rxvt-unicode kEND6", "\x1b[8@", scan_code(scan::kCtrlEnd)},
        {"rxvt-unicode kent", "\x1bOM", chr(13)},
        // rxvt: the modified function keys.
        {"rxvt kf22 (Shift+F12)", "\x1b[24$", kEcho},
        {"rxvt kf23 (Ctrl+F1)", "\x1b[11^", scan_code(scan::kCtrlF1)},
        {"rxvt kf33 (Ctrl+F11)", "\x1b[23^", kPause},
        {"rxvt kf34 (Ctrl+F12)", "\x1b[24^", kBreak},
        {"rxvt kf44 (Ctrl+Shift+F12)", "\x1b[24@", kBreak},
        {"rxvt kLFT6", "\x1bOD", scan_code(scan::kLeft)},
        // st-256color: application cursor keys, VT220 Home and End, its own keypad corners.
        {"st-256color kcuu1", "\x1bOA", scan_code(scan::kUp)},
        {"st-256color kcub1", "\x1bOD", scan_code(scan::kLeft)},
        {"st-256color khome", "\x1b[1~", scan_code(scan::kHome)},
        {"st-256color kend", "\x1b[4~", scan_code(scan::kEnd)},
        {"st-256color kich1", "\x1b[2~", scan_code(scan::kInsert)},
        {"st-256color kdch1", "\x1b[3~", scan_code(scan::kDelete)},
        {"st-256color ked (Ctrl+End)", "\x1b[1;5F", scan_code(scan::kCtrlEnd)},
        {"st-256color kel (Shift+End)", "\x1b[1;2F", scan_code(scan::kEnd)},
        {"st-256color kLFT5", "\x1b[1;5D", scan_code(scan::kCtrlLeft)},
        {"st-256color kRIT5", "\x1b[1;5C", scan_code(scan::kCtrlRight)},
        {"st-256color kf1", "\x1bOP", scan_code(scan::kF1)},
        {"st-256color kf35 (Ctrl+F11)", "\x1b[23;5~", kPause},
        {"st-256color kf36 (Ctrl+F12)", "\x1b[24;5~", kBreak},
        {"st-256color kf24 (Shift+F12)", "\x1b[24;2~", kEcho},
        {"st-256color kb2", "\x1bOu", chr('5')},
        {"st-256color kbs", "\x7f", chr(8)},
        // alacritty: application cursor keys and Home/End, keypad Enter in application mode.
        {"alacritty kcuu1", "\x1bOA", scan_code(scan::kUp)},
        {"alacritty kcuf1", "\x1bOC", scan_code(scan::kRight)},
        {"alacritty khome", "\x1bOH", scan_code(scan::kHome)},
        {"alacritty kend", "\x1bOF", scan_code(scan::kEnd)},
        {"alacritty kent", "\x1bOM", chr(13)},
        {"alacritty kich1", "\x1b[2~", scan_code(scan::kInsert)},
        {"alacritty kdch1", "\x1b[3~", scan_code(scan::kDelete)},
        {"alacritty kEND5", "\x1b[1;5F", scan_code(scan::kCtrlEnd)},
        {"alacritty kHOM5", "\x1b[1;5H", scan_code(scan::kCtrlHome)},
        {"alacritty kLFT5", "\x1b[1;5D", scan_code(scan::kCtrlLeft)},
        {"alacritty kcbt", "\x1b[Z", scan_code(scan::kShiftTab)},
        {"alacritty kf36 (Ctrl+F12)", "\x1b[24;5~", kBreak},
        // xterm-kitty: the same forms, and F3 with modifiers in its letter form.
        {"xterm-kitty kcuu1", "\x1bOA", scan_code(scan::kUp)},
        {"xterm-kitty kcud1", "\x1bOB", scan_code(scan::kDown)},
        {"xterm-kitty khome", "\x1bOH", scan_code(scan::kHome)},
        {"xterm-kitty kend", "\x1bOF", scan_code(scan::kEnd)},
        {"xterm-kitty kich1", "\x1b[2~", scan_code(scan::kInsert)},
        {"xterm-kitty kdch1", "\x1b[3~", scan_code(scan::kDelete)},
        {"xterm-kitty kf3", "\x1bOR", scan_code(scan::kF1 + 2)},
        {"xterm-kitty kf15 (Shift+F3)", "\x1b[1;2R", scan_code(scan::kShiftF1 + 2)},
        {"xterm-kitty kf35 (Ctrl+F11)", "\x1b[23;5~", kPause},
        {"xterm-kitty kf24 (Shift+F12)", "\x1b[24;2~", kEcho},
        {"xterm-kitty kEND5", "\x1b[1;5F", scan_code(scan::kCtrlEnd)},
        {"xterm-kitty kRIT5", "\x1b[1;5C", scan_code(scan::kCtrlRight)},
        {"xterm-kitty kbeg (keypad 5)", "\x1bOE", kUncoded},
        {"xterm-kitty kBEG (Shift+keypad 5)", "\x1b[1;2E", kUncoded},
        // The normal cursor form of the same terminals (keypad-transmit off).
        {"st-256color normal Up", "\x1b[A", scan_code(scan::kUp)},
        {"st-256color normal Home", "\x1b[H", scan_code(scan::kHome)},
        {"alacritty normal End", "\x1b[F", scan_code(scan::kEnd)},
        {"xterm-kitty normal Left", "\x1b[D", scan_code(scan::kLeft)},
        // vt220: Backspace is ^H.
        {"vt220 kcuu1", "\x1b[A", scan_code(scan::kUp)},
        {"vt220 kf1", "\x1bOP", scan_code(scan::kF1)},
        {"vt220 kich1", "\x1b[2~", scan_code(scan::kInsert)},
        {"vt220 kbs", "\x08", chr(8)},
    });
}

// Forms outside the terminfo list above that must reach the same codes. In the old xterm form a
// digit between Esc O and the last byte carries the modifier, counted as in the CSI form: 5 - 1 =
// 4 is Ctrl, so Esc O 5 P is Ctrl+F1, and 2 - 1 = 1 is Shift, so Esc O 2 Q is Shift+F2, kShiftF1 +
// 1. A digit after Esc O must therefore keep the sequence open; ending the key there would leave
// the P or Q behind as a typed letter.
TEST(LegacyKeys, OtherForms) {
    // The number picks the key and the modifier picks the base code: 20 is F9, eight after F1, so
    // with Ctrl it is kCtrlF1 + 8. Shift falls away where it has no code of its own, as with PgDn,
    // and beside Ctrl, so Shift+Ctrl+F12 is still the break key. For the keypad rows, the last
    // byte less 0x40 is the character: p is 0x70 and gives 0x30, the digit 0, and m is 0x6D and
    // gives 0x2D, the minus.
    expect_keys({
        {"xterm normal mode Home", "\x1b[H", scan_code(scan::kHome)},
        {"xterm normal mode End", "\x1b[F", scan_code(scan::kEnd)},
        {"xterm normal mode Ctrl+Home", "\x1b[1;5H", scan_code(scan::kCtrlHome)},
        {"old xterm Ctrl+F1", "\x1bO5P", scan_code(scan::kCtrlF1)},
        {"old xterm Shift+F2", "\x1bO2Q", scan_code(scan::kShiftF1 + 1)},
        {"old xterm Shift+Up", "\x1bO2A", scan_code(scan::kUp)},
        {"F9 with Ctrl", "\x1b[20;5~", scan_code(scan::kCtrlF1 + 8)},
        {"F5 with Alt", "\x1b[15;3~", scan_code(scan::kAltF1 + 4)},
        {"PgDn with Shift", "\x1b[6;2~", scan_code(scan::kPageDown)},
        {"Shift+Ctrl+F12", "\x1b[24;6~", kBreak},
        {"keypad 0", "\x1bOp", chr('0')},
        {"keypad minus", "\x1bOm", chr('-')},
    });
}

// A key that has no code is still a key (it ends a pause); bytes that are no key at all are not.
TEST(LegacyKeys, KeysWithoutACodeAreOneKeyWithoutText) {
    // Each row must give exactly one key with empty text, not an empty list, because the keyboard
    // counts such a key when it ends a pause. Dropping the modifier to find a code would be wrong
    // here: Ctrl+Up must not turn into Up. Alt also keeps the request keys from acting: Esc [ 24 ;
    // 7 ~ carries 7 - 1 = 6, Alt with Ctrl, and must not become the break that 24 ; 5 gives. In
    // the last row 9 - 1 = 8 is a modifier bit beyond Shift, Alt and Ctrl, and it too leaves the
    // key without a code.
    expect_keys({
        {"xterm-256color kPRV5 (Ctrl+PgUp)", "\x1b[5;5~", kUncoded},
        {"tmux-256color kUP5 (Ctrl+Up)", "\x1b[1;5A", kUncoded},
        {"xterm-256color kDN5 (Ctrl+Down)", "\x1b[1;5B", kUncoded},
        {"xterm-256color kIC5 (Ctrl+Insert)", "\x1b[2;5~", kUncoded},
        {"xterm-256color kDC5 (Ctrl+Delete)", "\x1b[3;5~", kUncoded},
        {"xterm-256color kUP3 (Alt+Up)", "\x1b[1;3A", kUncoded},
        {"xterm-256color kHOM3 (Alt+Home)", "\x1b[1;3H", kUncoded},
        {"xterm-256color kLFT7 (Ctrl+Alt+Left)", "\x1b[1;7D", kUncoded},
        {"xterm-256color kf23 (Shift+F11)", "\x1b[23;2~", kUncoded},
        {"xterm-256color kf59 (Alt+F11)", "\x1b[23;3~", kUncoded},
        {"xterm-256color kf60 (Alt+F12)", "\x1b[24;3~", kUncoded},
        {"Ctrl+Alt+F12", "\x1b[24;7~", kUncoded},
        {"Ctrl+Alt+F11", "\x1b[23;7~", kUncoded},
        {"Shift+Alt+F12", "\x1b[24;4~", kUncoded},
        {"rxvt kf21 (Shift+F11)", "\x1b[23$", kUncoded},
        {"rxvt-unicode kUP5 (Ctrl+Up)", "\x1bOa", kUncoded},
        {"rxvt-unicode kPRV5 (Ctrl+PgUp)", "\x1b[5^", kUncoded},
        {"linux kb2 (keypad 5)", "\x1b[G", kUncoded},
        {"xterm-256color kb2 (keypad 5)", "\x1bOE", kUncoded},
        {"Meta+Up", "\x1b[1;9A", kUncoded},
    });
}

// The counterpart of the test above: the result here is no key at all, so such bytes can't end a
// pause. The line between the two is fine. Esc [ 1 ; 5 A is Ctrl+Up and counts as a key without a
// code, while Esc [ 2 ; 5 A, with a first parameter other than 1, is nothing. Likewise Esc O M is
// the keypad Enter and Esc O 5 P is Ctrl+F1, but Esc O 5 M is dropped. A change that widens what
// the decoder accepts can move a row from one test to the other.
TEST(LegacyKeys, SequencesThatAreNoKeyAreSwallowedWhole) {
    // The rows break the form of a key in different places: a number with no key, too many
    // parameters, a wrong first parameter, a space before the last byte, a colon inside a
    // parameter, and a letter past the linux console's function keys. In each one the decoder has
    // to read on to the last byte before it drops the sequence, or the tail would arrive as typed
    // text.
    const struct {
        // Shown with a failure through SCOPED_TRACE, since the bytes themselves hardly print.
        const char* what;
        // A std::string, because expect_swallowed takes one by reference and appends an x to it.
        std::string bytes;
    } cases[] = {
        {"linux kf13", "\x1b[25~"},          {"unknown number", "\x1b[99~"},
        {"three parameters", "\x1b[1;2;3A"}, {"parameter not 1", "\x1b[2;5A"},
        {"intermediate byte", "\x1b[1 q"},   {"bracketed paste start", "\x1b[200~"},
        {"sub-parameter", "\x1b[1:5A"},      {"linux form out of range", "\x1b[[Z"},
        {"modified keypad key", "\x1bO5M"},
    };
    // The x that the helper appends shows where the sequence ended. If the decoder gave up on Esc
    // [ 1 : 5 A at the colon, the 5 and the A would come out as keys; if it read one byte too
    // many, the x would be missing. The split run checks that the same holds when the sequence has
    // to be remembered between feeds.
    for (const auto& c : cases) expect_swallowed(c.what, c.bytes);
}

// st sends its terminal's editing commands for these keys while keypad-transmit mode is off.
TEST(LegacyKeys, StEditingKeysWithoutKeypadTransmit) {
    // The same final byte means different keys here, depending on the parameter: Esc [ J is
    // Ctrl+End but Esc [ 2 J is Shift+Home, and Esc [ K is Shift+End but Esc [ 2 K is
    // Shift+Delete. The 2 is part of the command, not a modifier. The helpers use a fresh decoder
    // that has seen no answer about the kitty protocol; after such an answer Esc [ P is F1, no
    // longer Delete. Esc [ M must also stay apart from Esc O M, which is the keypad Enter.
    expect_keys({
        {"st Delete", "\x1b[P", scan_code(scan::kDelete)},
        {"st Insert", "\x1b[4h", scan_code(scan::kInsert)},
        {"st Shift+Insert", "\x1b[4l", scan_code(scan::kInsert)},
        {"st Ctrl+End", "\x1b[J", scan_code(scan::kCtrlEnd)},
        {"st Shift+End", "\x1b[K", scan_code(scan::kEnd)},
        {"st Shift+Home", "\x1b[2J", scan_code(scan::kHome)},
        {"st Shift+Delete", "\x1b[2K", scan_code(scan::kDelete)},
        {"st Ctrl+Delete", "\x1b[M", kUncoded},
        {"st Ctrl+Insert", "\x1b[L", kUncoded},
    });
}

}  // namespace
}  // namespace hemquiz::term
