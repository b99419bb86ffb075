/*
 * Recognizes UTF-8 codeset names and decodes one character at a time. The decoder takes the length
 * and the second byte's range from the lead byte, then checks each following byte before folding
 * in its six bits.
 */
#include "term/utf8.h"

#include <string>

namespace hemquiz::term {

bool is_utf8_codeset(std::string_view codeset) {
    std::string letters;
    for (const char c : codeset) {
        if (c == '-' || c == '_') continue;
        letters.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    return letters == "utf8";
}

std::optional<Utf8Character> decode_utf8(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return Utf8Character{1, lead, true};
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    } else {
        return Utf8Character{1, 0, false};  // a continuation byte, or no lead byte of any form
    }
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    char32_t symbol = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(bytes[i]);
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        // The offending byte is not counted: E2 41 gives length 1, and 41 is left for the next
        // call.
        if (c < low || c > high) return Utf8Character{i, 0, false};
        symbol = (symbol << 6) | (c & 0x3F);
    }
    return Utf8Character{length, symbol, true};
}

}  // namespace hemquiz::term
