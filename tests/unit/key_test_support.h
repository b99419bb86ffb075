// Shared helpers for the tests of the key decoder and its pieces: key texts by name, decoding
// bytes whole or byte by byte, and a table runner.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "term/key_decoder.h"
#include "term/scan_codes.h"

namespace hemquiz::term {

inline const char* kind_name(DecodedKey::Kind kind) {
    switch (kind) {
        case DecodedKey::Kind::Key:
            return "Key";
        case DecodedKey::Kind::Break:
            return "Break";
        case DecodedKey::Kind::Pause:
            return "Pause";
        case DecodedKey::Kind::Echo:
            return "Echo";
        case DecodedKey::Kind::CursorStyle:
            return "CursorStyle";
        case DecodedKey::Kind::DeviceAttributes:
            return "DeviceAttributes";
        case DecodedKey::Kind::KeyboardFlags:
            return "KeyboardFlags";
    }
    return "unknown kind";
}

// Failures show key texts byte by byte ("\0" + scan codes would print as nothing).
inline void PrintTo(const DecodedKey& key, std::ostream* out) {
    *out << kind_name(key.kind) << '{';
    for (char c : key.text) *out << ' ' << int(static_cast<unsigned char>(c));
    *out << " }";
}

namespace test_keys {

using Keys = std::vector<DecodedKey>;
using Kind = DecodedKey::Kind;

inline DecodedKey chr(unsigned char code) {
    return {Kind::Key, std::string(1, char(code))};
}
inline DecodedKey scan_code(unsigned char code) {
    return {Kind::Key, scan_key(code)};
}
inline const DecodedKey kBreak{Kind::Break, {}};
inline const DecodedKey kPause{Kind::Pause, {}};
inline const DecodedKey kEcho{Kind::Echo, scan_key(scan::kCtrlPrintScreen)};
inline const DecodedKey kEscKey = chr(27);
inline const DecodedKey kUncoded{Kind::Key, {}};  // a key without a code
inline const DecodedKey kAnswersEnd{Kind::DeviceAttributes, {}};

inline Keys take_all(KeyDecoder& decoder) {
    Keys keys;
    while (decoder.has_key()) keys.push_back(decoder.take());
    return keys;
}

// All keys of the bytes, as if typed at once and then left alone.
inline Keys decode(std::string_view bytes, unsigned char erase_char = 0x7F) {
    KeyDecoder decoder(erase_char);
    decoder.feed(bytes, 0);
    decoder.tick(1000);
    return take_all(decoder);
}

// The same bytes, one read() per byte but all within the Esc timeout.
inline Keys decode_byte_by_byte(std::string_view bytes) {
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
inline void expect_keys(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(decode(c.bytes), Keys{c.key});
        EXPECT_EQ(decode_byte_by_byte(c.bytes), Keys{c.key});
        EXPECT_EQ(decode(c.bytes + "x"), (Keys{c.key, chr('x')}));
    }
}

// Bytes that are no key: nothing comes of them, and what follows is a key of its own.
inline void expect_swallowed(const char* what, const std::string& bytes) {
    SCOPED_TRACE(what);
    EXPECT_EQ(decode(bytes), Keys{});
    EXPECT_EQ(decode_byte_by_byte(bytes), Keys{});
    EXPECT_EQ(decode(bytes + "x"), Keys{chr('x')});
}

}  // namespace test_keys
}  // namespace hemquiz::term
