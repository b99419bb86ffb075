#include "term/cp437.h"

#include <gtest/gtest.h>

#include <string_view>

namespace hemquiz::term {
namespace {

TEST(Cp437, Utf8OfKnownSymbols) {
    const struct {
        unsigned char code;
        std::string_view utf8;
    } cases[] = {
        {0, " "},              // code 0 shows as a blank
        {1, "\xe2\x98\xba"},   // white smiling face
        {7, "\xe2\x80\xa2"},   // bullet, not the bell
        {10, "\xe2\x97\x99"},  // inverse white circle, not a line feed
        {27, "\xe2\x86\x90"},  // left arrow, not Esc
        {31, "\xe2\x96\xbc"},  // down-pointing triangle
        {'A', "A"},
        {127, "\xe2\x8c\x82"},  // house
        {128, "\xc3\x87"},      // C cedilla
        {158, "\xe2\x82\xa7"},  // peseta sign
        {176, "\xe2\x96\x91"},  // light shade
        {219, "\xe2\x96\x88"},  // full block
        {224, "\xce\xb1"},      // alpha
        {253, "\xc2\xb2"},      // superscript two
        {255, "\xc2\xa0"},      // no-break space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp437_utf8(c.code), c.utf8) << "code " << int(c.code);
    }
}

TEST(Cp437, Utf8NeverHoldsAControlByte) {
    for (int code = 0; code < 256; ++code) {
        const std::string_view utf8 = cp437_utf8(static_cast<unsigned char>(code));
        ASSERT_GE(utf8.size(), 1u);
        ASSERT_LE(utf8.size(), 3u);
        for (char c : utf8) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "code " << code;
        }
    }
}

TEST(Cp437, CodeOfIsTheReverseOfTheTable) {
    // Every code but 0 owns its symbol alone; 0 shares the blank with 32.
    for (int code = 1; code < 256; ++code) {
        EXPECT_EQ(cp437_code_of(kCp437Symbols[code]), code) << "code " << code;
    }
    EXPECT_EQ(cp437_code_of(U' '), 32);
    EXPECT_EQ(cp437_code_of(U'~'), 126);
    // Characters the code page has no symbol for, control characters included.
    for (char32_t none : {0x4E2D, 0x20AC, 0x0001, 0x007F, 0x0080, 0x1F600}) {
        EXPECT_EQ(cp437_code_of(none), -1) << "U+" << std::hex << unsigned(none);
    }
}

}  // namespace
}  // namespace hemquiz::term
