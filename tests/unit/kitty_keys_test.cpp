// The kitty keyboard protocol's CSI u form, through the decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_test_support.h"

namespace hemquiz::term {
namespace {

using namespace test_keys;

// The kitty keyboard protocol (disambiguate flag): keys a legacy terminal cannot tell apart
// arrive as CSI code ; modifiers u, and the PC's own keys arrive at all.
TEST(KittyKeys, KittyKeyboardProtocol) {
    expect_keys({
        {"Esc", "\x1b[27u", kEscKey},
        {"Shift+Esc", "\x1b[27;2u", kEscKey},
        {"Alt+Esc", "\x1b[27;3u", kUncoded},
        {"Ctrl+Enter", "\x1b[13;5u", chr(10)},
        {"Shift+Enter", "\x1b[13;2u", chr(13)},
        {"Alt+Enter", "\x1b[13;3u", kUncoded},
        {"Ctrl+I", "\x1b[105;5u", chr(9)},
        {"Shift+Tab", "\x1b[9;2u", scan_code(scan::kShiftTab)},
        {"Ctrl+Tab", "\x1b[9;5u", kUncoded},
        {"Ctrl+Backspace", "\x1b[127;5u", chr(127)},
        {"Shift+Backspace", "\x1b[127;2u", chr(8)},
        {"Alt+Backspace", "\x1b[127;3u", kUncoded},
        {"Ctrl+[", "\x1b[91;5u", chr(27)},
        {"Ctrl+C", "\x1b[99;5u", chr(3)},
        {"Ctrl+Shift+C", "\x1b[99;6u", chr(3)},
        {"Ctrl+]", "\x1b[93;5u", chr(29)},
        {"Ctrl+2", "\x1b[50;5u", scan_code(scan::kCtrl2)},
        {"Ctrl+Space", "\x1b[32;5u", scan_code(scan::kCtrl2)},
        {"Ctrl+6", "\x1b[54;5u", chr(30)},
        {"Ctrl+minus", "\x1b[45;5u", chr(31)},
        {"Ctrl+comma", "\x1b[44;5u", kUncoded},
        {"Alt+a", "\x1b[97;3u", scan_code(scan::kAltA)},
        {"Alt+Shift+a", "\x1b[97;4u", scan_code(scan::kAltA)},
        {"Ctrl+Alt+a", "\x1b[97;7u", scan_code(scan::kAltA)},
        {"Alt+1", "\x1b[49;3u", scan_code(scan::kAlt1)},
        {"Alt+0", "\x1b[48;3u", kUncoded},
        {"Super+a", "\x1b[97;9u", kUncoded},
        {"Ctrl+a with Caps Lock on", "\x1b[97;69u", chr(1)},
        {"Ctrl+Up with Num Lock on", "\x1b[1;133A", kUncoded},
        {"Left with Caps Lock on", "\x1b[1;65D", scan_code(scan::kLeft)},
        {"Ctrl+e-acute", "\x1b[233;5u", kUncoded},
        {"Ctrl+Pause", "\x1b[57362;5u", kBreak},
        {"Pause", "\x1b[57362u", kPause},
        {"Alt+Pause", "\x1b[57362;3u", kUncoded},
        {"Ctrl+Scroll Lock", "\x1b[57359;5u", kBreak},
        {"Ctrl+Num Lock", "\x1b[57360;5u", kPause},
        {"Ctrl+Print Screen", "\x1b[57361;5u", kEcho},
        {"Print Screen", "\x1b[57361u", kUncoded},
        {"Menu", "\x1b[57363u", kUncoded},
        {"F13", "\x1b[57376u", kUncoded},
        {"keypad 7", "\x1b[57406u", chr('7')},
        {"keypad Enter", "\x1b[57414u", chr(13)},
        {"keypad plus", "\x1b[57413u", chr('+')},
        {"keypad Left", "\x1b[57417u", scan_code(scan::kLeft)},
        {"keypad Ctrl+End", "\x1b[57424;5u", scan_code(scan::kCtrlEnd)},
        {"keypad Delete", "\x1b[57426u", scan_code(scan::kDelete)},
        {"keypad 5", "\x1b[57427u", kUncoded},
        {"kitty F3", "\x1b[13~", scan_code(scan::kF1 + 2)},
        {"kitty Ctrl+F12", "\x1b[24;5~", kBreak},
    });
}

TEST(KittyKeys, SequencesThatAreNoKeyAreSwallowedWhole) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"kitty key with a sub-parameter", "\x1b[97;5:1u"},
        {"kitty left shift alone", "\x1b[57441;2u"},
        {"kitty caps lock alone", "\x1b[57358u"},
        {"kitty Ctrl+Alt+Scroll Lock sets no request", "\x1b[57359;7u"},
        {"kitty control code as a key", "\x1b[3u"},
    };
    for (const auto& c : cases) expect_swallowed(c.what, c.bytes);
}

// kitty sends F1 as CSI P once its keyboard protocol is on, which is what st sends for Delete
// without keypad-transmit: the terminal's answer to the protocol question tells which it is (the
// program switches the protocol on as the answer comes, whatever flags it names).
TEST(KittyKeys, CsiPIsF1OnceTheKeyboardProtocolIsOn) {
    KeyDecoder decoder;
    decoder.await_answers(0);
    decoder.feed("\x1b[P\x1b[?0u\x1b[?62;c\x1b[P\x1b[1;129P", 0);
    EXPECT_TRUE(decoder.kitty_keys());
    EXPECT_EQ(take_all(decoder), (Keys{scan_code(scan::kDelete),
                                       {Kind::KeyboardFlags, "0"},
                                       kAnswersEnd,
                                       scan_code(scan::kF1),
                                       scan_code(scan::kF1)}));
}

}  // namespace
}  // namespace hemquiz::term
