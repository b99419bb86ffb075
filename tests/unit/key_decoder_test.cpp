// The decoder's framing: which bytes make one key, the Esc timer, the terminal's answers, cut-off
// and overlong sequences, characters in the terminal's character set.
#include "term/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_test_support.h"
#include "term/cp437.h"

namespace hemquiz::term {
namespace {

using namespace test_keys;

// Single bytes, and Esc right before a character: that character with Alt.
TEST(KeyDecoder, CharactersAndEscWithACharacter) {
    expect_keys({
        {"printable", "a", chr('a')},
        {"printable", "~", chr('~')},
        {"Enter", "\r", chr(13)},
        {"Tab", "\t", chr(9)},
        {"Ctrl+A", "\x01", chr(1)},
        {"Ctrl+Z", "\x1a", chr(26)},
        {"Ctrl+\\", "\x1c", chr(28)},
        {"Ctrl+_", "\x1f", chr(31)},
        {"Ctrl+Space", std::string(1, '\0'), scan_code(scan::kCtrl2)},
        {"Alt+q", "\x1bq", scan_code(scan::kAltQ)},
        {"Alt+P", "\x1bP", scan_code(scan::kAltP)},
        {"Alt+a",
         "\x1b"
         "a",
         scan_code(scan::kAltA)},
        {"Alt+L", "\x1bL", scan_code(scan::kAltL)},
        {"Alt+z", "\x1bz", scan_code(scan::kAltZ)},
        {"Alt+m", "\x1bm", scan_code(scan::kAltM)},
        {"Alt+1", "\x1b\x31", scan_code(scan::kAlt1)},
        {"Alt+9", "\x1b\x39", scan_code(scan::kAlt9)},
    });
}

// A key that has no code is still a key (it ends a pause); bytes that are no key at all are not.
TEST(KeyDecoder, EscWithACharacterWithoutACodeIsOneKeyWithoutText) {
    expect_keys({
        {"Alt+0", "\x1b\x30", kUncoded},
        {"Alt+minus", "\x1b-", kUncoded},
        {"Alt+equals", "\x1b=", kUncoded},
        {"Alt+comma", "\x1b,", kUncoded},
        {"Alt+Space", "\x1b ", kUncoded},
        {"Alt+Backspace", "\x1b\x7f", kUncoded},
        {"Alt+Ctrl+H", "\x1b\x08", kUncoded},
        {"Alt+Ctrl+A", "\x1b\x01", kUncoded},
        {"Alt+Ctrl+Space", std::string("\x1b\0", 2), kUncoded},
        {"Alt+e-acute", "\x1b\xc3\xa9", kUncoded},
    });
}

// Esc right before another key is that key with Alt, and Alt with Esc has no code: Esc Esc is
// one key, so it neither passes two pauses nor clears an entry.
TEST(KeyDecoder, EscEscIsAltWithEsc) {
    expect_keys({
        {"Alt+Esc", "\x1b\x1b", kUncoded},
        {"Alt+Up", "\x1b\x1b[A", kUncoded},
        {"Alt+F1 as Esc and F1", "\x1b\x1bOP", scan_code(scan::kAltF1)},
        {"Alt+F5 as Esc and F5", "\x1b\x1b[15~", scan_code(scan::kAltF1 + 4)},
        {"Alt+Ctrl+F12 sets no request", "\x1b\x1b[24;5~", kUncoded},
        {"Alt+Delete (st)", "\x1b\x1b[P", kUncoded},
        {"Alt+keypad Enter", "\x1b\x1bOM", kUncoded},
    });
    EXPECT_EQ(decode("\x1b\x1b"
                     "a"),
              (Keys{kUncoded, chr('a')}));
    // Two Esc keys typed apart stay two Esc keys.
    KeyDecoder decoder;
    decoder.feed("\x1b", 0);
    decoder.tick(KeyDecoder::kEscTimeoutMs);
    decoder.feed("\x1b", 100);
    decoder.tick(100 + KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(take_all(decoder), (Keys{kEscKey, kEscKey}));
}

// The answers to the cursor style and device attributes questions are taken out of the keys.
TEST(KeyDecoder, TerminalAnswersAreTakenOutOfTheKeys) {
    const DecodedKey steady_block{Kind::CursorStyle, "2"};
    const struct {
        const char* what;
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"xterm: style, then attributes with typed keys around",
         "a\x1bP1$r2 q\x1b\\b\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cc",
         {chr('a'), steady_block, chr('b'), kAnswersEnd, chr('c')}},
        {"two-digit style", "\x1bP1$r14 q\x1b\\", {{Kind::CursorStyle, "14"}}},
        {"style not known", "\x1bP0$r\x1b\\\x1b[?6c", {kAnswersEnd}},
        {"an answer to something else", "\x1bP1$r0m\x1b\\", {}},
        {"urxvt: attributes alone", "\x1b[?1;2c", {kAnswersEnd}},
        {"string cut off by a key", "\x1bP1$r2\x1b[A", {scan_code(scan::kUp)}},
        {"an overlong attributes answer",
         "\x1b[?" + std::string(60, '1') + "cx",
         {kAnswersEnd, chr('x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool byte_by_byte : {false, true}) {
            KeyDecoder decoder;
            decoder.await_answers(0);
            if (byte_by_byte) {
                for (char b : c.bytes) decoder.feed(std::string_view(&b, 1), 5);
            } else {
                decoder.feed(c.bytes, 0);
            }
            decoder.tick(KeyDecoder::kAnswersGiveUpMs);
            EXPECT_EQ(take_all(decoder), c.keys);
        }
    }
}

TEST(KeyDecoder, EscPIsAltShiftPExceptWhileAnswersAreAwaited) {
    KeyDecoder decoder;
    decoder.await_answers(0);
    decoder.feed("\x1b[?6c", 0);
    EXPECT_FALSE(decoder.awaiting_answers());
    decoder.feed("\x1bP1", 10);
    decoder.tick(1000);
    EXPECT_EQ(take_all(decoder), (Keys{kAnswersEnd, scan_code(scan::kAltP), chr('1')}));

    // Alt+Shift+P typed while the answers are awaited: the first bytes of an answer, until the
    // wait for the answers is given up.
    decoder.await_answers(2000);
    decoder.feed("\x1bP", 2000);
    decoder.tick(3000);
    EXPECT_EQ(take_all(decoder), Keys{});
    decoder.tick(2000 + KeyDecoder::kAnswersGiveUpMs);
    EXPECT_EQ(take_all(decoder), Keys{scan_code(scan::kAltP)});
}

// A terminal that never answers: the wait for its answers is given up after a few seconds, and
// Esc P is Alt+Shift+P again. Until then, an answer that comes in pieces is still an answer.
TEST(KeyDecoder, TheWaitForAnswersIsGivenUpAndAnAnswerInPiecesIsStillOne) {
    KeyDecoder given_up;
    given_up.await_answers(0);
    EXPECT_EQ(given_up.deadline(), KeyDecoder::kAnswersGiveUpMs);
    given_up.tick(KeyDecoder::kAnswersGiveUpMs);
    EXPECT_FALSE(given_up.awaiting_answers());
    EXPECT_EQ(given_up.deadline(), std::nullopt);
    given_up.feed("\x1bPx", KeyDecoder::kAnswersGiveUpMs + 10);
    EXPECT_EQ(take_all(given_up), (Keys{scan_code(scan::kAltP), chr('x')}));

    const struct {
        const char* what;
        std::string first, rest;
        Keys keys;
    } pieces[] = {
        {"cursor style", "\x1bP1$r", "2 q\x1b\\\x1b[?6c", {{Kind::CursorStyle, "2"}, kAnswersEnd}},
        {"after its Esc", "\x1b", "[?62;22c", {kAnswersEnd}},
        {"after its CSI", "\x1b[", "?62;22c", {kAnswersEnd}},
        {"attributes", "\x1b[?62;", "22c", {kAnswersEnd}},
    };
    for (const auto& c : pieces) {
        SCOPED_TRACE(c.what);
        KeyDecoder decoder;
        decoder.await_answers(0);
        decoder.feed(c.first, 100);
        decoder.tick(1500);  // a slow link: long past the Esc timer
        decoder.feed(c.rest, 1600);
        EXPECT_EQ(take_all(decoder), c.keys);
    }
}

TEST(KeyDecoder, CutOffSequenceDropsItsBytesAndTheCutterStartsAnew) {
    EXPECT_EQ(decode("\x1b[1;\r"), Keys{chr(13)});
    EXPECT_EQ(decode("\x1b[1;\x1b[A"), Keys{scan_code(scan::kUp)});
    EXPECT_EQ(decode("\x1b[[\x1bOB"), Keys{scan_code(scan::kDown)});
    // Esc O then a control byte was Alt+Shift+O.
    EXPECT_EQ(decode("\x1bO\r"), (Keys{scan_code(scan::kAltQ + 8), chr(13)}));
}

TEST(KeyDecoder, OverlongSequenceIsSwallowedAndNeverHeld) {
    const std::string overlong = "\x1b[" + std::string(1000, '1') + "A";
    EXPECT_EQ(decode(overlong + "x"), Keys{chr('x')});
    EXPECT_EQ(decode_byte_by_byte(overlong + "x"), Keys{chr('x')});
    // 32 bytes in all is still a sequence; one more and it is dropped.
    const std::string zeros(26, '0');  // Esc [ zeros 1;5C: 32 bytes
    EXPECT_EQ(decode("\x1b[" + zeros + "1;5C"), Keys{scan_code(scan::kCtrlRight)});
    EXPECT_EQ(decode("\x1b[0" + zeros + "1;5Cx"), Keys{chr('x')});

    // The swallowing ends with the timeout too: a later key is a key.
    KeyDecoder decoder;
    decoder.feed("\x1b[" + std::string(100, '1'), 0);
    decoder.tick(KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(decoder.deadline(), std::nullopt);
    decoder.feed("A", 100);
    EXPECT_EQ(take_all(decoder), Keys{chr('A')});
}

TEST(KeyDecoder, LoneEscIsDecidedByTheTimer) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.deadline(), std::nullopt);
    decoder.feed("\x1b", 100);
    EXPECT_EQ(decoder.deadline(), 100 + KeyDecoder::kEscTimeoutMs);
    decoder.tick(100 + KeyDecoder::kEscTimeoutMs - 1);
    EXPECT_FALSE(decoder.has_key());
    decoder.tick(100 + KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(take_all(decoder), Keys{kEscKey});
    EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoder, SequenceSplitAcrossFeedsWithinTheTimeoutIsOneKey) {
    KeyDecoder decoder;
    decoder.feed("\x1b", 0);
    decoder.tick(20);
    decoder.feed("[1;", 25);
    decoder.tick(50);  // within the timeout of the last byte
    decoder.feed("5D", 52);
    EXPECT_EQ(take_all(decoder), Keys{scan_code(scan::kCtrlLeft)});

    decoder.feed("\x1b", 200);
    decoder.feed("k", 210);
    EXPECT_EQ(take_all(decoder), Keys{scan_code(scan::kAltA + 7)});  // Alt+K
}

TEST(KeyDecoder, TimeoutEndsWhatIsPending) {
    struct {
        const char* what;
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"Esc [ 1 ; cut off", "\x1b[1;", {}},
        {"Esc [ cut off", "\x1b[", {}},
        {"Esc O alone is Alt+Shift+O", "\x1bO", {scan_code(scan::kAltQ + 8)}},
        {"Esc O 5 cut off", "\x1bO5", {}},
        {"Esc Esc is Alt+Esc", "\x1b\x1b", {kUncoded}},
        {"Esc Esc [ cut off", "\x1b\x1b[", {kUncoded}},
        {"Esc Esc O", "\x1b\x1bO", {kUncoded}},
        {"Esc P alone is Alt+Shift+P", "\x1bP", {scan_code(scan::kAltP)}},
        {"half a character", "\xc3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyDecoder decoder;
        decoder.feed(c.bytes, 0);
        decoder.tick(KeyDecoder::kEscTimeoutMs);
        EXPECT_EQ(take_all(decoder), c.keys);
        EXPECT_EQ(decoder.deadline(), std::nullopt);
    }
}

TEST(KeyDecoder, BytesReadLateStillCompleteTheirSequence) {
    // The program read the rest of the arrow late, past the Esc's deadline, but no wait found
    // the terminal silent in between (no tick): it is still the arrow.
    KeyDecoder decoder;
    decoder.feed("\x1b", 0);
    decoder.feed("[A", 100);
    EXPECT_EQ(take_all(decoder), Keys{scan_code(scan::kUp)});
    // Once a wait has found nothing until the deadline, the Esc stands alone.
    decoder.feed("\x1b", 200);
    decoder.tick(200 + KeyDecoder::kEscTimeoutMs);
    decoder.feed("[A", 300);
    EXPECT_EQ(take_all(decoder), (Keys{kEscKey, chr('['), chr('A')}));
}

TEST(KeyDecoder, Utf8CharactersBecomeTheirCodePageCodes) {
    expect_keys({
        {"e acute", "\xc3\xa9", chr(130)},
        {"pound", "\xc2\xa3", chr(156)},
        {"light shade", "\xe2\x96\x91", chr(176)},
        {"smiling face", "\xe2\x98\xba", chr(1)},
        {"house", "\xe2\x8c\x82", chr(127)},
        {"no-break space", "\xc2\xa0", chr(255)},
    });
    // Every code but 253 comes back as itself from its own symbol.
    for (int code = 1; code < 256; ++code) {
        if (code == 253) continue;
        EXPECT_EQ(decode(cp437_utf8(static_cast<unsigned char>(code))),
                  Keys{chr(static_cast<unsigned char>(code))})
            << "code " << code;
    }
}

// A character without a code page 437 code, or bytes that are no character, count as one key
// without a code each: such a key ends a pause and never reaches poll_key.
TEST(KeyDecoder, Utf8WithoutACodeIsAKeyWithoutText) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"superscript two (code 253)", "\xc2\xb2"},
        {"CJK ideograph", "\xe4\xb8\xad"},
        {"four-byte emoji", "\xf0\x9f\x98\x80"},
        {"C1 control", "\xc2\x9b"},
        {"stray continuation", "\x80"},
        {"byte never in UTF-8", "\xff"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Keys keys = decode(c.bytes + "x");
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.back(), chr('x'));
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) EXPECT_EQ(keys[i], kUncoded);
    }
    // A lead byte cut off by another character: only the lead is lost.
    EXPECT_EQ(decode("\xc3"
                     "A"),
              (Keys{kUncoded, chr('A')}));
    EXPECT_EQ(decode("\xe2\x96\x1b[B"), (Keys{kUncoded, scan_code(scan::kDown)}));
}

// Another character set than UTF-8: its bytes are decoded to code page 437 codes.
TEST(KeyDecoder, CharactersInTheLocalesCharacterSet) {
    KeyDecoder latin1(0x7F, Charset::named("ISO-8859-1"));
    latin1.feed("\xe9\x1b\xe9", 0);  // e acute, then Alt with it
    latin1.tick(1000);
    EXPECT_EQ(take_all(latin1), (Keys{chr(130), kUncoded}));
}

// The C locale with a UTF-8 terminal ("su -", cron, containers): UTF-8 where the bytes form it,
// Latin-1 for the bytes that do not, also for a byte that only the timer ends.
TEST(KeyDecoder, CLocaleTakesUtf8AndLatin1) {
    const struct {
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"Jos\xc3\xa9 N\xc3\xba\xc3\xb1"
         "ez",
         {chr('J'), chr('o'), chr('s'), chr(0x82), chr(' '), chr('N'), chr(0xA3), chr(0xA4),
          chr('e'), chr('z')}},
        {"Ren\xe9"
         "e",
         {chr('R'), chr('e'), chr('n'), chr(0x82), chr('e')}},
        {"Ren\xe9", {chr('R'), chr('e'), chr('n'), chr(0x82)}},
        // Latin-1: e acute, then a copyright sign, which has no code.
        {"\xe9\xa9", {chr(0x82), kUncoded}},
    };
    for (const auto& c : cases) {
        KeyDecoder decoder(0x7F, Charset::named("ANSI_X3.4-1968"));
        decoder.feed(c.bytes, 0);
        decoder.tick(1000);
        EXPECT_EQ(take_all(decoder), c.keys) << c.bytes;
    }
}

TEST(KeyDecoder, EraseCharacterAndBackspace) {
    const struct {
        unsigned char erase_char;
        std::string bytes;
        DecodedKey key;
    } cases[] = {
        {0x7F, "\x7f", chr(8)},
        {0x7F, "\x08", chr(8)},
        {0x08, "\x7f", chr(127)},
        {0x08, "\x08", chr(8)},
        {0x15, "\x15", chr(8)},
        {0x00, std::string(1, '\0'),
         scan_code(scan::kCtrl2)},               // no erase character: NUL stays Ctrl+Space
        {0x1B, "\x1b[A", scan_code(scan::kUp)},  // Esc is never the erase character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.erase_char));
        EXPECT_EQ(decode(c.bytes, c.erase_char), Keys{c.key});
    }
}

TEST(KeyDecoder, KeyRequestsCarryNoTextExceptTheEcho) {
    const Keys keys = decode("\x1b[24;5~\x1b[23;5~\x1b[24;2~");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (DecodedKey{Kind::Break, ""}));
    EXPECT_EQ(keys[1], (DecodedKey{Kind::Pause, ""}));
    EXPECT_EQ(keys[2], (DecodedKey{Kind::Echo, std::string("\0\x72", 2)}));  // Ctrl+Print Screen
}

// A failure names the kind of every key, the terminal's answers included.
TEST(KeyDecoder, FailuresNameEveryKind) {
    EXPECT_EQ(::testing::PrintToString(DecodedKey{Kind::KeyboardFlags, "1"}),
              "KeyboardFlags{ 49 }");
    EXPECT_EQ(::testing::PrintToString(scan_code(scan::kUp)), "Key{ 0 72 }");
}

}  // namespace
}  // namespace hemquiz::term
