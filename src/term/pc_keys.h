// The PC keys: what a decoded key is, and the keys that a terminal names (arrows, editing keys,
// function keys, characters), with the modifiers held, turned into the key texts of a PC.
#pragma once

#include <optional>
#include <string>

#include "term/scan_codes.h"

namespace hemquiz::term {

struct DecodedKey {
    enum class Kind {
        Key,    // an ordinary key: text is its key text
        Break,  // the break combination (never a key text)
        Pause,  // the pause combination (never a key text)
        Echo,   // the echo combination; text is still the key text of Ctrl+Print Screen
        // The terminal's answers to the questions asked at the start; never keys.
        CursorStyle,       // text: the reported cursor style number (DECSCUSR's parameter)
        DeviceAttributes,  // the answer that every terminal gives, last of all
        KeyboardFlags,     // the keyboard protocol's flags: the terminal has the protocol
    };
    Kind kind = Kind::Key;
    // One character (code 1-255), or two: code 0 and the PC scan code. Empty for a key that has
    // no code (Alt+0, Ctrl+Page Up, a character outside code page 437): it never reaches
    // poll_key, but it is a key all the same, so it ends a pause.
    std::string text;

    bool operator==(const DecodedKey&) const = default;
};

// Character codes of the keys that a terminal sends as control characters.
inline constexpr unsigned char kBackspace = 8;
inline constexpr unsigned char kEsc = 0x1B;
inline constexpr unsigned char kDeleteCharacter = 0x7F;  // Ctrl+Backspace on a PC

// ---- Key texts -----------------------------------------------------------------------------

DecodedKey char_key(unsigned char code);
DecodedKey scan_code_key(unsigned char code);
// A key that has no code: dropped by poll_key, but still a key that ends a pause.
DecodedKey uncoded_key();
// Break, Pause or a terminal's answer: a key of that kind without text.
DecodedKey request_key(DecodedKey::Kind kind);

// ---- Named keys with modifiers -------------------------------------------------------------

// The keys that have no character, as the terminal names them.
enum class NamedKey { Up, Down, Right, Left, Home, End, PageUp, PageDown, Insert, Delete, F1 };
// F2 to F12 follow F1: NamedKey(int(NamedKey::F1) + n - 1) is Fn.
constexpr NamedKey function_key(int number) {
    return NamedKey(int(NamedKey::F1) + number - 1);
}

// The modifier parameter of xterm and of the kitty keyboard protocol: 1 plus the sum of the bits
// shift 1, alt 2, ctrl 4, then super, hyper and meta (8, 16, 32), which a PC keyboard does not
// have, and the lock states caps lock and num lock (64, 128), which change no key's code.
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool other = false;  // super, hyper or meta: no PC key
};
inline constexpr int kShiftModifier = 2;
inline constexpr int kAltModifier = 3;
inline constexpr int kCtrlModifier = 5;
inline constexpr int kCtrlShiftModifier = 6;

// Nothing for a parameter that is no modifier parameter (0, or beyond every bit).
std::optional<Modifiers> modifiers_of(int parameter);
// The parameter with Alt added: the key came after an Esc of its own.
int with_alt(int modifier_parameter);

// An arrow or an editing key (Up to Delete) with the modifiers held.
DecodedKey navigation_key(NamedKey key, Modifiers held);
// Any named key with a modifier parameter; nothing when the parameter is none. As on a PC, Alt
// wins over Ctrl and Ctrl over Shift when more than one is held.
std::optional<DecodedKey> named_key(NamedKey key, int modifier_parameter);

// ---- Characters with modifiers -------------------------------------------------------------

// Alt with a letter or with 1 to 9 has a code; Alt with anything else has none.
DecodedKey alt_key(char32_t c);
// A character key (c: its Unicode character) with the modifiers held.
DecodedKey character_key(char32_t c, Modifiers held);

}  // namespace hemquiz::term
