/*
 * Checks Charset in both directions: glyph() turns a code page 437 code into the bytes a terminal
 * is sent, and decode() turns typed bytes back into a code. Tables of known symbols pin single
 * results for sets made with Charset::named, and sweeps over kCodesets hold properties that must
 * be true of whatever set is given. An empty result of decode() means that more bytes may complete
 * the character; any other result says how many bytes to drop, and callers loop on that length.
 * UTF-8 decoding is also compared with KeyDecoder, so that the two cannot drift apart. The fixture
 * at the end covers Charset::from_locale, which depends on LC_ALL and on the locale of the whole
 * process.
 */
#include "term/charset.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "key_test_support.h"  // how keys print: one printer for DecodedKey in every test
#include "term/cp437.h"
#include "term/key_decoder.h"

// The expected transliterations of what is shown are those of the C locale, in which the tests
// run (nothing here sets the locale for good); those of what is typed are C.UTF-8's in any locale.

namespace hemquiz::term {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of TypedCharacter; inside the unnamed namespace below it would not be found, and failures would
// print raw bytes.
void PrintTo(const TypedCharacter& typed, std::ostream* out) {
    *out << "{length " << typed.length << ", code " << typed.code
         << (typed.character ? "}" : ", no character}");
}

namespace {

// Gives two digits and a blank for each byte, so "\xC3\xA9" becomes "c3 a9 ". Failure messages use
// it because broken or partial characters would not show on a terminal.
std::string hex(std::string_view bytes) {
    std::string out;
    const char* digits = "0123456789abcdef";
    for (char c : bytes) {
        // Where char is signed, 0xE9 is negative, and shifting it without this cast would index
        // before the start of the digits.
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
        out += ' ';
    }
    return out;
}

// Sets tried for the properties below: single-byte and multibyte sets of real locales, and
// names that must fall back.
const char* const kCodesets[] = {
    "ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-2",  "ISO-8859-5", "ISO-8859-7", "ISO-8859-15",
    "CP1251",         "CP1252",     "KOI8-R",      "KOI8-U",     "IBM437",     "IBM850",
    "IBM866",         "TIS-620",    "GEORGIAN-PS", "EUC-JP",     "EUC-KR",     "EUC-TW",
    "GB18030",        "GBK",        "BIG5",        "BIG5-HKSCS", "SHIFT_JIS",  "IBM037",
    "UTF-16",         "UTF-7",      "NO-SUCH-SET", "",
};

// What an 8-bit terminal may be sent for one cell: one byte, no control, no C1 control. Written
// for any set and any code, so that a fuzz target can call it with whatever it draws.
void expect_one_plain_byte(const Charset& charset, unsigned char code) {
    const std::string_view glyph = charset.glyph(code);
    // An ASSERT in a helper leaves only the helper, which is enough here: glyph[0] is not read
    // when the glyph is empty, and the sweep that called it goes on with the next code.
    ASSERT_EQ(glyph.size(), 1u) << charset.codeset() << " code " << int(code);
    const auto byte = static_cast<unsigned char>(glyph[0]);
    EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0)
        << charset.codeset() << " code " << int(code) << " gives " << hex(glyph);
    // Printable ASCII must come out unchanged whatever the set's own byte is. IBM037 has 'A' at
    // 0xC1, which would pass the range check above and still show a wrong letter.
    if (code >= 0x20 && code < 0x7F) {
        EXPECT_EQ(byte, code) << charset.codeset();
    }
}

// What any set must make of typed bytes: a length within them, a code or none, and "more bytes
// needed" only where a longer character can still come.
void expect_sound_step(const Charset& charset, std::string_view bytes) {
    const std::optional<TypedCharacter> step = charset.decode(bytes);
    if (!step) {
        // One byte is always a whole character in a single-byte set, so waiting would hold back a
        // key for nothing. The Ascii form may wait, since it tries UTF-8 first: 0xE9 can begin a
        // three-byte character.
        EXPECT_NE(charset.form(), Charset::Form::SingleByte)
            << charset.codeset() << " waits after " << hex(bytes);
        // Once the caller says that nothing follows, decode() has to settle on a result, or the
        // held bytes would never be let go.
        EXPECT_TRUE(charset.decode(bytes, Charset::Rest::CutOff))
            << charset.codeset() << " waits for bytes cut off: " << hex(bytes);
        // Bounds the wait for input of any length. The sweep in this file passes two bytes at
        // most, so the bound matters to callers that pass longer texts.
        EXPECT_LT(bytes.size(), 8u) << charset.codeset() << " waits after " << hex(bytes);
        return;
    }
    // A length of 0 would keep a caller that drops the decoded bytes in its loop for ever, and one
    // beyond the input would make it drop bytes it does not have.
    EXPECT_GE(step->length, 1u) << charset.codeset() << " " << hex(bytes);
    EXPECT_LE(step->length, bytes.size()) << charset.codeset() << " " << hex(bytes);
    // Code 0 is excluded because it shows as a blank, and a typed blank is code 32; -1 stands for
    // no code.
    EXPECT_TRUE(step->code == -1 || (step->code >= 1 && step->code <= 255))
        << charset.codeset() << " " << hex(bytes) << " gives " << step->code;
}

// The spellings of UTF-8 differ in case and punctuation and must all give the same form. A set
// that falls back is SingleByte and not Ascii, although it shows only ASCII: the Ascii form tries
// typed bytes as UTF-8, so 0xE9 waits there, while the fallback answers it at once with no code.
TEST(Charset, FormOfEachCodeset) {
    const struct {
        const char* codeset;
        Charset::Form form;
        bool fell_back;
    } cases[] = {
        {"UTF-8", Charset::Form::Utf8, false},
        {"utf8", Charset::Form::Utf8, false},
        {"utf-8", Charset::Form::Utf8, false},
        {"UTF_8", Charset::Form::Utf8, false},
        {"ISO-8859-1", Charset::Form::SingleByte, false},
        {"ANSI_X3.4-1968", Charset::Form::Ascii, false},
        {"KOI8-R", Charset::Form::SingleByte, false},
        {"EUC-JP", Charset::Form::Multibyte, false},
        {"GB18030", Charset::Form::Multibyte, false},
        // Unknown to iconv, or printable ASCII not itself: ASCII stands in.
        {"NO-SUCH-SET", Charset::Form::SingleByte, true},
        {"", Charset::Form::SingleByte, true},
        {"IBM037", Charset::Form::SingleByte, true},
        {"UTF-16", Charset::Form::SingleByte, true},
    };
    for (const auto& c : cases) {
        const Charset charset = Charset::named(c.codeset);
        // The name stays as it was given even after a fallback, so that fell_back() is what tells
        // the two apart.
        EXPECT_EQ(charset.codeset(), c.codeset);
        EXPECT_EQ(charset.form(), c.form) << c.codeset;
        EXPECT_EQ(charset.fell_back(), c.fell_back) << c.codeset;
    }
}

TEST(Charset, Utf8KeepsTheCodePageBytes) {
    for (const char* name : {"UTF-8", "utf8"}) {
        const Charset charset = Charset::named(name);
        // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
        // would not end.
        for (int code = 0; code < 256; ++code) {
            const auto c = static_cast<unsigned char>(code);
            EXPECT_EQ(charset.glyph(c), cp437_utf8(c)) << name << " code " << code;
        }
    }
}

// The rows follow one order of choice: the set's own byte if it is a single one and no control,
// else a transliteration of exactly one character, else "?". In KOI8-R, code 0xC4 has the byte
// 0x80, a C1 control, so it becomes "-"; code 0xCD has 0xA0, which may be sent as it is.
TEST(Charset, GlyphsOfKnownSymbols) {
    const struct {
        const char* codeset;
        unsigned char code;
        std::string_view glyph;
        const char* why;
    } cases[] = {
        {"ISO-8859-1", 0x82, "\xE9", "e acute is the set's own"},
        {"ISO-8859-1", 0xAE, "\xAB", "guillemet is the set's own"},
        {"ISO-8859-1", 0xAB, "\xBD", "one half is the set's own"},
        {"ISO-8859-1", 0x14, "\xB6", "pilcrow is the set's own"},
        {"ISO-8859-1", 0xFF, "\xA0", "no-break space is the set's own"},
        {"ISO-8859-1", 0xCD, "?", "double horizontal line: none, no transliteration"},
        {"ISO-8859-1", 0xC4, "-", "single horizontal line: transliterated"},
        {"ISO-8859-1", 0x01, "?", "smiling face: none"},
        {"ISO-8859-1", 0x7F, "?", "house: none"},
        {"ISO-8859-1", 0x00, " ", "code 0 is a blank"},
        {"ISO-8859-1", 'A', "A", "ASCII is itself"},
        {"ANSI_X3.4-1968", 0xAE, "?", "guillemet: \"<<\" would take two cells"},
        {"ANSI_X3.4-1968", 0xAB, "?", "one half: \" 1/2\" would take four cells"},
        {"ANSI_X3.4-1968", 0xFF, " ", "no-break space: transliterated"},
        {"ANSI_X3.4-1968", 0x82, "?", "e acute: none"},
        {"KOI8-R", 0xCD, "\xA0", "double horizontal line is the set's own"},
        {"KOI8-R", 0xBA, "\xA1", "double vertical line is the set's own"},
        {"KOI8-R", 0xC4, "-", "single horizontal line: its own byte 0x80 is a C1 control"},
        {"KOI8-R", 0xB0, "?", "light shade: its own byte 0x90 is a C1 control"},
        {"CP1252", 0x82, "\xE9", "e acute is the set's own"},
        {"CP1252", 0x9F, "?", "f hook: its own byte 0x83 is a C1 control"},
        {"EUC-JP", 0xF1, "?", "plus-minus: its two bytes would show two columns wide"},
        {"GB18030", 0xCD, "?", "double horizontal line: its two bytes likewise"},
        {"NO-SUCH-SET", 'A', "A", "the fallback keeps ASCII"},
        {"NO-SUCH-SET", 0x82, "?", "the fallback has nothing beyond ASCII"},
        {"IBM037", 'A', "A", "ASCII, never the set's own byte 0xC1"},
    };
    for (const auto& c : cases) {
        // The temporary Charset lives until the comparison has been made, so a glyph that points
        // into its tables can still be read. Keeping the view in a variable and comparing it in a
        // later statement would not be sound.
        EXPECT_EQ(Charset::named(c.codeset).glyph(c.code), c.glyph)
            << c.codeset << " code " << int(c.code) << ": " << c.why;
    }
}

// kCodesets leaves out UTF-8, the one form whose glyphs may be longer. Multibyte sets are held to
// one byte too, since their two-byte symbols would take two columns and shift the rest of the row.
TEST(Charset, EveryGlyphOutsideUtf8IsOnePlainByte) {
    for (const char* name : kCodesets) {
        const Charset charset = Charset::named(name);
        for (int code = 0; code < 256; ++code) {
            expect_one_plain_byte(charset, static_cast<unsigned char>(code));
        }
    }
}

// Tightens the sweep above, which accepts bytes from 0xA0 up: ASCII itself and the sets replaced
// by it must send none of those, because a terminal could show anything for them.
TEST(Charset, AsciiGlyphsStayBelow0x80) {
    for (const char* name : {"ANSI_X3.4-1968", "NO-SUCH-SET", "IBM037"}) {
        const Charset charset = Charset::named(name);
        for (int code = 0; code < 256; ++code) {
            const auto byte = static_cast<unsigned char>(charset.glyph(code)[0]);
            EXPECT_LT(byte, 0x80) << name << " code " << code;
        }
    }
}

// The tables outside UTF-8 are built when first needed; copies made before then share them, and
// they last as long as any copy does.
TEST(Charset, CopiesShareTablesBuiltLater) {
    // Held in an optional so that the original can be destroyed in the middle of the test while
    // the copy lives on.
    std::optional<Charset> original = Charset::named("ISO-8859-1");
    // The copy has to be made before the first glyph beyond ASCII is asked for; after that the
    // tables would exist already, and the test would no longer show that later building reaches
    // earlier copies.
    const Charset copy = *original;
    EXPECT_EQ(original->glyph(0x82), "\xE9");
    // If the tables belonged to the original alone, the copy would read freed memory from here on.
    original.reset();
    EXPECT_EQ(copy.glyph(0x82), "\xE9");
    EXPECT_EQ(copy.decode("\xE9"), (TypedCharacter{1, 0x82}));
    EXPECT_EQ(copy.form(), Charset::Form::SingleByte);
}

// What is shown can be typed: a byte of the set's own comes back as the code it shows.
TEST(Charset, SingleByteGlyphsDecodeToTheirCode) {
    for (const char* name : {"ISO-8859-1", "ISO-8859-15", "CP1252", "KOI8-R", "IBM866"}) {
        const Charset charset = Charset::named(name);
        // Starts at 1 because code 0 shows as a blank, which decodes to 32 and not back to 0.
        for (int code = 1; code < 256; ++code) {
            const std::string_view glyph = charset.glyph(code);
            if (static_cast<unsigned char>(glyph[0]) < 0x80) continue;  // ASCII stand-ins
            EXPECT_EQ(charset.decode(glyph), (TypedCharacter{1, code})) << name << " " << code;
        }
    }
}

// {1, -1} is a real character without a code, such as the euro sign in CP1252, whereas {1, -1,
// false} means that the bytes form no character, such as 0x81 there. Typing is wider than showing:
// 0x80 in KOI8-R decodes to 0xC4, although glyph() avoids sending that byte.
TEST(Charset, DecodesTypedCharacters) {
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\xA6" followed directly by A would be read as one escape.
    const struct {
        const char* codeset;
        std::string_view bytes;
        std::optional<TypedCharacter> step;
        const char* why;
    } cases[] = {
        {"ISO-8859-1", "\xE9", TypedCharacter{1, 0x82}, "e acute"},
        {"ISO-8859-1", "\xE9\xE9", TypedCharacter{1, 0x82}, "one byte at a time"},
        {"ISO-8859-1", "\xFF", TypedCharacter{1, 0x98}, "y diaeresis"},
        {"ISO-8859-1", "\xA4", TypedCharacter{1, -1}, "currency sign: no code"},
        {"ISO-8859-1", "\x80", TypedCharacter{1, -1}, "a C1 control: no code"},
        {"ISO-8859-2", "\xA3", TypedCharacter{1, 'L'}, "L stroke: transliterated"},
        {"ISO-8859-2", "\xB3", TypedCharacter{1, 'l'}, "l stroke: transliterated"},
        {"ISO-8859-2", "\xE9", TypedCharacter{1, 0x82}, "e acute is the code page's own"},
        {"CP1252", "\x81", TypedCharacter{1, -1, false}, "a byte the set leaves out"},
        {"ISO-8859-1", "A", TypedCharacter{1, 'A'}, "ASCII is itself"},
        {"ISO-8859-1", "\x1B", TypedCharacter{1, -1}, "a control has no code"},
        {"KOI8-R", "\xA0", TypedCharacter{1, 0xCD}, "double horizontal line"},
        {"KOI8-R", "\x80", TypedCharacter{1, 0xC4}, "single horizontal line"},
        {"KOI8-R", "\xC1", TypedCharacter{1, -1}, "Cyrillic a: no code"},
        {"CP1252", "\x83", TypedCharacter{1, 0x9F}, "f hook"},
        {"CP1252", "\x80", TypedCharacter{1, -1}, "euro sign: no code"},
        {"NO-SUCH-SET", "\xE9", TypedCharacter{1, -1}, "the fallback drops it too"},
        {"EUC-JP", "\xA6\xC1", TypedCharacter{2, 0xE0}, "alpha"},
        {"EUC-JP", "\xA1\xDE", TypedCharacter{2, 0xF1}, "plus-minus"},
        {"EUC-JP", "\xA4\xA2", TypedCharacter{2, -1}, "hiragana a: no code"},
        {"EUC-JP", "\xA6\xC1\xA6", TypedCharacter{2, 0xE0}, "the next character waits"},
        {"EUC-JP", "\xA6", std::nullopt, "a lead byte waits"},
        {"EUC-JP", "\x8E", std::nullopt, "the half-width lead byte waits"},
        {"EUC-JP",
         "\xA6"
         "A",
         TypedCharacter{1, -1, false}, "A cuts it off and starts anew"},
        {"GB18030", "\x81\x30\x87\x35", TypedCharacter{4, 0x80}, "C cedilla, four bytes"},
        {"GB18030", "\x81\x30\x87", std::nullopt, "three of four bytes wait"},
        {"GB18030", "\xA8\xA6", TypedCharacter{2, 0x82}, "e acute, two bytes"},
        {"GB18030", "\xA8\x54", TypedCharacter{2, 0xCD}, "double horizontal line"},
        {"GB18030", "\xD6\xD0", TypedCharacter{2, -1}, "a CJK character: no code"},
        {"GB18030", "\x81\x20", TypedCharacter{1, -1, false}, "a blank cuts it off"},
    };
    // Without a Rest argument more bytes may follow, so a lone lead byte gives an empty result.
    // When a byte that cannot continue the character arrives, only the bytes before it are
    // dropped: A6 then "A" gives length 1, and the "A" is decoded by the next call.
    for (const auto& c : cases) {
        EXPECT_EQ(Charset::named(c.codeset).decode(c.bytes), c.step)
            << c.codeset << " " << hex(c.bytes) << ": " << c.why;
    }
}

// For broken input the length covers the bytes that were still a possible start of a character. E0
// 80 80 gives 1, because 80 may not follow E0, while E2 95 "A" gives 2, because E2 95 was sound
// until the letter came.
TEST(Charset, DecodesUtf8) {
    const Charset utf8 = Charset::named("UTF-8");
    const struct {
        std::string_view bytes;
        std::optional<TypedCharacter> step;
        const char* why;
    } cases[] = {
        {"\xC3\xA9", TypedCharacter{2, 0x82}, "e acute"},
        {"\xE2\x95\x90", TypedCharacter{3, 0xCD}, "double horizontal line"},
        {"\xC2\xB2", TypedCharacter{2, 0xFD}, "superscript two has its code here"},
        {"\xE4\xB8\xAD", TypedCharacter{3, -1}, "a CJK character: no code"},
        {"\xF0\x9F\x98\x80", TypedCharacter{4, -1}, "beyond U+FFFF: no code"},
        {"\xC3", std::nullopt, "a lead byte waits"},
        {"\xE2\x95", std::nullopt, "two of three bytes wait"},
        {"\x80", TypedCharacter{1, -1, false}, "a continuation byte alone"},
        {"\xC0\x80", TypedCharacter{1, -1, false}, "an overlong lead byte"},
        {"\xE0\x80\x80", TypedCharacter{1, -1, false}, "overlong below U+0800"},
        {"\xED\xA0\x80", TypedCharacter{1, -1, false}, "a surrogate"},
        {"\xF4\x90\x80\x80", TypedCharacter{1, -1, false}, "beyond U+10FFFF"},
        {"\xF5\x80", TypedCharacter{1, -1, false}, "no lead byte"},
        {"\xE2\x95"
         "A",
         TypedCharacter{2, -1, false}, "A cuts it off and starts anew"},
        {"A", TypedCharacter{1, 'A'}, "ASCII is itself"},
        {"", std::nullopt, "no bytes yet"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8.decode(c.bytes), c.step) << hex(c.bytes) << ": " << c.why;
    }
}

// Uses newlocale, which makes a separate locale object, so asking does not change the locale of
// the process as setlocale would; the tests that expect the C locale stay unaffected.
bool have_c_utf8_locale() {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // A failed newlocale gives a null object, which must not be handed to freelocale.
    if (locale == locale_t{}) return false;
    freelocale(locale);
    return true;
}

// Letters the code page lacks: the one character the transliteration gives, where it gives one.
TEST(Charset, TypedLettersTheCodePageLacks) {
    if (!have_c_utf8_locale()) GTEST_SKIP() << "no C.UTF-8 locale to transliterate in";
    const Charset utf8 = Charset::named("UTF-8");
    const struct {
        std::string_view bytes;
        int code;
        const char* why;
    } cases[] = {
        {"ø", 'o', "o with stroke"},
        {"Ł", 'L', "L with stroke"},
        {"ř", 'r', "r with caron"},
        {"ş", 's', "s with cedilla"},
        {"ễ", 'e', "e with circumflex and tilde"},
        {"ă", 'a', "a with breve"},
        {"Ó", 'O', "capital O acute"},
        {"ó", 0xA2, "small o acute is the code page's own"},
        {"ñ", 0xA4, "n tilde is the code page's own"},
        {"œ", -1, "oe: two characters"},
        {"€", -1, "euro: three characters"},
        {"中", -1, "a CJK character: none"},
        {"\xEE\x80\x80", -1, "private use: the library's \"?\" for none"},
        {"\xC2\x80", -1, "a C1 control: none"},
    };
    // A character the code page has keeps its own code, as small o acute does with 0xA2. Otherwise
    // the transliteration counts only if it is one character, since a step carries one code: "oe"
    // gives -1. The "?" the library puts for an unknown character must not pass for a typed
    // question mark either.
    for (const auto& c : cases) {
        // The expected length is the whole text, so a character is dropped in full even when it
        // has no code; otherwise its remaining bytes would turn up as further keys.
        EXPECT_EQ(utf8.decode(c.bytes), (TypedCharacter{c.bytes.size(), c.code}))
            << hex(c.bytes) << ": " << c.why;
    }
}

// The C locale with a terminal that sends UTF-8 or Latin-1: UTF-8 where the bytes form it.
TEST(Charset, TypedBytesInTheCLocale) {
    // Bytes count as UTF-8 as long as they can form it and as Latin-1 once they cannot. E9 waits,
    // as it may begin three bytes; E9 "z" gives Latin-1 e acute with length 1; BA is answered at
    // once, since no UTF-8 character begins with it.
    const Charset ascii = Charset::named("ANSI_X3.4-1968");
    const struct {
        std::string_view bytes;
        Charset::Rest rest;
        std::optional<TypedCharacter> step;
        const char* why;
    } cases[] = {
        {"\xC3\xA9", Charset::Rest::MayFollow, TypedCharacter{2, 0x82}, "UTF-8 e acute"},
        {"\xC3\xB1\xC3", Charset::Rest::MayFollow, TypedCharacter{2, 0xA4}, "UTF-8 n tilde"},
        {"\xC2\xBA", Charset::Rest::MayFollow, TypedCharacter{2, 0xA7}, "UTF-8 ordinal"},
        {"\xE9", Charset::Rest::MayFollow, std::nullopt, "may begin a UTF-8 character: waits"},
        {"\xE9", Charset::Rest::CutOff, TypedCharacter{1, 0x82}, "cut off: Latin-1 e acute"},
        {"\xE9z", Charset::Rest::MayFollow, TypedCharacter{1, 0x82}, "no UTF-8: Latin-1"},
        {"\xE9\xA9", Charset::Rest::MayFollow, std::nullopt, "two of three: waits"},
        {"\xE9\xA9z", Charset::Rest::MayFollow, TypedCharacter{1, 0x82}, "broken: Latin-1"},
        {"\xF1", Charset::Rest::CutOff, TypedCharacter{1, 0xA4}, "Latin-1 n tilde"},
        {"\xBA", Charset::Rest::MayFollow, TypedCharacter{1, 0xA7}, "Latin-1 ordinal"},
        {"\x9B", Charset::Rest::MayFollow, TypedCharacter{1, -1}, "a C1 control: no code"},
        {"\xE4\xB8\xAD", Charset::Rest::MayFollow, TypedCharacter{3, -1}, "UTF-8 CJK: none"},
        {"A", Charset::Rest::MayFollow, TypedCharacter{1, 'A'}, "ASCII is itself"},
    };
    // When a longer start breaks, as in E9 A9 "z", only the first byte is taken as Latin-1. A9 is
    // left for the next call, which judges it afresh.
    for (const auto& c : cases) {
        EXPECT_EQ(ascii.decode(c.bytes, c.rest), c.step) << hex(c.bytes) << ": " << c.why;
    }
    // Stands after the table because only the two checks below need a transliteration; the rows
    // above are checked on systems without this locale too.
    if (!have_c_utf8_locale()) GTEST_SKIP() << "no C.UTF-8 locale to transliterate in";
    EXPECT_EQ(ascii.decode("\xC5\x81"), (TypedCharacter{2, 'L'})) << "UTF-8 L stroke";
    // 0xD8 is also a UTF-8 lead byte, so without CutOff it would wait and give no letter.
    EXPECT_EQ(ascii.decode("\xD8", Charset::Rest::CutOff), (TypedCharacter{1, 'O'}))
        << "Latin-1 O stroke";
}

// A cut-off start is given up one byte at a time: E2 95 gives length 1 here, but 2 when a letter
// follows it. A character that is already whole, as in the last row, comes out the same as without
// CutOff.
TEST(Charset, BytesCutOffAreNoCharacter) {
    const struct {
        const char* codeset;
        std::string_view bytes;
        TypedCharacter step;
    } cases[] = {
        {"UTF-8", "\xC3", TypedCharacter{1, -1, false}},
        {"UTF-8", "\xE2\x95", TypedCharacter{1, -1, false}},
        {"EUC-JP", "\xA6", TypedCharacter{1, -1, false}},
        {"GB18030", "\x81\x30\x87", TypedCharacter{1, -1, false}},
        {"UTF-8", "\xC3\xA9", TypedCharacter{2, 0x82}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Charset::named(c.codeset).decode(c.bytes, Charset::Rest::CutOff), c.step)
            << c.codeset << " " << hex(c.bytes);
    }
}

// The key texts the key decoder gives for printable ASCII and bytes beyond it, worked out from
// Charset::decode: the two must agree on UTF-8 byte for byte.
std::vector<DecodedKey> keys_by_charset(const Charset& charset, std::string_view bytes) {
    std::vector<DecodedKey> keys;
    while (!bytes.empty()) {
        const std::optional<TypedCharacter> step = charset.decode(bytes);
        if (!step) break;  // cut off at the end: held, and no key yet
        // 253 has no key text of its own in the key decoder; a character without a code is a
        // key without a text.
        if (step->code > 0 && step->code != 253) {
            keys.push_back({DecodedKey::Kind::Key, std::string(1, char(step->code))});
        } else {
            keys.push_back({DecodedKey::Kind::Key, {}});
        }
        // The loop ends only because each step has a length of at least 1, and remove_prefix is
        // defined only up to the size of the text; expect_sound_step checks both limits.
        bytes.remove_prefix(step->length);
    }
    return keys;
}

std::vector<DecodedKey> keys_by_key_decoder(std::string_view bytes) {
    // A new decoder for each text, so that a byte held at the end of one cannot join the beginning
    // of the next.
    KeyDecoder decoder;
    decoder.feed(bytes, 0);  // no tick: a character cut off at the end is still held
    std::vector<DecodedKey> keys;
    while (decoder.has_key()) keys.push_back(decoder.take());
    return keys;
}

TEST(Charset, Utf8DecodingMatchesTheKeyDecoder) {
    // Every lead byte range and every edge of the second byte's ranges, and an ASCII letter.
    const unsigned char alphabet[] = {'A',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                      0xC3, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    const Charset utf8 = Charset::named("UTF-8");
    // Holds the texts of the length before. Starting from one empty text, the 20 bytes of the
    // alphabet give 20, 400, 8000 and 160000 texts, 168420 in all; four bytes is the longest UTF-8
    // character.
    std::vector<std::string> texts{""};
    for (int length = 1; length <= 4; ++length) {
        // The longer texts go into a vector of their own, because adding to the one being walked
        // through would invalidate the loop over it.
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            for (unsigned char byte : alphabet) longer.push_back(text + char(byte));
        }
        for (const std::string& text : longer) {
            // Stops at the first difference, since one wrong rule would otherwise be reported for
            // thousands of texts.
            ASSERT_EQ(keys_by_charset(utf8, text), keys_by_key_decoder(text)) << hex(text);
        }
        texts = std::move(longer);
    }
}

// Tries every lead byte from 0x80 up, alone and with each of the 256 second bytes: 128 * 257 =
// 32896 steps for each set. No results are listed, as they depend on the tables of iconv; only
// what holds for any table is checked.
TEST(Charset, EveryTypedStepIsSound) {
    for (const char* name : kCodesets) {
        const Charset charset = Charset::named(name);
        for (int first = 0x80; first < 256; ++first) {
            std::string bytes(1, char(first));
            expect_sound_step(charset, bytes);
            for (int second = 0; second < 256; ++second) {
                // Cuts the text back to the lead byte, so that each second byte replaces the one
                // before it.
                bytes.resize(1);
                bytes += char(second);
                expect_sound_step(charset, bytes);
            }
        }
    }
}

// Sets LC_ALL for the test and puts the environment and the locale back afterwards.
class LocaleFromEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name is copied because a later setlocale call may overwrite the string this pointer
        // refers to.
        saved_locale_ = std::setlocale(LC_CTYPE, nullptr);
        const char* lc_all = std::getenv("LC_ALL");
        // An unset variable leaves the optional empty, which TearDown needs to tell it from one
        // that is set to an empty text.
        if (lc_all != nullptr) saved_lc_all_ = lc_all;
    }
    // GoogleTest runs this after a skipped or failed test as well, so a test may leave at any
    // point with the locale changed.
    void TearDown() override {
        if (saved_lc_all_) {
            setenv("LC_ALL", saved_lc_all_->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
        std::setlocale(LC_CTYPE, saved_locale_.c_str());
    }

  private:
    std::string saved_locale_;
    std::optional<std::string> saved_lc_all_;
};

TEST_F(LocaleFromEnvironment, CLocaleIsAscii) {
    setenv("LC_ALL", "C", 1);
    const Charset charset = Charset::from_locale();
    // This is the name glibc gives the character set of its C locale. It counts as a known set and
    // not as a fallback, which keeps its Ascii form and the trial of typed bytes as UTF-8.
    EXPECT_EQ(charset.codeset(), "ANSI_X3.4-1968");
    EXPECT_TRUE(charset.c_locale());
    EXPECT_FALSE(charset.fell_back());
    EXPECT_EQ(charset.glyph(0xCD), "?");
}

// A start that shows and reads only ASCII looks up no locale: the first glyph beyond it does.
TEST_F(LocaleFromEnvironment, LookedUpAtTheFirstNeedBeyondAscii) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    // The probe above has switched the process to C.UTF-8. It must be back in C, or the checks
    // below could not tell whether the Charset looked the locale up.
    std::setlocale(LC_CTYPE, "C");
    setenv("LC_ALL", "C.UTF-8", 1);
    const Charset charset = Charset::from_locale();
    const Charset copy = charset;
    EXPECT_EQ(charset.glyph('A'), "A");
    EXPECT_EQ(charset.decode("a"), (TypedCharacter{1, 'a'}));
    // Neither the glyph nor the typed letter above may have touched the locale; the next line asks
    // for a symbol beyond ASCII and must change it.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(charset.glyph(0xCD), "\u2550");
    EXPECT_STRNE(std::setlocale(LC_CTYPE, nullptr), "C");
    // The copy was made before the lookup, so it must not be left with what was known at that
    // time.
    EXPECT_TRUE(copy.is_utf8());
}

TEST_F(LocaleFromEnvironment, Utf8LocaleIsUtf8) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    setenv("LC_ALL", "C.UTF-8", 1);
    const Charset charset = Charset::from_locale();
    // Asked without any glyph before it: the form has to be right even when nothing beyond ASCII
    // has been shown yet.
    EXPECT_TRUE(charset.is_utf8());
    EXPECT_FALSE(charset.c_locale());
}

}  // namespace
}  // namespace hemquiz::term
