/*
 * Turns the parsed parameters of a CSI u sequence into a PC key. The entry function hands them to
 * kitty_key_of, which reads code and modifiers and then tries the control keys, the private-use
 * numbers and ordinary characters in that order, so that each step claims its codes before a later
 * one refuses or misreads them. No state is kept between calls. Two results without a code differ
 * throughout: an empty optional makes the decoder drop the bytes silently, while uncoded_key() is
 * still queued as a key press.
 */
#include "term/kitty_keys.h"

#include <cstddef>
#include <string_view>

namespace hemquiz::term {
namespace {

// Esc, Enter, Tab and Backspace: Ctrl+Enter is the line feed and Ctrl+Backspace the delete
// character of a PC; Alt with any of them has no code.
std::optional<DecodedKey> kitty_control_key(int code, Modifiers held) {
    // Empty here means only that the code belongs to a later step: kitty_key_of goes on with it.
    if (code != 27 && code != 13 && code != 9 && code != 127) return std::nullopt;
    if (held.alt) return uncoded_key();
    switch (code) {
        case 27:
            return char_key(27);
        case 13:
            return char_key(held.ctrl ? '\n' : '\r');
        case 9:
            // Ctrl is tested before Shift, so Ctrl+Shift+Tab has no code instead of becoming the
            // back tab.
            if (held.ctrl) return uncoded_key();
            return held.shift ? scan_code_key(scan::kShiftTab) : char_key('\t');
        default:
            return char_key(held.ctrl ? kDeleteCharacter : kBackspace);
    }
}

// The keys of the private-use numbers that a PC keyboard has.
std::optional<DecodedKey> kitty_functional_key(int code, Modifiers held) {
    constexpr int kScrollLock = 57359, kNumLock = 57360, kPrintScreen = 57361, kPause = 57362;
    constexpr int kCapsLock = 57358, kKeypad0 = 57399, kKeypadEnter = 57414;
    constexpr int kKeypadLeft = 57417, kKeypadBegin = 57427, kFirstModifierKey = 57441;
    constexpr int kLastModifierKey = 57454;
    // Ctrl+Alt does not count as a request: Print Screen is then a key without a code, and Scroll
    // Lock and Num Lock are no key.
    const bool request_held = held.ctrl && !held.alt;
    switch (code) {
        // Ctrl+Pause is the PC's Ctrl+Break, and the Pause key alone is its Ctrl+Num Lock.
        case kPause:
            if (held.alt) return uncoded_key();
            return request_key(held.ctrl ? DecodedKey::Kind::Break : DecodedKey::Kind::Pause);
        case kScrollLock:
            return request_held ? std::optional(request_key(DecodedKey::Kind::Break))
                                : std::nullopt;
        case kNumLock:
            return request_held ? std::optional(request_key(DecodedKey::Kind::Pause))
                                : std::nullopt;
        case kCapsLock:
            return std::nullopt;  // a lock key alone is no key
        case kPrintScreen:
            if (!request_held) return uncoded_key();
            return DecodedKey{DecodedKey::Kind::Echo, scan_key(scan::kCtrlPrintScreen)};
        default:
            break;
    }
    if (code >= kFirstModifierKey && code <= kLastModifierKey) return std::nullopt;
    if (code >= kKeypad0 && code < kKeypadEnter) {
        // The string follows the order of the numbers: 57409 - 57399 = 10 picks '.'. The range
        // check above keeps the index within its 15 characters.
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

std::optional<DecodedKey> kitty_key_of(const Parameters& p) {
    constexpr int kFirstPrivateUse = 57344, kLastPrivateUse = 63743;
    if (p.count == 0 || p.values[0] < 0) return std::nullopt;
    // A missing or empty second parameter counts as 1, no modifier held: CSI 97u and CSI 97;u both
    // mean a plain "a".
    const std::optional<Modifiers> held =
        modifiers_of(p.count == 2 && p.values[1] >= 0 ? p.values[1] : 1);
    if (!held) return std::nullopt;
    const int code = p.values[0];
    if (const std::optional<DecodedKey> key = kitty_control_key(code, *held)) {
        return held->other ? uncoded_key() : *key;
    }
    if (code >= kFirstPrivateUse && code <= kLastPrivateUse) {
        std::optional<DecodedKey> key = kitty_functional_key(code, *held);
        // The test of key keeps lock and modifier keys silent: with a further modifier held they
        // are still no key, not one without a code.
        if (held->other && key) return uncoded_key();
        return key;
    }
    // Control codes are refused only now, because 27, 13, 9 and 127 have already been taken above.
    if (code < 0x20 || (code >= 0x80 && code < 0xA0)) return std::nullopt;
    if (held->other) return uncoded_key();
    return character_key(char32_t(code), *held);
}

}  // namespace

std::optional<DecodedKey> kitty_key(const Parameters& p, bool alt) {
    std::optional<DecodedKey> key = kitty_key_of(p);
    // This Alt came as a separate Esc, not in the modifiers. Only ordinary keys lose their code to
    // it; a Break, Pause or Echo result passes unchanged.
    if (alt && key && key->kind == DecodedKey::Kind::Key) return uncoded_key();
    return key;
}

}  // namespace hemquiz::term
