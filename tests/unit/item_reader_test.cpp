/*
 * Checks how raw bytes are cut into items, without any file: a Refill made by the test feeds an
 * InputBuffer, and read_item_from takes items from it until it reports an error. The table gives
 * the items expected and the error that follows them, and further tests cover how much is read and
 * what a failing refill does.
 */
#include "files/item_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errors.h"

namespace hemquiz::files {
namespace {

using namespace std::string_literals;

// A refill over fixed bytes, at most `chunk` of them per call, like a file read in pieces.
Refill bytes_source(std::string bytes, std::size_t chunk, std::size_t* pulled = nullptr) {
    return [bytes = std::move(bytes), chunk, pulled,
            at = std::size_t{0}](std::span<unsigned char> into) mutable -> FillResult {
        // Once the bytes are used up this is 0, and a refill of 0 bytes without an error is how
        // the end of the data is told. The position lives in the lambda, so each source is good
        // for one pass.
        std::size_t n = std::min({chunk, into.size(), bytes.size() - at});
        std::memcpy(into.data(), bytes.data() + at, n);
        at += n;
        if (pulled != nullptr) *pulled += n;
        return {n, 0};
    };
}

struct ReadOutcome {
    std::vector<std::string> items;
    int error = 0;  // of the read that came after the items
};

// Reads items until one fails; a well-formed input always ends in 62.
ReadOutcome read_all(Refill refill) {
    InputBuffer input(std::move(refill));
    ReadOutcome outcome;
    for (;;) {
        ItemResult item = read_item_from(input);
        if (item.error != 0) {
            outcome.error = item.error;
            return outcome;
        }
        outcome.items.push_back(std::move(item.text));
    }
}

struct ItemCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> items;
    // Running out of data is the normal end, so only the cases with an overlong item name another
    // error.
    int error = err::kInputPastEnd;
};

// Has to stand before kItemCases, which builds several of its strings from it.
const std::string kLongest(kMaxTextLength, 'x');

// A quote as the very first byte and one after a tab differ: "ab" followed by cd gives ab and cd
// in the first case, but only ab in the second. Blanks after the longest item count only if more
// text follows, so 900 of them before a comma are cut while two before an x make the item too
// long. The case with NUL bytes needs the s suffix, as a plain literal would end at the first of
// them.
const ItemCase kItemCases[] = {
    {"lines ended by CR LF", "one\r\ntwo\r\n", {"one", "two"}},
    {"blanks around a line", "   three blanks   \r\n", {"three blanks"}},
    {"last line without a line end", "a\r\nb", {"a", "b"}},
    {"a comma splits a line", "left, right\r\n", {"left", "right"}},
    {"a trailing comma gives one more empty item", "a,\r\nb\r\n", {"a", "", "b"}},
    {"a quoted item keeps its comma", "\"a, b\"\r\nc\r\n", {"a, b", "c"}},
    {"a quoted item keeps its line ends", "\"x\r\ny\nz\"\r\n", {"x\r\ny\nz"}},
    {"a comma after the closing quote, then the line end", "\"a,b\",\r\nc", {"a,b", "", "c"}},
    {"blanks and a comma after the closing quote", "\"a\"   ,b", {"a", "b"}},
    {"text after the closing quote begins the next item", "\"ab\"cd\r\n", {"ab", "cd"}},
    {"a CR after the closing quote without LF", "\"ab\"\rcd", {"ab", "cd"}},
    {"a quote later in a line is ordinary", "say \"hi\", you\r\n", {"say \"hi\"", "you"}},
    {"a quote without its closing quote runs to the end", "\"abc\r\ndef", {"abc\r\ndef"}},
    {"the text of a quoted item loses its outer blanks", "\"  in quotes  \"", {"in quotes"}},
    {"empty and blank lines are empty items", "a\r\n\r\n   \r\nb", {"a", "", "", "b"}},
    {"line feeds alone end nothing", "one\ntwo\nthree\n", {"onetwothree"}},
    {"a CR right after an LF is dropped too", "a\n\rb\r\nc", {"ab", "c"}},
    {"carriage returns alone end items", "a\rb\r", {"a", "b"}},
    {"CR CR gives an empty item between", "a\r\rb", {"a", "", "b"}},
    {"0x1A ends the data for good",
     "a\r\nb\x1A"
     "c\r\nd\r\n",
     {"a", "b"}},
    {"0x1A as the first byte",
     "\x1A"
     "a\r\n",
     {}},
    {"0x1A inside quotes",
     "\"ab\x1A"
     "cd\"",
     {"ab"}},
    {"NUL bytes are left out", "a\0b\r\n\"c\0d\"\r\n"s, {"ab", "cd"}},
    {"leading tabs go, trailing tabs stay", "\tab\t\r\n", {"ab\t"}},
    {"a quote after leading tabs makes a quoted text", "\t\"ab\"cd\r\n", {"ab"}},
    {"blanks only", "     ", {}},
    {"an empty file", "", {}},
    {"an item of the longest length", kLongest + "\r\n", {kLongest}},
    {"trailing blanks past the limit are cut",
     kLongest + std::string(900, ' ') + ",y",
     {kLongest, "y"}},
    {"an item one byte too long", kLongest + "x\r\n", {}, err::kIllegalFunctionCall},
    {"a quoted item one byte too long", "\"" + kLongest + "x\"", {}, err::kIllegalFunctionCall},
    {"a too long item after good ones",
     "ok\r\n" + kLongest + "  x",
     {"ok"},
     err::kIllegalFunctionCall},
};

// Every case is read with refills of several sizes: where the buffer boundaries fall must not
// change any item (a CR LF split across two refills, a read-back at the buffer's last byte).
TEST(ItemReader, CutsBytesIntoItems) {
    for (const ItemCase& c : kItemCases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kBufferSize}) {
            SCOPED_TRACE(std::string(c.what) + ", refills of " + std::to_string(chunk));
            ReadOutcome outcome = read_all(bytes_source(c.bytes, chunk));
            EXPECT_EQ(outcome.items, c.items);
            EXPECT_EQ(outcome.error, c.error);
        }
    }
}

TEST(ItemReader, GivesUpOnAnOverlongItemWithoutReadingToItsEnd) {
    std::size_t pulled = 0;
    InputBuffer input(bytes_source(std::string(8 << 20, 'x'), kBufferSize, &pulled));
    EXPECT_EQ(read_item_from(input).error, err::kIllegalFunctionCall);
    // The source has 8388608 bytes to give. The bound allows the longest text and two buffers
    // more, so reading on to the end of the item would fail it.
    EXPECT_LE(pulled, kMaxTextLength + 2 * kBufferSize);
}

TEST(ItemReader, AFailedRefillIsReportedAndEndsTheData) {
    int calls = 0;
    InputBuffer input([&calls](std::span<unsigned char> into) -> FillResult {
        // The first call gives "ab,cd". The comma completes ab, but cd might go on, so the second
        // read asks for more and meets the error.
        if (++calls > 1) return {0, err::kDeviceIoError};
        std::memcpy(into.data(), "ab,cd", 5);
        return {5, 0};
    });
    EXPECT_EQ(read_item_from(input).text, "ab");
    // The cd already taken is not handed out as an item; the read gives the error instead, and the
    // next read repeats it.
    EXPECT_EQ(read_item_from(input).error, err::kDeviceIoError);
    EXPECT_EQ(read_item_from(input).error, err::kDeviceIoError);
    EXPECT_EQ(calls, 2);  // once the data has ended, nothing more is asked of the file
}

}  // namespace
}  // namespace hemquiz::files
