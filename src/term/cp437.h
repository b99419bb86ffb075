// The symbols of code page 437, by which every cell and every typed character is shown.
#pragma once

#include <array>
#include <string_view>

namespace hemquiz::term {

// The Unicode symbol shown for each code 0 to 255. Code 0 shows as a blank, 255 as a no-break
// space.
extern const char32_t kCp437Symbols[256];

// The UTF-8 bytes of the symbol for each code, one to three (every symbol lies below U+10000;
// never a control byte), and their count in the last byte: a symbol can be stored four bytes at
// once and the next one written where it ends, with no branch on its length.
using Cp437Utf8 = std::array<char, 4>;
inline constexpr std::size_t kUtf8Length = 3;
extern const std::array<Cp437Utf8, 256> kCp437Utf8;

// The UTF-8 bytes of the symbol for a code.
std::string_view cp437_utf8(unsigned char code);

// The code whose symbol is the given character, or -1 when code page 437 has none.
int cp437_code_of(char32_t symbol);

}  // namespace hemquiz::term
