// The PC keys: named keys and characters with the modifiers held, as the key texts of a PC.
#include "term/pc_keys.h"

#include <gtest/gtest.h>

#include <optional>

#include "key_test_support.h"

namespace hemquiz::term {
namespace {

using namespace test_keys;

// A modifier parameter is 1 plus a sum of bits, as terminals send it: Shift 1, Alt 2, Ctrl 4,
// Super 8, Caps Lock 64, Num Lock 128. With nothing held it is therefore 1, not 0.
constexpr int kPlain = 1;
// The bits are summed first and the 1 is added once: Ctrl+Shift is 1 + 4 + 1 = 6, Ctrl+Alt is 1 +
// 4 + 2 = 7.
constexpr int kShift = 2, kAlt = 3, kAltShift = 4, kCtrl = 5, kCtrlShift = 6, kCtrlAlt = 7;
constexpr int kSuper = 9, kCapsLock = 65, kNumLock = 129;

// The rows fix which modifier wins. Shift changes nothing on the arrows tried here, Alt or Super
// takes the code away from the movement keys, and the lock bits are ignored. On F1 and F10, Alt
// wins over Ctrl and Shift, and Ctrl wins over Shift. F11 and F12 follow rules of their own: with
// Ctrl they are the pause and the break, and Alt held as well cancels that.
TEST(PcKeys, NamedKeysWithModifiers) {
    const struct {
        const char* what;
        NamedKey key;
        // Two of the constants can't simply be added, since both contain the 1. Ctrl with Num Lock
        // is 5 + 129 - 1 = 133, which is 1 + 4 + 128.
        int modifier_parameter;
        // kUncoded stands for a valid key press that has no code. It differs from the empty
        // optional, which named_key returns for a parameter that is out of range.
        DecodedKey expected;
    } cases[] = {
        {"Up", NamedKey::Up, kPlain, scan_code(scan::kUp)},
        {"Shift+Up is Up", NamedKey::Up, kShift, scan_code(scan::kUp)},
        {"Ctrl+Up has no code", NamedKey::Up, kCtrl, kUncoded},
        {"Ctrl+Down has no code", NamedKey::Down, kCtrl, kUncoded},
        {"Ctrl+Left", NamedKey::Left, kCtrl, scan_code(scan::kCtrlLeft)},
        {"Ctrl+Shift+Left is Ctrl+Left", NamedKey::Left, kCtrlShift, scan_code(scan::kCtrlLeft)},
        {"Ctrl+Right", NamedKey::Right, kCtrl, scan_code(scan::kCtrlRight)},
        {"Home", NamedKey::Home, kPlain, scan_code(scan::kHome)},
        {"Ctrl+Home", NamedKey::Home, kCtrl, scan_code(scan::kCtrlHome)},
        {"End", NamedKey::End, kPlain, scan_code(scan::kEnd)},
        {"Ctrl+End", NamedKey::End, kCtrl, scan_code(scan::kCtrlEnd)},
        {"Page Up", NamedKey::PageUp, kPlain, scan_code(scan::kPageUp)},
        {"Ctrl+Page Up has no code", NamedKey::PageUp, kCtrl, kUncoded},
        {"Ctrl+Page Down", NamedKey::PageDown, kCtrl, scan_code(scan::kCtrlPageDown)},
        {"Insert", NamedKey::Insert, kPlain, scan_code(scan::kInsert)},
        {"Ctrl+Insert has no code", NamedKey::Insert, kCtrl, kUncoded},
        {"Delete", NamedKey::Delete, kPlain, scan_code(scan::kDelete)},
        {"Alt+Home has no code", NamedKey::Home, kAlt, kUncoded},
        {"Ctrl+Alt+Left has no code", NamedKey::Left, kCtrlAlt, kUncoded},
        {"Super+Up has no code", NamedKey::Up, kSuper, kUncoded},
        {"Left with Caps Lock on", NamedKey::Left, kCapsLock, scan_code(scan::kLeft)},
        {"Ctrl+Up with Num Lock on", NamedKey::Up, kCtrl + kNumLock - 1, kUncoded},
        {"F1", function_key(1), kPlain, scan_code(scan::kF1)},
        {"F10", function_key(10), kPlain, scan_code(scan::kF10)},
        {"Shift+F1", function_key(1), kShift, scan_code(scan::kShiftF1)},
        {"Ctrl+F1", function_key(1), kCtrl, scan_code(scan::kCtrlF1)},
        {"Ctrl+Shift+F1 is Ctrl+F1", function_key(1), kCtrlShift, scan_code(scan::kCtrlF1)},
        {"Alt+F1", function_key(1), kAlt, scan_code(scan::kAltF1)},
        {"Alt+Shift+F1 is Alt+F1", function_key(1), kAltShift, scan_code(scan::kAltF1)},
        {"Ctrl+Alt+F10 is Alt+F10", function_key(10), kCtrlAlt, scan_code(scan::kAltF10)},
        {"F11", function_key(11), kPlain, scan_code(scan::kF11)},
        {"F12", function_key(12), kPlain, scan_code(scan::kF12)},
        {"Ctrl+F11 is the pause", function_key(11), kCtrl, kPause},
        {"Ctrl+F12 is the break", function_key(12), kCtrl, kBreak},
        {"Ctrl+Shift+F12 is the break", function_key(12), kCtrlShift, kBreak},
        {"Shift+F12 is the echo", function_key(12), kShift, kEcho},
        {"Shift+F11 has no code", function_key(11), kShift, kUncoded},
        {"Alt+F12 has no code", function_key(12), kAlt, kUncoded},
        {"Ctrl+Alt+F12 sets no request", function_key(12), kCtrlAlt, kUncoded},
        {"Super+F1 has no code", function_key(1), kSuper, kUncoded},
    };
    for (const auto& c : cases) {
        // The failure message would otherwise show only the two values, not which row they belong
        // to.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(named_key(c.key, c.modifier_parameter), c.expected);
    }
}

// Valid parameters run from 1 to 256, that is 1 plus any value of eight bits. Outside that range
// the result is empty rather than kUncoded.
TEST(PcKeys, ParametersThatAreNoModifiers) {
    // 0 and 257 lie just outside the two ends of the range; -1 and 1000 lie further out.
    for (int parameter : {0, -1, 257, 1000}) {
        SCOPED_TRACE(parameter);
        EXPECT_EQ(named_key(NamedKey::Up, parameter), std::nullopt);
    }
    // 256 is 1 + 255, the highest valid parameter, so the result has a value even though the key
    // has no code.
    EXPECT_EQ(named_key(NamedKey::Up, 256), kUncoded);  // every bit: meta among them
}

// Plain characters give their code page 437 code, so e acute is 130. Alt gives scan codes for
// letters of either case and for the digits 1 and 9, and it wins over Ctrl. Ctrl turns a letter
// into its place in the alphabet, so a is 1 and Z is 26, and the codes 27 to 31 follow from [, \,
// ], 6 and minus. Ctrl+2 and Ctrl+Space give a scan code instead of character 0.
TEST(PcKeys, CharactersWithModifiers) {
    // Designated initializers must follow the order in which the members are declared, so alt has
    // to stand before ctrl.
    const Modifiers none{}, alt{.alt = true}, ctrl{.ctrl = true}, shift{.shift = true};
    const Modifiers ctrl_alt{.alt = true, .ctrl = true};
    const struct {
        const char* what;
        char32_t c;
        Modifiers held;
        DecodedKey expected;
    } cases[] = {
        {"a", U'a', none, chr('a')},
        {"Shift+A", U'A', shift, chr('A')},
        {"e acute", U'\u00e9', none, chr(130)},
        {"a character without a code", U'\u4e2d', none, kUncoded},
        {"superscript two has code 253, which is dropped", U'\u00b2', none, kUncoded},
        {"Alt+q", U'q', alt, scan_code(scan::kAltQ)},
        {"Alt+P", U'P', alt, scan_code(scan::kAltP)},
        {"Alt+a", U'a', alt, scan_code(scan::kAltA)},
        {"Alt+l", U'l', alt, scan_code(scan::kAltL)},
        {"Alt+z", U'z', alt, scan_code(scan::kAltZ)},
        {"Alt+m", U'm', alt, scan_code(scan::kAltM)},
        {"Ctrl+Alt+a is Alt+a", U'a', ctrl_alt, scan_code(scan::kAltA)},
        {"Alt+1", U'1', alt, scan_code(scan::kAlt1)},
        {"Alt+9", U'9', alt, scan_code(scan::kAlt9)},
        {"Alt+0 has no code", U'0', alt, kUncoded},
        {"Alt+minus has no code", U'-', alt, kUncoded},
        {"Alt+e acute has no code", U'\u00e9', alt, kUncoded},
        {"Ctrl+a", U'a', ctrl, chr(1)},
        {"Ctrl+Z", U'Z', ctrl, chr(26)},
        {"Ctrl+[", U'[', ctrl, chr(27)},
        {"Ctrl+\\", U'\\', ctrl, chr(28)},
        {"Ctrl+]", U']', ctrl, chr(29)},
        {"Ctrl+6", U'6', ctrl, chr(30)},
        {"Ctrl+minus", U'-', ctrl, chr(31)},
        {"Ctrl+2", U'2', ctrl, scan_code(scan::kCtrl2)},
        {"Ctrl+Space", U' ', ctrl, scan_code(scan::kCtrl2)},
        {"Ctrl+comma has no code", U',', ctrl, kUncoded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(character_key(c.c, c.held), c.expected);
    }
}

}  // namespace
}  // namespace hemquiz::term
