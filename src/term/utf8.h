// UTF-8, the one place that knows it: whether a codeset name means it, and what a byte sequence
// in it holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace hemquiz::term {

// True for every name a C library or iconv gives UTF-8: "UTF-8", "utf8", "UTF_8".
bool is_utf8_codeset(std::string_view codeset);

// The first character of UTF-8 bytes.
struct Utf8Character {
    std::size_t length;  // bytes it takes, at least 1
    char32_t symbol;     // its code point; 0 where the bytes are no character
    bool valid;          // false: overlong, a surrogate, beyond U+10FFFF, or a byte out of place
    bool operator==(const Utf8Character&) const = default;
};

// The first character of bytes, or nothing while more bytes are needed to know it (as with no
// bytes at all). Bytes that are no character take the length up to the byte that shows it: that
// byte starts anew, unless it is the first.
std::optional<Utf8Character> decode_utf8(std::string_view bytes);

}  // namespace hemquiz::term
