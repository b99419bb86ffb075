/*
 * Gives meaning to the control sequences that terminals send for keys outside the kitty CSI u
 * form. The decoder first splits the parameter text with parse_parameters, then passes the
 * sequence to legacy_key, which picks a form by introducer, final byte and number of parameters.
 * Several terminals use the same final byte for different keys, so the order of the tests in
 * legacy_key is part of the meaning. Most forms reduce to a named key and a modifier number, into
 * which an Esc sent ahead is merged by with_alt. An empty result means the sequence is dropped
 * without a key.
 */
#include "term/legacy_keys.h"

#include <algorithm>
#include <cstddef>

namespace hemquiz::term {
namespace {

// The modifier of the forms ending in a letter: CSI A, CSI 1;5A, SS3 A, SS3 5A (old xterm).
std::optional<int> letter_form_modifier(char introducer, const Parameters& p) {
    // An empty field is stored as -1 and reads as 1, no modifier, so CSI 1;A is a plain Up.
    const auto or_one = [](int value) { return value < 0 ? 1 : value; };
    if (p.count == 0) return 1;
    const bool first_is_one = p.values[0] == -1 || p.values[0] == 1;
    if (p.count == 1) {
        // A lone number is the modifier after SS3 but only a placeholder after CSI: SS3 5A is
        // Ctrl+Up, while CSI 5A is no key.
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
    // legacy_key sends only the final bytes '~', '$', '^' and '@' here, so whatever the branches
    // below leave untouched is '@'.
    int modifier = kCtrlShiftModifier;  // '@'
    if (seq.final_byte == '~') {
        // Only the '~' form carries its modifier as a second number: CSI 5;5~ is Ctrl+Page Up, CSI
        // 5~ the plain key.
        modifier = p.count == 2 && p.values[1] >= 0 ? p.values[1] : 1;
    } else if (p.count != 1) {
        // In rxvt's forms the final byte is the modifier, so a second number is refused: CSI 3^ is
        // Ctrl+Delete, CSI 3;5^ nothing.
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
    // The caller must have checked that the final byte is 'a' to 'd', or the index leaves the
    // array. The order is that of CSI A to D: 'c' gives index 2, Right.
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
    // Two parameters are never one of these commands; CSI 1;5P thus goes on to the letter form and
    // becomes Ctrl+F1.
    if (p.count > 1) return std::nullopt;
    // -1 cannot be mistaken for a parsed value here: parse_parameters stores it only for an empty
    // field, and a field standing alone is never empty.
    const int parameter = p.count == 0 ? -1 : p.values[0];
    for (const Entry& entry : kEditingKeys) {
        // Letter and parameter must both match, since the letters repeat: CSI K is Shift+End, CSI
        // 2K is Shift+Delete, and CSI 1K matches nothing.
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
        // 'j' to 'y' are 16 letters for the 16 characters of the string: SS3 p has index 6 and
        // gives '0'.
        return alt ? alt_key(static_cast<unsigned char>(kKeypad[std::size_t(final_byte - 'j')]))
                   : char_key(static_cast<unsigned char>(kKeypad[std::size_t(final_byte - 'j')]));
    }
    return std::nullopt;
}

}  // namespace

std::optional<Parameters> parse_parameters(std::string_view text) {
    // One past the last Unicode code point, so that every code point CSI u can name still fits.
    constexpr int kTooLarge = 0x110000;
    Parameters out;
    if (text.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view field = text.substr(start, end - start);
        // A third field refuses the whole sequence, which also keeps the write below inside the
        // two values.
        if (out.count == 2) return std::nullopt;
        int value = field.empty() ? -1 : 0;
        for (char c : field) {
            // Only digits are taken, so fields with colon subparameters are refused: CSI 97;5:3u
            // gives no key.
            if (c < '0' || c > '9') return std::nullopt;
            // Clamping at every digit keeps a long run of digits from overflowing the int; once at
            // the limit, the value stays there and is refused below.
            value = std::min(value * 10 + (c - '0'), kTooLarge);
        }
        if (value == kTooLarge) return std::nullopt;
        out.values[std::size_t(out.count++)] = value;
        // The end is tested after storing, so a trailing semicolon still yields its empty field:
        // "5;" becomes 5 and -1, with a count of 2.
        if (end == text.size()) return out;
        start = end + 1;
    }
}

std::optional<DecodedKey> legacy_key(const ControlSequence& seq, const Parameters& p, bool alt,
                                     bool kitty_keys) {
    const char final_byte = seq.final_byte;
    if (seq.introducer == '[') {
        if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
            return tilde_form(seq, p, alt);
        }
        // Only the final byte P changes its meaning with the protocol. Without it, st's table is
        // asked first and takes a bare CSI P as Delete; with it, the table is skipped and
        // letter_form_key makes it F1.
        const bool kitty_f1 = kitty_keys && final_byte == 'P';
        if (!kitty_f1) {
            if (std::optional<DecodedKey> key = st_editing_key(final_byte, p, alt)) {
                return key;
            }
        }
    }
    if (const std::optional<NamedKey> key = letter_form_key(final_byte)) {
        const std::optional<int> modifier = letter_form_modifier(seq.introducer, p);
        if (!modifier) return std::nullopt;
        return named_key(*key, alt ? with_alt(*modifier) : *modifier);
    }
    // The keypad's 5 without Num Lock (CSI E, SS3 E, the Linux console's CSI G): no code.
    if (final_byte == 'E' || (final_byte == 'G' && seq.introducer == '[')) {
        // The modifier is computed only to check the parameters: CSI 1;5E is a key without a code,
        // CSI 7E is no key.
        if (letter_form_modifier(seq.introducer, p)) return uncoded_key();
        return std::nullopt;
    }
    // The forms below have no parameters; CSI 1;2Z, for one, is dropped here.
    if (p.count != 0) return std::nullopt;
    if (final_byte >= 'a' && final_byte <= 'd') return rxvt_arrow(seq, alt);
    if (seq.introducer == '[' && final_byte == 'Z') {
        return alt ? uncoded_key() : scan_code_key(scan::kShiftTab);
    }
    if (seq.introducer == 'O') return application_keypad(final_byte, alt);
    return std::nullopt;
}

std::optional<DecodedKey> linux_function_key(unsigned char final_byte, bool alt) {
    // Another printable byte after CSI [ gives no key, and the decoder drops all four bytes.
    if (final_byte < 'A' || final_byte > 'E') return std::nullopt;
    // 'C' - 'A' + 1 = 3 gives F3. This form carries no modifier of its own, so Alt is the only one
    // possible.
    return named_key(function_key(final_byte - 'A' + 1), alt ? kAltModifier : 1);
}

}  // namespace hemquiz::term
