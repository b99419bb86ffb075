#include "term/key_decoder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "term/cp437.h"

namespace hemquiz::term {
namespace {

constexpr unsigned char kEsc = 0x1B;

// ---- Key texts -----------------------------------------------------------------------------

DecodedKey char_key(unsigned char code) {
    return {DecodedKey::Kind::Key, std::string(1, char(code))};
}
DecodedKey scan_code_key(unsigned char code) {
    return {DecodedKey::Kind::Key, scan_key(code)};
}
// A key that has no code: dropped by poll_key, but still a key that ends a pause.
DecodedKey uncoded_key() {
    return {DecodedKey::Kind::Key, {}};
}
DecodedKey request(DecodedKey::Kind kind) {
    return {kind, {}};
}

constexpr unsigned char kBackspace = 8;
constexpr unsigned char kScanCtrl2 = 3;
constexpr unsigned char kScanShiftTab = 15;
constexpr unsigned char kScanCtrlPrintScreen = 114;
constexpr unsigned char kDelete = 0x7F;

// The keys that have no character, as the terminal names them.
enum class NamedKey { Up, Down, Right, Left, Home, End, PageUp, PageDown, Insert, Delete, F1 };
// F2 to F12 follow F1: NamedKey(int(NamedKey::F1) + n - 1) is Fn.
constexpr NamedKey function_key(int number) {
    return NamedKey(int(NamedKey::F1) + number - 1);
}

struct NavigationCodes {
    unsigned char plain;
    unsigned char ctrl;  // 0: Ctrl with this key has no code and is dropped
};
// Indexed by NamedKey, Up to Delete.
constexpr std::array<NavigationCodes, 10> kNavigationCodes{{
    {72, 0},    // Up
    {80, 0},    // Down
    {77, 116},  // Right
    {75, 115},  // Left
    {71, 119},  // Home
    {79, 117},  // End
    {73, 0},    // Page Up (Ctrl+Page Up is dropped)
    {81, 118},  // Page Down
    {82, 0},    // Insert
    {83, 0},    // Delete
}};

// The modifier parameter of xterm and of the kitty keyboard protocol: 1 plus the sum of the bits
// shift 1, alt 2, ctrl 4, then super, hyper and meta (8, 16, 32), which a PC keyboard does not
// have, and the lock states caps lock and num lock (64, 128), which change no key's code.
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool other = false;  // super, hyper or meta: no PC key
};
constexpr int kShiftModifier = 2;
constexpr int kAltModifier = 3;
constexpr int kCtrlModifier = 5;
constexpr int kCtrlShiftModifier = 6;
constexpr int kModifierBits = 0xFF;
constexpr int kLockBits = 64 | 128;

std::optional<Modifiers> modifiers_of(int parameter) {
    if (parameter < 1 || parameter - 1 > kModifierBits) return std::nullopt;
    const int bits = (parameter - 1) & ~kLockBits;
    return Modifiers{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & ~7) != 0};
}

// The parameter with Alt added: the key came after an Esc of its own.
int with_alt(int modifier_parameter) {
    return ((modifier_parameter - 1) | 2) + 1;
}

DecodedKey navigation_key(NamedKey key, Modifiers held) {
    // Shift changes nothing here: a PC gives the plain key's code.
    const NavigationCodes& codes = kNavigationCodes[std::size_t(key)];
    if (held.alt) return uncoded_key();
    if (held.ctrl) {
        if (codes.ctrl == 0) return uncoded_key();
        return scan_code_key(codes.ctrl);
    }
    return scan_code_key(codes.plain);
}

// F11 and F12 carry the three key requests; their other combinations have no code.
DecodedKey f11_f12_key(int number, Modifiers held) {
    if (held.alt) return uncoded_key();
    if (number == 11) {
        if (held.ctrl) return request(DecodedKey::Kind::Pause);
        if (held.shift) return uncoded_key();
        return scan_code_key(133);
    }
    if (held.ctrl) return request(DecodedKey::Kind::Break);
    if (held.shift) return DecodedKey{DecodedKey::Kind::Echo, scan_key(kScanCtrlPrintScreen)};
    return scan_code_key(134);
}

// As on a PC, Alt wins over Ctrl and Ctrl over Shift when more than one is held.
std::optional<DecodedKey> named_key(NamedKey key, int modifier_parameter) {
    const std::optional<Modifiers> held = modifiers_of(modifier_parameter);
    if (!held) return std::nullopt;
    if (held->other) return uncoded_key();
    if (key < NamedKey::F1) return navigation_key(key, *held);
    const int number = int(key) - int(NamedKey::F1) + 1;
    if (number > 10) return f11_f12_key(number, *held);
    const int index = number - 1;
    if (held->alt) return scan_code_key(104 + index);
    if (held->ctrl) return scan_code_key(94 + index);
    if (held->shift) return scan_code_key(84 + index);
    return scan_code_key(59 + index);
}

// ---- Alt with a character: Esc and the character ---------------------------------------------

constexpr std::array<unsigned char, 26> make_letter_scan_codes() {
    // The three letter rows of the keyboard and the scan code of each row's first key.
    constexpr std::pair<std::string_view, unsigned char> kRows[] = {
        {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
    std::array<unsigned char, 26> codes{};
    for (const auto& [letters, first_code] : kRows) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            codes[std::size_t(letters[i] - 'a')] = static_cast<unsigned char>(first_code + i);
        }
    }
    return codes;
}
constexpr std::array<unsigned char, 26> kLetterScanCodes = make_letter_scan_codes();

// Alt with a letter or with 1 to 9 has a code; Alt with anything else has none.
DecodedKey alt_key(char32_t c) {
    if (c >= 'a' && c <= 'z') return scan_code_key(kLetterScanCodes[c - 'a']);
    if (c >= 'A' && c <= 'Z') return scan_code_key(kLetterScanCodes[c - 'A']);
    if (c >= '1' && c <= '9') return scan_code_key(static_cast<unsigned char>(120 + (c - '1')));
    return uncoded_key();
}

// ---- Control sequences ---------------------------------------------------------------------

bool is_parameter_byte(unsigned char c) {
    return c >= 0x30 && c <= 0x3F;
}
bool is_intermediate_byte(unsigned char c) {
    return c >= 0x20 && c <= 0x2F;
}
// rxvt ends its Shift forms with '$', which is an intermediate byte anywhere else.
bool is_final_byte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || c == '$';
}

struct ControlSequence {
    char introducer;  // '[' for CSI, 'O' for SS3
    std::string_view parameters;
    std::string_view intermediates;
    char final_byte;
};

struct Parameters {
    int count = 0;
    std::array<int, 2> values{};  // -1: left out
};

// Numbers separated by ';', leading zeros allowed. More than two, a number beyond the last code
// point, a private marker or a sub-parameter: no key of ours.
std::optional<Parameters> parse_parameters(std::string_view text) {
    constexpr int kTooLarge = 0x110000;
    Parameters out;
    if (text.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view field = text.substr(start, end - start);
        if (out.count == 2) return std::nullopt;
        int value = field.empty() ? -1 : 0;
        for (char c : field) {
            if (c < '0' || c > '9') return std::nullopt;
            value = std::min(value * 10 + (c - '0'), kTooLarge);
        }
        if (value == kTooLarge) return std::nullopt;
        out.values[std::size_t(out.count++)] = value;
        if (end == text.size()) return out;
        start = end + 1;
    }
}

// The modifier of the forms ending in a letter: CSI A, CSI 1;5A, SS3 A, SS3 5A (old xterm).
std::optional<int> letter_form_modifier(char introducer, const Parameters& p) {
    const auto or_one = [](int value) { return value < 0 ? 1 : value; };
    if (p.count == 0) return 1;
    const bool first_is_one = p.values[0] == -1 || p.values[0] == 1;
    if (p.count == 1) {
        if (introducer == 'O') return or_one(p.values[0]);
        if (first_is_one) return 1;
        return std::nullopt;
    }
    if (!first_is_one) return std::nullopt;
    return or_one(p.values[1]);
}

std::optional<NamedKey> letter_form_key(char final_byte) {
    switch (final_byte) {
        case 'A':
            return NamedKey::Up;
        case 'B':
            return NamedKey::Down;
        case 'C':
            return NamedKey::Right;
        case 'D':
            return NamedKey::Left;
        case 'H':
            return NamedKey::Home;
        case 'F':
            return NamedKey::End;
        case 'P':
            return function_key(1);
        case 'Q':
            return function_key(2);
        case 'R':
            return function_key(3);
        case 'S':
            return function_key(4);
        default:
            return std::nullopt;
    }
}

// The number n of CSI n ~ (and of rxvt's CSI n $, n ^, n @).
std::optional<NamedKey> tilde_form_key(int number) {
    struct Entry {
        int number;
        NamedKey key;
    };
    // 1/7 and 4/8 are Home and End of the VT220 and of rxvt; 11-14 are F1-F4 of VT220 and rxvt.
    constexpr Entry kTildeKeys[] = {
        {1, NamedKey::Home},    {2, NamedKey::Insert},  {3, NamedKey::Delete},
        {4, NamedKey::End},     {5, NamedKey::PageUp},  {6, NamedKey::PageDown},
        {7, NamedKey::Home},    {8, NamedKey::End},     {11, function_key(1)},
        {12, function_key(2)},  {13, function_key(3)},  {14, function_key(4)},
        {15, function_key(5)},  {17, function_key(6)},  {18, function_key(7)},
        {19, function_key(8)},  {20, function_key(9)},  {21, function_key(10)},
        {23, function_key(11)}, {24, function_key(12)},
    };
    for (const Entry& entry : kTildeKeys) {
        if (entry.number == number) return entry.key;
    }
    return std::nullopt;
}

std::optional<DecodedKey> tilde_form(const ControlSequence& seq, const Parameters& p, bool alt) {
    if (p.count == 0 || p.values[0] < 0) return std::nullopt;
    const std::optional<NamedKey> key = tilde_form_key(p.values[0]);
    if (!key) return std::nullopt;
    int modifier = kCtrlShiftModifier;  // '@'
    if (seq.final_byte == '~') {
        modifier = p.count == 2 && p.values[1] >= 0 ? p.values[1] : 1;
    } else if (p.count != 1) {
        return std::nullopt;
    } else if (seq.final_byte == '$') {
        modifier = kShiftModifier;
    } else if (seq.final_byte == '^') {
        modifier = kCtrlModifier;
    }
    return named_key(*key, alt ? with_alt(modifier) : modifier);
}

// rxvt's arrows: CSI a-d with Shift, SS3 a-d with Ctrl.
std::optional<DecodedKey> rxvt_arrow(const ControlSequence& seq, bool alt) {
    constexpr NamedKey kArrows[] = {NamedKey::Up, NamedKey::Down, NamedKey::Right, NamedKey::Left};
    const NamedKey arrow = kArrows[seq.final_byte - 'a'];
    const int modifier = seq.introducer == '[' ? kShiftModifier : kCtrlModifier;
    return named_key(arrow, alt ? with_alt(modifier) : modifier);
}

// What st sends for its editing keys while keypad-transmit mode is off: the terminal's own
// editing commands (delete character, insert mode, erase to the end) instead of key sequences.
std::optional<DecodedKey> st_editing_key(char final_byte, const Parameters& p, bool alt) {
    struct Entry {
        char final_byte;
        int parameter;  // -1: none
        NamedKey key;
        int modifier;
    };
    constexpr Entry kEditingKeys[] = {
        {'P', -1, NamedKey::Delete, 1},
        {'M', -1, NamedKey::Delete, kCtrlModifier},
        {'K', 2, NamedKey::Delete, kShiftModifier},
        {'h', 4, NamedKey::Insert, 1},
        {'l', 4, NamedKey::Insert, kShiftModifier},
        {'L', -1, NamedKey::Insert, kCtrlModifier},
        {'J', -1, NamedKey::End, kCtrlModifier},
        {'K', -1, NamedKey::End, kShiftModifier},
        {'J', 2, NamedKey::Home, kShiftModifier},
    };
    if (p.count > 1) return std::nullopt;
    const int parameter = p.count == 0 ? -1 : p.values[0];
    for (const Entry& entry : kEditingKeys) {
        if (entry.final_byte == final_byte && entry.parameter == parameter) {
            return named_key(entry.key, alt ? with_alt(entry.modifier) : entry.modifier);
        }
    }
    return std::nullopt;
}

// The keypad in application mode (SS3 M is its Enter): the keys' own characters.
std::optional<DecodedKey> application_keypad(char final_byte, bool alt) {
    if (final_byte == 'M') return alt ? uncoded_key() : char_key('\r');
    if (final_byte == 'X') return alt ? uncoded_key() : char_key('=');
    if (final_byte >= 'j' && final_byte <= 'y') {
        constexpr std::string_view kKeypad = "*+,-./0123456789";  // SS3 j to SS3 y
        return alt ? alt_key(static_cast<unsigned char>(kKeypad[std::size_t(final_byte - 'j')]))
                   : char_key(static_cast<unsigned char>(kKeypad[std::size_t(final_byte - 'j')]));
    }
    return std::nullopt;
}

// ---- The kitty keyboard protocol: CSI code ; modifiers u ------------------------------------

// A character key with Ctrl, as a PC gives it: the letters and a few symbols have control codes.
DecodedKey ctrl_character_key(char32_t c) {
    if (c >= 'a' && c <= 'z') return char_key(static_cast<unsigned char>(c - 'a' + 1));
    if (c >= 'A' && c <= 'Z') return char_key(static_cast<unsigned char>(c - 'A' + 1));
    switch (c) {
        case '[':
            return char_key(27);
        case '\\':
            return char_key(28);
        case ']':
            return char_key(29);
        case '6':
        case '^':
            return char_key(30);
        case '-':
        case '_':
            return char_key(31);
        case '2':
        case '@':
        case ' ':
            return scan_code_key(kScanCtrl2);
        default:
            return uncoded_key();
    }
}

// A typed character: its code page 437 code, or a key without a code when it has none.
DecodedKey symbol_key(char32_t symbol) {
    const int code = cp437_code_of(symbol);
    // 253 has no key text of its own and is dropped like a character without a code.
    if (code <= 0 || code == 253) return uncoded_key();
    return char_key(static_cast<unsigned char>(code));
}

DecodedKey character_key(char32_t c, Modifiers held) {
    if (held.alt) return alt_key(c);
    if (held.ctrl) return ctrl_character_key(c);
    return symbol_key(c);
}

// Esc, Enter, Tab and Backspace: Ctrl+Enter is the line feed and Ctrl+Backspace the delete
// character of a PC; Alt with any of them has no code.
std::optional<DecodedKey> kitty_control_key(int code, Modifiers held) {
    if (code != 27 && code != 13 && code != 9 && code != 127) return std::nullopt;
    if (held.alt) return uncoded_key();
    switch (code) {
        case 27:
            return char_key(27);
        case 13:
            return char_key(held.ctrl ? '\n' : '\r');
        case 9:
            if (held.ctrl) return uncoded_key();
            return held.shift ? scan_code_key(kScanShiftTab) : char_key('\t');
        default:
            return char_key(held.ctrl ? kDelete : kBackspace);
    }
}

// The keys of the private-use numbers that a PC keyboard has.
std::optional<DecodedKey> kitty_functional_key(int code, Modifiers held) {
    constexpr int kScrollLock = 57359, kNumLock = 57360, kPrintScreen = 57361, kPause = 57362;
    constexpr int kCapsLock = 57358, kKeypad0 = 57399, kKeypadEnter = 57414;
    constexpr int kKeypadLeft = 57417, kKeypadBegin = 57427, kFirstModifierKey = 57441;
    constexpr int kLastModifierKey = 57454;
    const bool request_held = held.ctrl && !held.alt;
    switch (code) {
        // Ctrl+Pause is the PC's Ctrl+Break, and the Pause key alone is its Ctrl+Num Lock.
        case kPause:
            if (held.alt) return uncoded_key();
            return request(held.ctrl ? DecodedKey::Kind::Break : DecodedKey::Kind::Pause);
        case kScrollLock:
            return request_held ? std::optional(request(DecodedKey::Kind::Break)) : std::nullopt;
        case kNumLock:
            return request_held ? std::optional(request(DecodedKey::Kind::Pause)) : std::nullopt;
        case kCapsLock:
            return std::nullopt;  // a lock key alone is no key
        case kPrintScreen:
            if (!request_held) return uncoded_key();
            return DecodedKey{DecodedKey::Kind::Echo, scan_key(kScanCtrlPrintScreen)};
        default:
            break;
    }
    if (code >= kFirstModifierKey && code <= kLastModifierKey) return std::nullopt;
    if (code >= kKeypad0 && code < kKeypadEnter) {
        constexpr std::string_view kKeypad = "0123456789./*-+";  // KP_0 to KP_ADD
        return character_key(char32_t(kKeypad[std::size_t(code - kKeypad0)]), held);
    }
    if (code == kKeypadEnter) return kitty_control_key(13, held);
    if (code == kKeypadEnter + 1) return character_key('=', held);
    if (code == kKeypadEnter + 2) return character_key(',', held);
    if (code >= kKeypadLeft && code < kKeypadBegin) {
        constexpr NamedKey kKeypadKeys[] = {
            NamedKey::Left,     NamedKey::Right, NamedKey::Up,  NamedKey::Down,   NamedKey::PageUp,
            NamedKey::PageDown, NamedKey::Home,  NamedKey::End, NamedKey::Insert, NamedKey::Delete,
        };
        return navigation_key(kKeypadKeys[code - kKeypadLeft], held);
    }
    // Menu, F13 and beyond, the keypad's 5, the media keys: keys without a code.
    return uncoded_key();
}

std::optional<DecodedKey> kitty_key(const Parameters& p) {
    constexpr int kFirstPrivateUse = 57344, kLastPrivateUse = 63743;
    if (p.count == 0 || p.values[0] < 0) return std::nullopt;
    const std::optional<Modifiers> held =
        modifiers_of(p.count == 2 && p.values[1] >= 0 ? p.values[1] : 1);
    if (!held) return std::nullopt;
    const int code = p.values[0];
    if (const std::optional<DecodedKey> key = kitty_control_key(code, *held)) {
        return held->other ? uncoded_key() : *key;
    }
    if (code >= kFirstPrivateUse && code <= kLastPrivateUse) {
        const std::optional<DecodedKey> key = kitty_functional_key(code, *held);
        if (held->other && key) return uncoded_key();
        return key;
    }
    if (code < 0x20 || (code >= 0x80 && code < 0xA0)) return std::nullopt;
    if (held->other) return uncoded_key();
    return character_key(char32_t(code), *held);
}

// The answer to the device attributes question: CSI ? ... c. Every terminal gives one, and it
// comes after the answers to the questions sent before it.
bool is_device_attributes(const ControlSequence& seq) {
    return seq.introducer == '[' && seq.final_byte == 'c' && seq.intermediates.empty() &&
           !seq.parameters.empty() && seq.parameters[0] == '?';
}

// The answer to the keyboard protocol question: CSI ? flags u.
std::optional<DecodedKey> keyboard_flags_answer(const ControlSequence& seq) {
    if (seq.introducer != '[' || seq.final_byte != 'u' || !seq.intermediates.empty() ||
        seq.parameters.size() < 2 || seq.parameters.size() > 4 || seq.parameters[0] != '?') {
        return std::nullopt;
    }
    const std::string_view flags = seq.parameters.substr(1);
    if (!std::all_of(flags.begin(), flags.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return DecodedKey{DecodedKey::Kind::KeyboardFlags, std::string(flags)};
}

// What the decoder knows of the terminal, for the sequences whose meaning depends on it.
struct Context {
    bool awaiting_answers;  // Esc P opens an answer string
    bool kitty_keys;        // the kitty keyboard protocol is on: CSI P is F1, not st's Delete
    const Charset& charset;
};

// alt: the sequence came right after an Esc of its own (Alt held with the key).
std::optional<DecodedKey> interpret(const ControlSequence& seq, bool alt, const Context& context) {
    if (is_device_attributes(seq)) return request(DecodedKey::Kind::DeviceAttributes);
    if (std::optional<DecodedKey> answer = keyboard_flags_answer(seq)) return answer;
    if (!seq.intermediates.empty()) return std::nullopt;
    const std::optional<Parameters> p = parse_parameters(seq.parameters);
    if (!p) return std::nullopt;
    const char final_byte = seq.final_byte;
    if (seq.introducer == '[') {
        if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
            return tilde_form(seq, *p, alt);
        }
        if (final_byte == 'u') {
            const std::optional<DecodedKey> key = kitty_key(*p);
            if (alt && key && key->kind == DecodedKey::Kind::Key) return uncoded_key();
            return key;
        }
        const bool kitty_f1 = context.kitty_keys && final_byte == 'P';
        if (!kitty_f1) {
            if (const std::optional<DecodedKey> key = st_editing_key(final_byte, *p, alt)) {
                return key;
            }
        }
    }
    if (const std::optional<NamedKey> key = letter_form_key(final_byte)) {
        const std::optional<int> modifier = letter_form_modifier(seq.introducer, *p);
        if (!modifier) return std::nullopt;
        return named_key(*key, alt ? with_alt(*modifier) : *modifier);
    }
    // The keypad's 5 without Num Lock (CSI E, SS3 E, the Linux console's CSI G): no code.
    if (final_byte == 'E' || (final_byte == 'G' && seq.introducer == '[')) {
        if (letter_form_modifier(seq.introducer, *p)) return uncoded_key();
        return std::nullopt;
    }
    if (p->count != 0) return std::nullopt;
    if (final_byte >= 'a' && final_byte <= 'd') return rxvt_arrow(seq, alt);
    if (seq.introducer == '[' && final_byte == 'Z') {
        return alt ? uncoded_key() : scan_code_key(kScanShiftTab);
    }
    if (seq.introducer == 'O') return application_keypad(final_byte, alt);
    return std::nullopt;
}

// ---- Units: the bytes of one key -----------------------------------------------------------

struct Unit {
    std::size_t length;             // bytes taken from the front of the pending bytes
    std::optional<DecodedKey> key;  // nothing: the bytes are dropped
};
// A decoder step: nothing while the front bytes are the beginning of a unit not yet complete.
using Step = std::optional<Unit>;

// The Linux console's F1 to F5: CSI [ A to CSI [ E.
Step decode_linux_function_key(std::string_view bytes, bool alt) {
    if (bytes.size() < 4) return std::nullopt;
    const auto c = static_cast<unsigned char>(bytes[3]);
    if (c < 0x20 || c > 0x7E) return Unit{3, std::nullopt};  // cut off: the byte starts anew
    if (c >= 'A' && c <= 'E') {
        return Unit{4, named_key(function_key(c - 'A' + 1), alt ? kAltModifier : 1)};
    }
    return Unit{4, std::nullopt};
}

// bytes: Esc, then '[' or 'O', then parameters, intermediates and the final byte. alt: an Esc of
// its own came before (and is not in bytes).
Step decode_control_sequence(std::string_view bytes, bool alt, const Context& context) {
    const char introducer = bytes[1];
    if (introducer == '[' && bytes.size() > 2 && bytes[2] == '[') {
        return decode_linux_function_key(bytes, alt);
    }
    std::size_t end_of_parameters = 2;
    while (end_of_parameters < bytes.size() &&
           is_parameter_byte(static_cast<unsigned char>(bytes[end_of_parameters]))) {
        ++end_of_parameters;
    }
    for (std::size_t i = end_of_parameters; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (is_final_byte(c)) {
            const ControlSequence seq{introducer, bytes.substr(2, end_of_parameters - 2),
                                      bytes.substr(end_of_parameters, i - end_of_parameters),
                                      char(c)};
            return Unit{i + 1, interpret(seq, alt, context)};
        }
        // A parameter byte after an intermediate is malformed; it stays in the intermediates,
        // which no key of ours has, so the whole sequence is dropped.
        if (is_intermediate_byte(c) || is_parameter_byte(c)) continue;
        // Any other byte cuts the sequence off; it is dropped, and the byte starts anew.
        // Esc O cut off right away was Alt+Shift+O.
        if (introducer == 'O' && i == 2) return Unit{2, alt ? uncoded_key() : alt_key('O')};
        return Unit{i, std::nullopt};
    }
    return std::nullopt;
}

// A character typed in the terminal's character set; one without a code page 437 code (or bytes
// that are no character of the set) is a key without a code.
Step decode_character(std::string_view bytes, const Charset& charset,
                      Charset::Rest rest = Charset::Rest::MayFollow) {
    const std::optional<TypedCharacter> typed = charset.decode(bytes, rest);
    if (!typed) return std::nullopt;
    // 253 has no key text of its own and is dropped like a character without a code.
    if (typed->code <= 0 || typed->code == 253) return Unit{typed->length, uncoded_key()};
    return Unit{typed->length, char_key(static_cast<unsigned char>(typed->code))};
}

// A status answer: Esc P, the answer, then the string terminator Esc \. The only one asked for is
// the cursor style: "1$r" then the style's number and " q" (a "0$r" answer: not known).
Step decode_device_control_string(std::string_view bytes) {
    constexpr std::string_view kStyleAnswer = "1$r", kStyleEnd = " q";
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        if (bytes[i] != char(kEsc)) continue;
        if (i + 1 == bytes.size()) return std::nullopt;
        if (bytes[i + 1] != '\\') return Unit{i, std::nullopt};  // cut off: the Esc starts anew
        std::string_view answer = bytes.substr(2, i - 2);
        if (!answer.starts_with(kStyleAnswer) || !answer.ends_with(kStyleEnd)) {
            return Unit{i + 2, std::nullopt};
        }
        answer = answer.substr(kStyleAnswer.size(),
                               answer.size() - kStyleAnswer.size() - kStyleEnd.size());
        const bool is_number =
            !answer.empty() && answer.size() <= 2 &&
            std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!is_number) return Unit{i + 2, std::nullopt};
        return Unit{i + 2, DecodedKey{DecodedKey::Kind::CursorStyle, std::string(answer)}};
    }
    return std::nullopt;
}

// bytes: Esc Esc and what follows so far. Esc with another key typed right after it is that key
// with Alt, and Alt with Esc has no code; Esc Esc [ and Esc Esc O are Alt with a key sequence.
Step decode_alt_escape(std::string_view bytes, const Context& context) {
    if (bytes.size() < 3) return std::nullopt;
    if (bytes[2] == '[' || bytes[2] == 'O') {
        const Step sequence = decode_control_sequence(bytes.substr(1), true, context);
        if (!sequence) return std::nullopt;
        return Unit{1 + sequence->length, sequence->key};
    }
    return Unit{2, uncoded_key()};  // the byte after the two starts anew
}

// bytes: Esc and what follows it so far.
Step decode_escape(std::string_view bytes, const Context& context) {
    if (bytes.size() < 2) return std::nullopt;
    const auto c = static_cast<unsigned char>(bytes[1]);
    if (c == '[' || c == 'O') return decode_control_sequence(bytes, false, context);
    if (c == 'P' && context.awaiting_answers) {
        if (bytes.size() == 2) return std::nullopt;
        return decode_device_control_string(bytes);
    }
    if (c == kEsc) return decode_alt_escape(bytes, context);
    // The Linux console's back tab (its terminfo kcbt).
    if (c == '\t') return Unit{2, scan_code_key(kScanShiftTab)};
    if (c >= 0x80) {
        // Alt with a character beyond ASCII has no code; the whole character goes with it.
        const Step character = decode_character(bytes.substr(1), context.charset);
        if (!character) return std::nullopt;
        return Unit{1 + character->length, uncoded_key()};
    }
    return Unit{2, alt_key(c)};
}

}  // namespace

KeyDecoder::KeyDecoder(unsigned char erase_char, Charset charset)
    : erase_char_(erase_char), charset_(std::move(charset)) {}

void KeyDecoder::feed(std::string_view bytes, int64_t now_ms) {
    // Only tick() decides what is pending: bytes read late, after the deadline, still complete a
    // sequence whose first bytes came before it.
    for (char byte : bytes) {
        last_byte_ms_ = now_ms;
        accept_byte(static_cast<unsigned char>(byte));
    }
}

void KeyDecoder::tick(int64_t now_ms) {
    const std::optional<int64_t> due = deadline();
    if (!due || now_ms < *due) return;
    skipping_ = Skipping::Nothing;
    if (pending_ == "\x1b") {
        keys_.push_back(char_key(kEsc));
    } else if (pending_ == "\x1bO" || pending_ == "\x1bP") {
        keys_.push_back(alt_key(static_cast<unsigned char>(pending_[1])));
    } else if (pending_.starts_with("\x1b\x1b")) {
        keys_.push_back(uncoded_key());  // Alt with Esc, or with a sequence cut off
    } else if (!pending_.empty() && static_cast<unsigned char>(pending_[0]) >= 0x80) {
        take_cut_off_character();
        return;
    }
    // Anything else pending is a sequence that was cut off: dropped.
    pending_.clear();
}

// What the first bytes of a character cut off stand for on their own: in the C locale a Latin-1
// letter, elsewhere nothing (a key without a code is dropped with them). The bytes after them
// start anew.
void KeyDecoder::take_cut_off_character() {
    const Step step = decode_character(pending_, charset_, Charset::Rest::CutOff);
    if (step->key && !step->key->text.empty()) push_key(std::move(*step->key));
    pending_.erase(0, step->length);
    decode_pending();
}

std::optional<int64_t> KeyDecoder::deadline() const {
    if (pending_.empty() && skipping_ == Skipping::Nothing) return std::nullopt;
    return last_byte_ms_ + kEscTimeoutMs;
}

void KeyDecoder::drop_pending() {
    pending_.clear();
    skipping_ = Skipping::Nothing;
}

void KeyDecoder::push_key(DecodedKey key) {
    if (key.kind == DecodedKey::Kind::KeyboardFlags) {
        kitty_keys_ = (std::stoi(key.text) & 1) != 0;  // the disambiguate flag
        return;
    }
    if (key.kind == DecodedKey::Kind::DeviceAttributes) awaiting_answers_ = false;
    keys_.push_back(std::move(key));
}

DecodedKey KeyDecoder::take() {
    if (keys_.empty()) return {};
    DecodedKey key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

void KeyDecoder::accept_byte(unsigned char byte) {
    if (skipping_ != Skipping::Nothing && skip_byte(byte)) return;
    pending_.push_back(char(byte));
    decode_pending();
}

// The tail of an overlong control sequence: its parameters, intermediates and final byte.
bool KeyDecoder::skip_byte(unsigned char byte) {
    if (is_final_byte(byte)) {
        if (skipping_ == Skipping::DeviceAttributes && byte == 'c') {
            push_key(request(DecodedKey::Kind::DeviceAttributes));
        }
        skipping_ = Skipping::Nothing;
        return true;
    }
    if (is_intermediate_byte(byte) || is_parameter_byte(byte)) return true;
    skipping_ = Skipping::Nothing;
    return false;
}

std::optional<DecodedKey> KeyDecoder::single_byte_key(unsigned char byte) const {
    const bool is_erase = byte == erase_char_ && erase_char_ != 0 && erase_char_ != kEsc;
    if (byte == kBackspace || is_erase) return char_key(kBackspace);
    if (byte == 0) return scan_code_key(kScanCtrl2);  // Ctrl+Space, Ctrl+@, Ctrl+2
    return char_key(byte);
}

void KeyDecoder::decode_pending() {
    while (!pending_.empty()) {
        const auto first = static_cast<unsigned char>(pending_[0]);
        Step step;
        if (first == kEsc) {
            step = decode_escape(pending_, Context{awaiting_answers_, kitty_keys_, charset_});
        } else if (first < 0x80) {
            step = Unit{1, single_byte_key(first)};
        } else {
            step = decode_character(pending_, charset_);
        }
        if (!step) {
            // Only a control sequence can still be growing here: past the limit it is dropped,
            // and its remaining bytes are swallowed as they come.
            if (pending_.size() >= kMaxSequenceBytes) {
                skipping_ = pending_.starts_with("\x1b[?") ? Skipping::DeviceAttributes
                                                           : Skipping::ControlSequence;
                pending_.clear();
            }
            return;
        }
        if (step->key) push_key(std::move(*step->key));
        pending_.erase(0, step->length);
    }
}

}  // namespace hemquiz::term
