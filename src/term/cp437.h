// The symbols of code page 437, by which every cell and every typed character is shown.
#pragma once

#include <string_view>

namespace hemquiz::term {

// The Unicode symbol shown for each code 0 to 255. Code 0 shows as a blank, 255 as a no-break
// space.
extern const char32_t kCp437Symbols[256];

// The UTF-8 bytes of the symbol for a code (1 to 3 bytes; never a control byte).
std::string_view cp437_utf8(unsigned char code);

// The code whose symbol is the given character, or -1 when code page 437 has none.
int cp437_code_of(char32_t symbol);

}  // namespace hemquiz::term
