#include "term/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "term/cp437.h"

namespace hemquiz::term {

// Failures show key texts byte by byte ("\0" + scan codes would print as nothing).
void PrintTo(const DecodedKey& key, std::ostream* out) {
    constexpr const char* kKinds[] = {"Key",  "Break",       "Pause",
                                      "Echo", "CursorStyle", "DeviceAttributes"};
    *out << kKinds[int(key.kind)] << '{';
    for (char c : key.text) *out << ' ' << int(static_cast<unsigned char>(c));
    *out << " }";
}

namespace {

using Keys = std::vector<DecodedKey>;
using Kind = DecodedKey::Kind;

DecodedKey chr(unsigned char code) {
    return {Kind::Key, std::string(1, char(code))};
}
DecodedKey scan(unsigned char code) {
    return {Kind::Key, scan_key(code)};
}
const DecodedKey kBreak{Kind::Break, {}};
const DecodedKey kPause{Kind::Pause, {}};
const DecodedKey kEcho{Kind::Echo, scan_key(114)};
const DecodedKey kEscKey = chr(27);
const DecodedKey kUncoded{Kind::Key, {}};  // a key without a code
const DecodedKey kAnswersEnd{Kind::DeviceAttributes, {}};

// Scan codes of the keys without a character.
constexpr unsigned char kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                        kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;

Keys take_all(KeyDecoder& decoder) {
    Keys keys;
    while (decoder.has_key()) keys.push_back(decoder.take());
    return keys;
}

// All keys of the bytes, as if typed at once and then left alone.
Keys decode(std::string_view bytes, unsigned char erase_char = 0x7F) {
    KeyDecoder decoder(erase_char);
    decoder.feed(bytes, 0);
    decoder.tick(1000);
    return take_all(decoder);
}

// The same bytes, one read() per byte but all within the Esc timeout.
Keys decode_byte_by_byte(std::string_view bytes) {
    KeyDecoder decoder;
    for (char c : bytes) decoder.feed(std::string_view(&c, 1), 5);
    decoder.tick(1000);
    return take_all(decoder);
}

struct KeyCase {
    const char* source;  // the terminfo entry and capability, or what the row shows
    std::string bytes;
    DecodedKey key;
};

// Each row: its bytes give exactly its key, whole or split byte by byte, and swallow nothing
// that follows.
void expect_keys(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(decode(c.bytes), Keys{c.key});
        EXPECT_EQ(decode_byte_by_byte(c.bytes), Keys{c.key});
        EXPECT_EQ(decode(c.bytes + "x"), (Keys{c.key, chr('x')}));
    }
}

// Bytes copied from `infocmp -1 -x <entry>` (ncurses 6.4).
TEST(KeyDecoder, TerminfoKeys) {
    expect_keys({
        // xterm-256color: cursor and keypad keys in application mode (smkx).
        {"xterm-256color kcuu1", "\x1bOA", scan(kUp)},
        {"xterm-256color kcud1", "\x1bOB", scan(kDown)},
        {"xterm-256color kcuf1", "\x1bOC", scan(kRight)},
        {"xterm-256color kcub1", "\x1bOD", scan(kLeft)},
        {"xterm-256color khome", "\x1bOH", scan(kHome)},
        {"xterm-256color kend", "\x1bOF", scan(kEnd)},
        {"xterm-256color kich1", "\x1b[2~", scan(kIns)},
        {"xterm-256color kdch1", "\x1b[3~", scan(kDel)},
        {"xterm-256color kpp", "\x1b[5~", scan(kPgUp)},
        {"xterm-256color knp", "\x1b[6~", scan(kPgDn)},
        {"xterm-256color kf1", "\x1bOP", scan(59)},
        {"xterm-256color kf4", "\x1bOS", scan(62)},
        {"xterm-256color kf5", "\x1b[15~", scan(63)},
        {"xterm-256color kf10", "\x1b[21~", scan(68)},
        {"xterm-256color kf11", "\x1b[23~", scan(133)},
        {"xterm-256color kf12", "\x1b[24~", scan(134)},
        {"xterm-256color kf13 (Shift+F1)", "\x1b[1;2P", scan(84)},
        {"xterm-256color kf22 (Shift+F10)", "\x1b[21;2~", scan(93)},
        {"xterm-256color kf24 (Shift+F12)", "\x1b[24;2~", kEcho},
        {"xterm-256color kf25 (Ctrl+F1)", "\x1b[1;5P", scan(94)},
        {"xterm-256color kf34 (Ctrl+F10)", "\x1b[21;5~", scan(103)},
        {"xterm-256color kf35 (Ctrl+F11)", "\x1b[23;5~", kPause},
        {"xterm-256color kf36 (Ctrl+F12)", "\x1b[24;5~", kBreak},
        {"xterm-256color kf37 (Ctrl+Shift+F1)", "\x1b[1;6P", scan(94)},
        {"xterm-256color kf49 (Alt+F1)", "\x1b[1;3P", scan(104)},
        {"xterm-256color kf58 (Alt+F10)", "\x1b[21;3~", scan(113)},
        {"xterm-256color kf61 (Alt+Shift+F1)", "\x1b[1;4P", scan(104)},
        {"xterm-256color kLFT5", "\x1b[1;5D", scan(115)},
        {"xterm-256color kRIT5", "\x1b[1;5C", scan(116)},
        {"xterm-256color kEND5", "\x1b[1;5F", scan(117)},
        {"xterm-256color kNXT5", "\x1b[6;5~", scan(118)},
        {"xterm-256color kHOM5", "\x1b[1;5H", scan(119)},
        {"xterm-256color kLFT6 (Ctrl+Shift+Left)", "\x1b[1;6D", scan(115)},
        {"xterm-256color kUP", "\x1b[1;2A", scan(kUp)},
        {"xterm-256color kHOM", "\x1b[1;2H", scan(kHome)},
        {"xterm-256color kIC", "\x1b[2;2~", scan(kIns)},
        {"xterm-256color kDC", "\x1b[3;2~", scan(kDel)},
        {"xterm-256color kcbt", "\x1b[Z", scan(15)},
        {"xterm-256color kent", "\x1bOM", chr(13)},
        {"xterm-256color ka1", "\x1bOw", chr('7')},
        {"xterm-256color kbs", "\x7f", chr(8)},
        // tmux-256color and screen-256color: VT220 Home and End.
        {"tmux-256color khome", "\x1b[1~", scan(kHome)},
        {"tmux-256color kend", "\x1b[4~", scan(kEnd)},
        {"tmux-256color kDN", "\x1b[1;2B", scan(kDown)},
        {"tmux-256color kRIT5", "\x1b[1;5C", scan(116)},
        {"screen-256color kcuu1", "\x1bOA", scan(kUp)},
        {"screen-256color kf1", "\x1bOP", scan(59)},
        // linux: normal cursor keys, its own F1 to F5 and back tab.
        {"linux kcuu1", "\x1b[A", scan(kUp)},
        {"linux kcub1", "\x1b[D", scan(kLeft)},
        {"linux khome", "\x1b[1~", scan(kHome)},
        {"linux kend", "\x1b[4~", scan(kEnd)},
        {"linux kf1", "\x1b[[A", scan(59)},
        {"linux kf5", "\x1b[[E", scan(63)},
        {"linux kf6", "\x1b[17~", scan(64)},
        {"linux kcbt", "\x1b\t", scan(15)},
        // rxvt-unicode (and rxvt-unicode-256color): suffixes $ ^ @ and lower-case arrows.
        {"rxvt-unicode kcuu1", "\x1b[A", scan(kUp)},
        {"rxvt-unicode khome", "\x1b[7~", scan(kHome)},
        {"rxvt-unicode kend", "\x1b[8~", scan(kEnd)},
        {"rxvt-unicode kf1", "\x1b[11~", scan(59)},
        {"rxvt-unicode kf4", "\x1b[14~", scan(62)},
        {"rxvt-unicode kFND", "\x1b[1$", scan(kHome)},
        {"rxvt-unicode kIC", "\x1b[2$", scan(kIns)},
        {"rxvt-unicode kDC", "\x1b[3$", scan(kDel)},
        {"rxvt-unicode kUP", "\x1b[a", scan(kUp)},
        {"rxvt-unicode kLFT", "\x1b[d", scan(kLeft)},
        {"rxvt-unicode kLFT5", "\x1bOd", scan(115)},
        {"rxvt-unicode kRIT5", "\x1bOc", scan(116)},
        {"rxvt-unicode kEND5", "\x1b[8^", scan(117)},
        {"rxvt-unicode kNXT5", "\x1b[6^", scan(118)},
        {"rxvt-unicode kHOM5", "\x1b[7^", scan(119)},
        {"rxvt-unicode kEND6", "\x1b[8@", scan(117)},
        {"rxvt-unicode kent", "\x1bOM", chr(13)},
        // rxvt: the modified function keys.
        {"rxvt kf22 (Shift+F12)", "\x1b[24$", kEcho},
        {"rxvt kf23 (Ctrl+F1)", "\x1b[11^", scan(94)},
        {"rxvt kf33 (Ctrl+F11)", "\x1b[23^", kPause},
        {"rxvt kf34 (Ctrl+F12)", "\x1b[24^", kBreak},
        {"rxvt kf44 (Ctrl+Shift+F12)", "\x1b[24@", kBreak},
        {"rxvt kLFT6", "\x1bOD", scan(kLeft)},
        // st-256color: application cursor keys, VT220 Home and End, its own keypad corners.
        {"st-256color kcuu1", "\x1bOA", scan(kUp)},
        {"st-256color kcub1", "\x1bOD", scan(kLeft)},
        {"st-256color khome", "\x1b[1~", scan(kHome)},
        {"st-256color kend", "\x1b[4~", scan(kEnd)},
        {"st-256color kich1", "\x1b[2~", scan(kIns)},
        {"st-256color kdch1", "\x1b[3~", scan(kDel)},
        {"st-256color ked (Ctrl+End)", "\x1b[1;5F", scan(117)},
        {"st-256color kel (Shift+End)", "\x1b[1;2F", scan(kEnd)},
        {"st-256color kLFT5", "\x1b[1;5D", scan(115)},
        {"st-256color kRIT5", "\x1b[1;5C", scan(116)},
        {"st-256color kf1", "\x1bOP", scan(59)},
        {"st-256color kf35 (Ctrl+F11)", "\x1b[23;5~", kPause},
        {"st-256color kf36 (Ctrl+F12)", "\x1b[24;5~", kBreak},
        {"st-256color kf24 (Shift+F12)", "\x1b[24;2~", kEcho},
        {"st-256color kb2", "\x1bOu", chr('5')},
        {"st-256color kbs", "\x7f", chr(8)},
        // alacritty: application cursor keys and Home/End, keypad Enter in application mode.
        {"alacritty kcuu1", "\x1bOA", scan(kUp)},
        {"alacritty kcuf1", "\x1bOC", scan(kRight)},
        {"alacritty khome", "\x1bOH", scan(kHome)},
        {"alacritty kend", "\x1bOF", scan(kEnd)},
        {"alacritty kent", "\x1bOM", chr(13)},
        {"alacritty kich1", "\x1b[2~", scan(kIns)},
        {"alacritty kdch1", "\x1b[3~", scan(kDel)},
        {"alacritty kEND5", "\x1b[1;5F", scan(117)},
        {"alacritty kHOM5", "\x1b[1;5H", scan(119)},
        {"alacritty kLFT5", "\x1b[1;5D", scan(115)},
        {"alacritty kcbt", "\x1b[Z", scan(15)},
        {"alacritty kf36 (Ctrl+F12)", "\x1b[24;5~", kBreak},
        // xterm-kitty: the same forms, and F3 with modifiers in its letter form.
        {"xterm-kitty kcuu1", "\x1bOA", scan(kUp)},
        {"xterm-kitty kcud1", "\x1bOB", scan(kDown)},
        {"xterm-kitty khome", "\x1bOH", scan(kHome)},
        {"xterm-kitty kend", "\x1bOF", scan(kEnd)},
        {"xterm-kitty kich1", "\x1b[2~", scan(kIns)},
        {"xterm-kitty kdch1", "\x1b[3~", scan(kDel)},
        {"xterm-kitty kf3", "\x1bOR", scan(61)},
        {"xterm-kitty kf15 (Shift+F3)", "\x1b[1;2R", scan(86)},
        {"xterm-kitty kf35 (Ctrl+F11)", "\x1b[23;5~", kPause},
        {"xterm-kitty kf24 (Shift+F12)", "\x1b[24;2~", kEcho},
        {"xterm-kitty kEND5", "\x1b[1;5F", scan(117)},
        {"xterm-kitty kRIT5", "\x1b[1;5C", scan(116)},
        {"xterm-kitty kbeg (keypad 5)", "\x1bOE", kUncoded},
        {"xterm-kitty kBEG (Shift+keypad 5)", "\x1b[1;2E", kUncoded},
        // The normal cursor form of the same terminals (keypad-transmit off).
        {"st-256color normal Up", "\x1b[A", scan(kUp)},
        {"st-256color normal Home", "\x1b[H", scan(kHome)},
        {"alacritty normal End", "\x1b[F", scan(kEnd)},
        {"xterm-kitty normal Left", "\x1b[D", scan(kLeft)},
        // vt220: Backspace is ^H.
        {"vt220 kcuu1", "\x1b[A", scan(kUp)},
        {"vt220 kf1", "\x1bOP", scan(59)},
        {"vt220 kich1", "\x1b[2~", scan(kIns)},
        {"vt220 kbs", "\x08", chr(8)},
    });
}

TEST(KeyDecoder, CharactersAndOtherForms) {
    expect_keys({
        {"printable", "a", chr('a')},
        {"printable", "~", chr('~')},
        {"Enter", "\r", chr(13)},
        {"Tab", "\t", chr(9)},
        {"Ctrl+A", "\x01", chr(1)},
        {"Ctrl+Z", "\x1a", chr(26)},
        {"Ctrl+\\", "\x1c", chr(28)},
        {"Ctrl+_", "\x1f", chr(31)},
        {"Ctrl+Space", std::string(1, '\0'), scan(3)},
        {"Alt+q", "\x1bq", scan(16)},
        {"Alt+P", "\x1bP", scan(25)},
        {"Alt+a",
         "\x1b"
         "a",
         scan(30)},
        {"Alt+L", "\x1bL", scan(38)},
        {"Alt+z", "\x1bz", scan(44)},
        {"Alt+m", "\x1bm", scan(50)},
        {"Alt+1", "\x1b\x31", scan(120)},
        {"Alt+9", "\x1b\x39", scan(128)},
        {"xterm normal mode Home", "\x1b[H", scan(kHome)},
        {"xterm normal mode End", "\x1b[F", scan(kEnd)},
        {"xterm normal mode Ctrl+Home", "\x1b[1;5H", scan(119)},
        {"old xterm Ctrl+F1", "\x1bO5P", scan(94)},
        {"old xterm Shift+F2", "\x1bO2Q", scan(85)},
        {"old xterm Shift+Up", "\x1bO2A", scan(kUp)},
        {"F9 with Ctrl", "\x1b[20;5~", scan(102)},
        {"F5 with Alt", "\x1b[15;3~", scan(108)},
        {"PgDn with Shift", "\x1b[6;2~", scan(kPgDn)},
        {"Shift+Ctrl+F12", "\x1b[24;6~", kBreak},
        {"keypad 0", "\x1bOp", chr('0')},
        {"keypad minus", "\x1bOm", chr('-')},
    });
}

// A key that has no code is still a key (it ends a pause); bytes that are no key at all are not.
TEST(KeyDecoder, KeysWithoutACodeAreOneKeyWithoutText) {
    expect_keys({
        {"Alt+0", "\x1b\x30", kUncoded},
        {"Alt+minus", "\x1b-", kUncoded},
        {"Alt+equals", "\x1b=", kUncoded},
        {"Alt+comma", "\x1b,", kUncoded},
        {"Alt+Space", "\x1b ", kUncoded},
        {"Alt+Backspace", "\x1b\x7f", kUncoded},
        {"Alt+Ctrl+H", "\x1b\x08", kUncoded},
        {"Alt+Ctrl+A", "\x1b\x01", kUncoded},
        {"Alt+Ctrl+Space", std::string("\x1b\0", 2), kUncoded},
        {"Alt+e-acute", "\x1b\xc3\xa9", kUncoded},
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

TEST(KeyDecoder, SequencesThatAreNoKeyAreSwallowedWhole) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"linux kf13", "\x1b[25~"},
        {"unknown number", "\x1b[99~"},
        {"three parameters", "\x1b[1;2;3A"},
        {"parameter not 1", "\x1b[2;5A"},
        {"intermediate byte", "\x1b[1 q"},
        {"bracketed paste start", "\x1b[200~"},
        {"sub-parameter", "\x1b[1:5A"},
        {"linux form out of range", "\x1b[[Z"},
        {"modified keypad key", "\x1bO5M"},
        {"kitty flags answer", "\x1b[?1u"},
        {"kitty key with a sub-parameter", "\x1b[97;5:1u"},
        {"kitty left shift alone", "\x1b[57441;2u"},
        {"kitty caps lock alone", "\x1b[57358u"},
        {"kitty Ctrl+Alt+Scroll Lock sets no request", "\x1b[57359;7u"},
        {"kitty control code as a key", "\x1b[3u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.bytes), Keys{});
        EXPECT_EQ(decode_byte_by_byte(c.bytes), Keys{});
        EXPECT_EQ(decode(c.bytes + "x"), Keys{chr('x')});
    }
}

// Esc right before another key is that key with Alt, and Alt with Esc has no code: Esc Esc is
// one key, so it neither passes two pauses nor clears an entry.
TEST(KeyDecoder, EscEscIsAltWithEsc) {
    expect_keys({
        {"Alt+Esc", "\x1b\x1b", kUncoded},
        {"Alt+Up", "\x1b\x1b[A", kUncoded},
        {"Alt+F1 as Esc and F1", "\x1b\x1bOP", scan(104)},
        {"Alt+F5 as Esc and F5", "\x1b\x1b[15~", scan(108)},
        {"Alt+Ctrl+F12 sets no request", "\x1b\x1b[24;5~", kUncoded},
        {"Alt+Delete (st)", "\x1b\x1b[P", kUncoded},
        {"Alt+keypad Enter", "\x1b\x1bOM", kUncoded},
    });
    EXPECT_EQ(decode("\x1b\x1b"
                     "a"),
              (Keys{kUncoded, chr('a')}));
    // Two Esc keys typed apart stay two Esc keys.
    KeyDecoder decoder;
    decoder.feed("\x1b", 0);
    decoder.tick(KeyDecoder::kEscTimeoutMs);
    decoder.feed("\x1b", 100);
    decoder.tick(100 + KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(take_all(decoder), (Keys{kEscKey, kEscKey}));
}

// st sends its terminal's editing commands for these keys while keypad-transmit mode is off.
TEST(KeyDecoder, StEditingKeysWithoutKeypadTransmit) {
    expect_keys({
        {"st Delete", "\x1b[P", scan(kDel)},
        {"st Insert", "\x1b[4h", scan(kIns)},
        {"st Shift+Insert", "\x1b[4l", scan(kIns)},
        {"st Ctrl+End", "\x1b[J", scan(117)},
        {"st Shift+End", "\x1b[K", scan(kEnd)},
        {"st Shift+Home", "\x1b[2J", scan(kHome)},
        {"st Shift+Delete", "\x1b[2K", scan(kDel)},
        {"st Ctrl+Delete", "\x1b[M", kUncoded},
        {"st Ctrl+Insert", "\x1b[L", kUncoded},
    });
}

// The kitty keyboard protocol (disambiguate flag): keys a legacy terminal cannot tell apart
// arrive as CSI code ; modifiers u, and the PC's own keys arrive at all.
TEST(KeyDecoder, KittyKeyboardProtocol) {
    expect_keys({
        {"Esc", "\x1b[27u", kEscKey},
        {"Shift+Esc", "\x1b[27;2u", kEscKey},
        {"Alt+Esc", "\x1b[27;3u", kUncoded},
        {"Ctrl+Enter", "\x1b[13;5u", chr(10)},
        {"Shift+Enter", "\x1b[13;2u", chr(13)},
        {"Alt+Enter", "\x1b[13;3u", kUncoded},
        {"Ctrl+I", "\x1b[105;5u", chr(9)},
        {"Shift+Tab", "\x1b[9;2u", scan(15)},
        {"Ctrl+Tab", "\x1b[9;5u", kUncoded},
        {"Ctrl+Backspace", "\x1b[127;5u", chr(127)},
        {"Shift+Backspace", "\x1b[127;2u", chr(8)},
        {"Alt+Backspace", "\x1b[127;3u", kUncoded},
        {"Ctrl+[", "\x1b[91;5u", chr(27)},
        {"Ctrl+C", "\x1b[99;5u", chr(3)},
        {"Ctrl+Shift+C", "\x1b[99;6u", chr(3)},
        {"Ctrl+]", "\x1b[93;5u", chr(29)},
        {"Ctrl+2", "\x1b[50;5u", scan(3)},
        {"Ctrl+Space", "\x1b[32;5u", scan(3)},
        {"Ctrl+6", "\x1b[54;5u", chr(30)},
        {"Ctrl+minus", "\x1b[45;5u", chr(31)},
        {"Ctrl+comma", "\x1b[44;5u", kUncoded},
        {"Alt+a", "\x1b[97;3u", scan(30)},
        {"Alt+Shift+a", "\x1b[97;4u", scan(30)},
        {"Ctrl+Alt+a", "\x1b[97;7u", scan(30)},
        {"Alt+1", "\x1b[49;3u", scan(120)},
        {"Alt+0", "\x1b[48;3u", kUncoded},
        {"Super+a", "\x1b[97;9u", kUncoded},
        {"Ctrl+a with Caps Lock on", "\x1b[97;69u", chr(1)},
        {"Ctrl+Up with Num Lock on", "\x1b[1;133A", kUncoded},
        {"Left with Caps Lock on", "\x1b[1;65D", scan(kLeft)},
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
        {"keypad Left", "\x1b[57417u", scan(kLeft)},
        {"keypad Ctrl+End", "\x1b[57424;5u", scan(117)},
        {"keypad Delete", "\x1b[57426u", scan(kDel)},
        {"keypad 5", "\x1b[57427u", kUncoded},
        {"kitty F3", "\x1b[13~", scan(61)},
        {"kitty Ctrl+F12", "\x1b[24;5~", kBreak},
    });
}

// The answers to the cursor style and device attributes questions are taken out of the keys.
TEST(KeyDecoder, TerminalAnswersAreTakenOutOfTheKeys) {
    const DecodedKey steady_block{Kind::CursorStyle, "2"};
    const struct {
        const char* what;
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"xterm: style, then attributes with typed keys around",
         "a\x1bP1$r2 q\x1b\\b\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cc",
         {chr('a'), steady_block, chr('b'), kAnswersEnd, chr('c')}},
        {"two-digit style", "\x1bP1$r14 q\x1b\\", {{Kind::CursorStyle, "14"}}},
        {"style not known", "\x1bP0$r\x1b\\\x1b[?6c", {kAnswersEnd}},
        {"an answer to something else", "\x1bP1$r0m\x1b\\", {}},
        {"urxvt: attributes alone", "\x1b[?1;2c", {kAnswersEnd}},
        {"string cut off by a key", "\x1bP1$r2\x1b[A", {scan(kUp)}},
        {"an overlong attributes answer",
         "\x1b[?" + std::string(60, '1') + "cx",
         {kAnswersEnd, chr('x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool byte_by_byte : {false, true}) {
            KeyDecoder decoder;
            decoder.await_answers();
            if (byte_by_byte) {
                for (char b : c.bytes) decoder.feed(std::string_view(&b, 1), 5);
            } else {
                decoder.feed(c.bytes, 0);
            }
            decoder.tick(1000);
            EXPECT_EQ(take_all(decoder), c.keys);
        }
    }
}

// kitty sends F1 as CSI P once its keyboard protocol is on, which is what st sends for Delete
// without keypad-transmit: the terminal's answer to the protocol question tells which it is.
TEST(KeyDecoder, CsiPIsF1OnceTheKeyboardProtocolIsOn) {
    KeyDecoder decoder;
    decoder.await_answers();
    decoder.feed("\x1b[P\x1b[?1u\x1b[?62;c\x1b[P\x1b[1;129P", 0);
    EXPECT_TRUE(decoder.kitty_keys());
    EXPECT_EQ(take_all(decoder), (Keys{scan(kDel), kAnswersEnd, scan(59), scan(59)}));
    decoder.feed("\x1b[?0u\x1b[P", 10);  // protocol off again
    EXPECT_FALSE(decoder.kitty_keys());
    EXPECT_EQ(take_all(decoder), Keys{scan(kDel)});
}

TEST(KeyDecoder, EscPIsAltShiftPExceptWhileAnswersAreAwaited) {
    KeyDecoder decoder;
    decoder.await_answers();
    decoder.feed("\x1b[?6c", 0);
    EXPECT_FALSE(decoder.awaiting_answers());
    decoder.feed("\x1bP1", 10);
    decoder.tick(1000);
    EXPECT_EQ(take_all(decoder), (Keys{kAnswersEnd, scan(25), chr('1')}));

    decoder.await_answers();
    decoder.feed("\x1bP", 2000);  // Alt+Shift+P typed while the answers are awaited
    decoder.tick(3000);
    EXPECT_EQ(take_all(decoder), Keys{scan(25)});
}

TEST(KeyDecoder, CutOffSequenceDropsItsBytesAndTheCutterStartsAnew) {
    EXPECT_EQ(decode("\x1b[1;\r"), Keys{chr(13)});
    EXPECT_EQ(decode("\x1b[1;\x1b[A"), Keys{scan(kUp)});
    EXPECT_EQ(decode("\x1b[[\x1bOB"), Keys{scan(kDown)});
    // Esc O then a control byte was Alt+Shift+O.
    EXPECT_EQ(decode("\x1bO\r"), (Keys{scan(24), chr(13)}));
}

TEST(KeyDecoder, OverlongSequenceIsSwallowedAndNeverHeld) {
    const std::string overlong = "\x1b[" + std::string(1000, '1') + "A";
    EXPECT_EQ(decode(overlong + "x"), Keys{chr('x')});
    EXPECT_EQ(decode_byte_by_byte(overlong + "x"), Keys{chr('x')});
    // 32 bytes in all is still a sequence; one more and it is dropped.
    const std::string zeros(26, '0');  // Esc [ zeros 1;5C: 32 bytes
    EXPECT_EQ(decode("\x1b[" + zeros + "1;5C"), Keys{scan(116)});
    EXPECT_EQ(decode("\x1b[0" + zeros + "1;5Cx"), Keys{chr('x')});

    // The swallowing ends with the timeout too: a later key is a key.
    KeyDecoder decoder;
    decoder.feed("\x1b[" + std::string(100, '1'), 0);
    decoder.tick(KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(decoder.deadline(), std::nullopt);
    decoder.feed("A", 100);
    EXPECT_EQ(take_all(decoder), Keys{chr('A')});
}

TEST(KeyDecoder, LoneEscIsDecidedByTheTimer) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.deadline(), std::nullopt);
    decoder.feed("\x1b", 100);
    EXPECT_EQ(decoder.deadline(), 100 + KeyDecoder::kEscTimeoutMs);
    decoder.tick(100 + KeyDecoder::kEscTimeoutMs - 1);
    EXPECT_FALSE(decoder.has_key());
    decoder.tick(100 + KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(take_all(decoder), Keys{kEscKey});
    EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoder, SequenceSplitAcrossFeedsWithinTheTimeoutIsOneKey) {
    KeyDecoder decoder;
    decoder.feed("\x1b", 0);
    decoder.tick(20);
    decoder.feed("[1;", 25);
    decoder.tick(50);  // within the timeout of the last byte
    decoder.feed("5D", 52);
    EXPECT_EQ(take_all(decoder), Keys{scan(115)});

    decoder.feed("\x1b", 200);
    decoder.feed("k", 210);
    EXPECT_EQ(take_all(decoder), Keys{scan(37)});  // Alt+K
}

TEST(KeyDecoder, TimeoutEndsWhatIsPending) {
    struct {
        const char* what;
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"Esc [ 1 ; cut off", "\x1b[1;", {}},
        {"Esc [ cut off", "\x1b[", {}},
        {"Esc O alone is Alt+Shift+O", "\x1bO", {scan(24)}},
        {"Esc O 5 cut off", "\x1bO5", {}},
        {"Esc Esc is Alt+Esc", "\x1b\x1b", {kUncoded}},
        {"Esc Esc [ cut off", "\x1b\x1b[", {kUncoded}},
        {"Esc Esc O", "\x1b\x1bO", {kUncoded}},
        {"Esc P alone is Alt+Shift+P", "\x1bP", {scan(25)}},
        {"half a character", "\xc3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyDecoder decoder;
        decoder.feed(c.bytes, 0);
        decoder.tick(KeyDecoder::kEscTimeoutMs);
        EXPECT_EQ(take_all(decoder), c.keys);
        EXPECT_EQ(decoder.deadline(), std::nullopt);
    }
}

TEST(KeyDecoder, BytesReadLateStillCompleteTheirSequence) {
    // The program read the rest of the arrow late, past the Esc's deadline, but no wait found
    // the terminal silent in between (no tick): it is still the arrow.
    KeyDecoder decoder;
    decoder.feed("\x1b", 0);
    decoder.feed("[A", 100);
    EXPECT_EQ(take_all(decoder), Keys{scan(kUp)});
    // Once a wait has found nothing until the deadline, the Esc stands alone.
    decoder.feed("\x1b", 200);
    decoder.tick(200 + KeyDecoder::kEscTimeoutMs);
    decoder.feed("[A", 300);
    EXPECT_EQ(take_all(decoder), (Keys{kEscKey, chr('['), chr('A')}));
}

TEST(KeyDecoder, Utf8CharactersBecomeTheirCodePageCodes) {
    expect_keys({
        {"e acute", "\xc3\xa9", chr(130)},
        {"pound", "\xc2\xa3", chr(156)},
        {"light shade", "\xe2\x96\x91", chr(176)},
        {"smiling face", "\xe2\x98\xba", chr(1)},
        {"house", "\xe2\x8c\x82", chr(127)},
        {"no-break space", "\xc2\xa0", chr(255)},
    });
    // Every code but 253 comes back as itself from its own symbol.
    for (int code = 1; code < 256; ++code) {
        if (code == 253) continue;
        EXPECT_EQ(decode(cp437_utf8(static_cast<unsigned char>(code))),
                  Keys{chr(static_cast<unsigned char>(code))})
            << "code " << code;
    }
}

// A character without a code page 437 code, or bytes that are no character, count as one key
// without a code each: such a key ends a pause and never reaches poll_key.
TEST(KeyDecoder, Utf8WithoutACodeIsAKeyWithoutText) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"superscript two (code 253)", "\xc2\xb2"},
        {"CJK ideograph", "\xe4\xb8\xad"},
        {"four-byte emoji", "\xf0\x9f\x98\x80"},
        {"C1 control", "\xc2\x9b"},
        {"stray continuation", "\x80"},
        {"byte never in UTF-8", "\xff"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Keys keys = decode(c.bytes + "x");
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.back(), chr('x'));
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) EXPECT_EQ(keys[i], kUncoded);
    }
    // A lead byte cut off by another character: only the lead is lost.
    EXPECT_EQ(decode("\xc3"
                     "A"),
              (Keys{kUncoded, chr('A')}));
    EXPECT_EQ(decode("\xe2\x96\x1b[B"), (Keys{kUncoded, scan(kDown)}));
}

// Another character set than UTF-8: its bytes are decoded to code page 437 codes.
TEST(KeyDecoder, CharactersInTheLocalesCharacterSet) {
    KeyDecoder latin1(0x7F, Charset::named("ISO-8859-1"));
    latin1.feed("\xe9\x1b\xe9", 0);  // e acute, then Alt with it
    latin1.tick(1000);
    EXPECT_EQ(take_all(latin1), (Keys{chr(130), kUncoded}));
}

// The C locale with a UTF-8 terminal ("su -", cron, containers): UTF-8 where the bytes form it,
// Latin-1 for the bytes that do not, also for a byte that only the timer ends.
TEST(KeyDecoder, CLocaleTakesUtf8AndLatin1) {
    const struct {
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"Jos\xc3\xa9 N\xc3\xba\xc3\xb1"
         "ez",
         {chr('J'), chr('o'), chr('s'), chr(0x82), chr(' '), chr('N'), chr(0xA3), chr(0xA4),
          chr('e'), chr('z')}},
        {"Ren\xe9"
         "e",
         {chr('R'), chr('e'), chr('n'), chr(0x82), chr('e')}},
        {"Ren\xe9", {chr('R'), chr('e'), chr('n'), chr(0x82)}},
        // Latin-1: e acute, then a copyright sign, which has no code.
        {"\xe9\xa9", {chr(0x82), kUncoded}},
    };
    for (const auto& c : cases) {
        KeyDecoder decoder(0x7F, Charset::named("ANSI_X3.4-1968"));
        decoder.feed(c.bytes, 0);
        decoder.tick(1000);
        EXPECT_EQ(take_all(decoder), c.keys) << c.bytes;
    }
}

TEST(KeyDecoder, EraseCharacterAndBackspace) {
    const struct {
        unsigned char erase_char;
        std::string bytes;
        DecodedKey key;
    } cases[] = {
        {0x7F, "\x7f", chr(8)},
        {0x7F, "\x08", chr(8)},
        {0x08, "\x7f", chr(127)},
        {0x08, "\x08", chr(8)},
        {0x15, "\x15", chr(8)},
        {0x00, std::string(1, '\0'), scan(3)},  // no erase character: NUL stays Ctrl+Space
        {0x1B, "\x1b[A", scan(kUp)},            // Esc is never the erase character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.erase_char));
        EXPECT_EQ(decode(c.bytes, c.erase_char), Keys{c.key});
    }
}

TEST(KeyDecoder, KeyRequestsCarryNoTextExceptTheEcho) {
    const Keys keys = decode("\x1b[24;5~\x1b[23;5~\x1b[24;2~");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (DecodedKey{Kind::Break, ""}));
    EXPECT_EQ(keys[1], (DecodedKey{Kind::Pause, ""}));
    EXPECT_EQ(keys[2], (DecodedKey{Kind::Echo, std::string("\0\x72", 2)}));  // Ctrl+Print Screen
}

}  // namespace
}  // namespace hemquiz::term
