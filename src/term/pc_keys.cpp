#include "term/pc_keys.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "term/cp437.h"

namespace hemquiz::term {

DecodedKey char_key(unsigned char code) {
    return {DecodedKey::Kind::Key, std::string(1, char(code))};
}
DecodedKey scan_code_key(unsigned char code) {
    return {DecodedKey::Kind::Key, scan_key(code)};
}
DecodedKey uncoded_key() {
    return {DecodedKey::Kind::Key, {}};
}
DecodedKey request_key(DecodedKey::Kind kind) {
    return {kind, {}};
}

namespace {

struct NavigationCodes {
    unsigned char plain;
    unsigned char ctrl;  // 0: Ctrl with this key has no code and is dropped
};
// Indexed by NamedKey, Up to Delete.
constexpr std::array<NavigationCodes, 10> kNavigationCodes{{
    {scan::kUp, 0},
    {scan::kDown, 0},
    {scan::kRight, scan::kCtrlRight},
    {scan::kLeft, scan::kCtrlLeft},
    {scan::kHome, scan::kCtrlHome},
    {scan::kEnd, scan::kCtrlEnd},
    {scan::kPageUp, 0},  // Ctrl+Page Up is dropped
    {scan::kPageDown, scan::kCtrlPageDown},
    {scan::kInsert, 0},
    {scan::kDelete, 0},
}};

constexpr int kModifierBits = 0xFF;
constexpr int kLockBits = 64 | 128;

// F11 and F12 carry the three key requests; their other combinations have no code.
DecodedKey f11_f12_key(int number, Modifiers held) {
    if (held.alt) return uncoded_key();
    if (number == 11) {
        if (held.ctrl) return request_key(DecodedKey::Kind::Pause);
        if (held.shift) return uncoded_key();
        return scan_code_key(scan::kF11);
    }
    if (held.ctrl) return request_key(DecodedKey::Kind::Break);
    if (held.shift) return DecodedKey{DecodedKey::Kind::Echo, scan_key(scan::kCtrlPrintScreen)};
    return scan_code_key(scan::kF12);
}

// The first code of each row of letter keys, in the row's order.
constexpr std::array<unsigned char, 26> make_letter_scan_codes() {
    constexpr std::pair<std::string_view, unsigned char> kRows[] = {
        {"qwertyuiop", scan::kAltQ}, {"asdfghjkl", scan::kAltA}, {"zxcvbnm", scan::kAltZ}};
    std::array<unsigned char, 26> codes{};
    for (const auto& [letters, first_code] : kRows) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            codes[std::size_t(letters[i] - 'a')] = static_cast<unsigned char>(first_code + i);
        }
    }
    return codes;
}
constexpr std::array<unsigned char, 26> kLetterScanCodes = make_letter_scan_codes();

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
            return scan_code_key(scan::kCtrl2);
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

}  // namespace

std::optional<Modifiers> modifiers_of(int parameter) {
    if (parameter < 1 || parameter - 1 > kModifierBits) return std::nullopt;
    const int bits = (parameter - 1) & ~kLockBits;
    return Modifiers{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & ~7) != 0};
}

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

std::optional<DecodedKey> named_key(NamedKey key, int modifier_parameter) {
    const std::optional<Modifiers> held = modifiers_of(modifier_parameter);
    if (!held) return std::nullopt;
    if (held->other) return uncoded_key();
    if (key < NamedKey::F1) return navigation_key(key, *held);
    const int number = int(key) - int(NamedKey::F1) + 1;
    if (number > 10) return f11_f12_key(number, *held);
    unsigned char first = scan::kF1;
    if (held->alt) {
        first = scan::kAltF1;
    } else if (held->ctrl) {
        first = scan::kCtrlF1;
    } else if (held->shift) {
        first = scan::kShiftF1;
    }
    return scan_code_key(static_cast<unsigned char>(first + number - 1));
}

DecodedKey alt_key(char32_t c) {
    if (c >= 'a' && c <= 'z') return scan_code_key(kLetterScanCodes[c - 'a']);
    if (c >= 'A' && c <= 'Z') return scan_code_key(kLetterScanCodes[c - 'A']);
    if (c >= '1' && c <= '9')
        return scan_code_key(static_cast<unsigned char>(scan::kAlt1 + (c - '1')));
    return uncoded_key();
}

DecodedKey character_key(char32_t c, Modifiers held) {
    if (held.alt) return alt_key(c);
    if (held.ctrl) return ctrl_character_key(c);
    return symbol_key(c);
}

}  // namespace hemquiz::term
