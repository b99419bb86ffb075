/*
 * Checks StreamCodec in both directions between the program's one-byte codes and the bytes of a
 * named character set, then the test for UTF-8 codeset names. Encoding appends the bytes for a
 * string of codes to an output string in one call. Reading goes through the codec's own state:
 * bytes are fed in singly and codes are drawn out as soon as they are settled. The tables pair
 * each input with its exact result, including sets that cannot be used and sequences that are
 * broken or cut short.
 */
#include "term/stream_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "term/utf8.h"

namespace hemquiz::term {
namespace {

// The codes read from bytes, the whole input given at once and then ended.
std::string codes_read(StreamCodec& codec, std::string_view bytes) {
    // Draining after each byte with false leaves an unfinished character waiting in the codec. The
    // inner loop is a while because one byte may settle several: the z in E2 95 z shows that the
    // two bytes before it form no character. The last loop passes true, which gives up waiting, so
    // the C3 at the end of "Zo\xC3" comes out as itself.
    std::string codes;
    for (const char byte : bytes) {
        codec.feed(static_cast<unsigned char>(byte));
        while (const std::optional<unsigned char> code = codec.next_code(false))
            codes += char(*code);
    }
    while (const std::optional<unsigned char> code = codec.next_code(true)) codes += char(*code);
    return codes;
}

std::string encoded(const StreamCodec& codec, std::string_view codes) {
    std::string out;
    codec.encode(codes, out);
    return out;
}

TEST(StreamCodec, WritesTheLocaleSet) {
    const struct {
        const char* codeset;
        std::string_view codes;
        std::string_view bytes;
        const char* why;
    } cases[] = {
        {"UTF-8", "Zo\x89 Ren\x82", "Zoë René", "letters as UTF-8"},
        {"UTF-8", "\xC9\xCD\xBB", "╔═╗", "box symbols as UTF-8"},
        {"UTF-8", "a\r\n\t\a\x01", "a\r\n\t\a\x01", "the stream's controls stay bytes"},
        {"UTF-8", "\x7F", "⌂", "127 is the house"},
        {"ISO-8859-1", "Ren\x82 \xCD", "Ren\xE9 ?", "one byte each, ? where none"},
        {"ANSI_X3.4-1968", "Ren\x82 \xCD", "Ren\x82 \xCD", "the C locale: bytes as they are"},
        {"NO-SUCH-SET", "Ren\x82", "Ren\x82", "a set that cannot be used: bytes as they are"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(StreamCodec(Charset::named(c.codeset)), c.codes), c.bytes)
            << c.codeset << ": " << c.why;
    }
}

TEST(StreamCodec, ReadsTheLocaleSet) {
    const struct {
        const char* codeset;
        std::string_view bytes;
        std::string_view codes;
        const char* why;
    } cases[] = {
        {"UTF-8", "Zoë\r", "Zo\x89\r", "a UTF-8 letter is its code"},
        {"UTF-8", "Søren", "Soren", "transliterated"},
        {"UTF-8", "a中b", "ab", "a character without a code is dropped"},
        {"UTF-8", "Zo\x89\r", "Zo\x89\r", "no UTF-8: the code page 437 byte stays"},
        {"UTF-8", "\x82\xA4", "\x82\xA4", "stray bytes stay, one by one"},
        {"UTF-8", "Zo\xC3", "Zo\xC3", "cut off by the end: the byte stays"},
        {"UTF-8", "\xE2\x95z", "\xE2\x95z", "broken: each byte stays"},
        {"UTF-8", "\x1B\x7F\x03", "\x1B\x7F\x03", "bytes below 128 are themselves"},
        {"ISO-8859-1", "Ren\xE9", "Ren\x82", "a Latin-1 letter is its code"},
        {"CP1252", "\x81", "\x81", "a byte the set leaves out stays"},
        {"EUC-JP", "\xA6\xC1", "\xE0", "alpha"},
        {"ANSI_X3.4-1968", "Zo\xC3\xAB", "Zo\xC3\xAB", "the C locale: bytes as they are"},
    };
    for (const auto& c : cases) {
        // Each case needs a codec of its own, since bytes held back from one input would otherwise
        // run into the next.
        StreamCodec codec(Charset::named(c.codeset));
        EXPECT_EQ(codes_read(codec, c.bytes), c.codes) << c.codeset << ": " << c.why;
    }
}

// The codec a device holds before the start: the bytes pass as in the C locale.
TEST(StreamCodec, TheStandInPassesBytesAsTheCLocaleDoes) {
    StreamCodec stand_in;
    EXPECT_TRUE(stand_in.passes_bytes());
    EXPECT_EQ(encoded(stand_in, "Ren\x82 \xCD"), "Ren\x82 \xCD");
    EXPECT_EQ(codes_read(stand_in, "Zo\xC3\xAB"), "Zo\xC3\xAB");
}

// A character arriving a byte at a time waits for its last byte.
TEST(StreamCodec, WaitsForTheRestOfACharacter) {
    StreamCodec codec(Charset::named("UTF-8"));
    codec.feed(0xC3);
    // C3 alone could still become a character, so nothing comes out yet; with AB it makes ë, code
    // 0x89. The final call with true shows that no byte was left behind.
    EXPECT_EQ(codec.next_code(false), std::nullopt);
    codec.feed(0xAB);
    EXPECT_EQ(codec.next_code(false), std::optional<unsigned char>(0x89));
    EXPECT_EQ(codec.next_code(true), std::nullopt);
}

TEST(Utf8, CodesetNames) {
    const struct {
        const char* name;
        bool utf8;
    } cases[] = {
        {"UTF-8", true},   {"utf8", true},        {"UTF_8", true}, {"utf-8", true},
        {"UTF-16", false}, {"ISO-8859-1", false}, {"", false},     {"UTF-88", false},
    };
    // Case and the separator do not matter, but the whole name must match: UTF-88 begins like
    // UTF-8 and is still refused.
    for (const auto& c : cases) EXPECT_EQ(is_utf8_codeset(c.name), c.utf8) << c.name;
}

}  // namespace
}  // namespace hemquiz::term
