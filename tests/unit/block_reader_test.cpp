/*
 * Checks that a block reader reports the same runs and skipped lines however a file's bytes are
 * cut up. A Recorder handed to the reader collects the reports as short strings, in order, for
 * comparison with an expected list. The main test drives a table of sound and damaged files
 * through read_in_pieces(); two others feed the reader directly, and the last tests
 * percentage_in() on single lines.
 */
#include "results/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/results.h"
#include "app/tables.h"
#include "block_text.h"

namespace hemquiz::results {
namespace {

// A block with line n (1 to 11) replaced.
std::string block_with_line(int n, const std::string& text) {
    auto lines = block_lines("Ann Lee", {13, 13, 10}, "LR-ILR");
    // The text comes without a line end, which joined() adds to each line.
    lines[n - 1] = text;
    return joined(lines);
}

// Feeds slices of piece bytes, the last one shorter where the size does not divide evenly, since
// substr() stops at the end. piece must not be 0, or the loop would never advance. An empty file
// goes straight to finish().
std::vector<std::string> read_in_pieces(const std::string& file, std::size_t piece) {
    Recorder recorder;
    BlockReader reader(recorder);
    for (std::size_t at = 0; at < file.size(); at += piece) {
        reader.feed(std::string_view(file).substr(at, piece));
    }
    // Some things only the end decides: whether an unfinished block is to be skipped, and which
    // 0x1A lies near enough to the end to be an end mark.
    reader.finish();
    return recorder.events;
}

// A run is its name, the left, right and mixed percentages, and six verdict letters. The counts
// 13, 13 and 10 given to the helpers appear here as 36, 36 and 28.
const std::string kAnn = "run Ann Lee 36 36 28 LR-ILR";
const std::string kBob = "run Bob Roe 100 0 0 LLLLLL";

// One wrong fixed line costs the whole block: the damaged cases expect skip 1-11, and a whole
// block after it is still found. Line ends are treated more mildly: a bare line feed is accepted
// and marks the run with (LF).
TEST(BlockReader, FindsTheRunsAndNamesWhatItSkips) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> events;
    };
    const std::string bob = block("Bob Roe", {36, 0, 0}, "LLLLLL");
    // At the 128-byte limit, the mark, 126 letters and a CR make exactly 128; one more letter
    // turns the same mark into text. Where B follows \x1A the literal is split in two, because a
    // hex escape swallows every hex digit after it.
    const Case cases[] = {
        {"an empty file", "", {}},
        {"one whole block", block(), {kAnn}},
        {"the block of the README, written out",
         "Ann Lee\r\nBASIC PERCENTAGES:\r\nLEFT BRAIN   36%\r\nRIGHT BRAIN  36%\r\n"
         "MIXED BRAIN  28%\r\n"
         "You show preference for processing visual info as labels or symbols\r\n"
         "You show preference for complex multi-dimensional problems\r\n"
         "Some of your data was inconclusive - no trend found\r\n"
         "You show balance in using both oral and visual communication\r\n"
         "You prefer rational intellectual reasoning\r\n"
         "You prefer to combine parts into holistic concepts\r\n",
         {kAnn}},
        {"two blocks", block() + bob, {kAnn, kBob}},
        {"every verdict of every group",
         block("A B", {0, 3, 33}, "LLLLLL") + block("C D", {2, 2, 32}, "RRRRRR") +
             block("E F", {12, 12, 12}, "IIIIII") + block("G H", {18, 18, 0}, "------"),
         {"run A B 0 8 91 LLLLLL", "run C D 6 6 89 RRRRRR", "run E F 33 33 33 IIIIII",
          "run G H 50 50 0 ------"}},
        {"a torn block at the end", block() + torn_block(7), {kAnn, "skip 12-18"}},
        {"a torn block between two whole ones",
         block() + torn_block(4) + block(),
         {kAnn, "skip 12-15", kAnn}},
        {"a torn block of ten lines first", torn_block(10) + block(), {"skip 1-10", kAnn}},
        {"a line written by hand between blocks",
         block() + "by hand\r\n" + block(),
         {kAnn, "skip 12-12", kAnn}},
        {"hand-written lines before and after",
         "a\r\nb\r\n" + block() + "c\r\n",
         {"skip 1-2", kAnn, "skip 14-14"}},
        {"a last line without its line end", block().substr(0, block().size() - 2), {"skip 1-11"}},
        {"a last line ended by CR alone", block().substr(0, block().size() - 1), {"skip 1-11"}},
        {"line feeds alone",
         joined(block_lines("Ann Lee", {13, 13, 10}, "LR-ILR"), "\n") +
             joined(block_lines("Bob Roe", {36, 0, 0}, "LLLLLL"), "\n"),
         {kAnn + " (LF)", kBob + " (LF)"}},
        {"line feeds alone in one line of a block",
         "Ann Lee\r\nBASIC PERCENTAGES:\n" + block().substr(block().find("LEFT")),
         {kAnn + " (LF)"}},
        {"a block of line feeds alone after one of CR LF",
         block() + joined(block_lines("Bob Roe", {36, 0, 0}, "LLLLLL"), "\n"),
         {kAnn, kBob + " (LF)"}},
        {"a line of CR alone among line feeds",
         joined(block_lines("Ann Lee", {13, 13, 10}, "LR-ILR"), "\n").insert(7, "\r\r"),
         {"skip 1-11"}},
        {"a CR inside the name line", block("Ann\rLee"), {"skip 1-11"}},
        {"the end mark after the last block", block() + "\x1A", {kAnn}},
        {"end marks as padding", block() + std::string(20, '\x1A'), {kAnn}},
        {"text after the end mark",
         block() + "\x1A" + "left over\r\nand more",
         {kAnn, "after 12-13"}},
        // hemquiz writes over a 0x1A only among the last 128 bytes: one further back is text.
        {"a name typed with Ctrl+Z, then more runs",
         block("Ann\x1ALee") + bob + block(),
         {"run Ann\x1ALee 36 36 28 LR-ILR", kBob, kAnn}},
        {"a 0x1A further back than 128 bytes begins a name",
         block() + "\x1A" + bob,
         {kAnn,
          "run \x1A"
          "Bob Roe 100 0 0 LLLLLL"}},
        {"a 0x1A in a verdict line further back is a damaged line",
         block_with_line(6, "You show preference for processing visual info as labels\x1A") + bob,
         {"skip 1-11", kBob}},
        {"the end mark 128 bytes from the end",
         block() + "\x1A" + std::string(126, 'x') + "\r",
         {kAnn, "after 12-12"}},
        {"129 bytes from the end it is text",
         block() + "\x1A" + std::string(127, 'x') + "\r",
         {kAnn, "skip 12-12"}},
        {"the first of several marks in the last bytes",
         block() + "left\x1Aover\x1A\r\n",
         {kAnn, "skip 12-12", "after 12-12"}},
        {"the end mark inside a block",
         torn_block(3) + "LEFT\x1A" + "BRAIN\r\n",
         {"skip 1-4", "after 4-4"}},
        {"the end mark as the whole file", "\x1A", {}},
        {"a name with a comma", block("Lee, Ann Smith"), {"run Lee, Ann Smith 36 36 28 LR-ILR"}},
        {"a name with quotes", block("\"Q\" O\"Hara"), {"run \"Q\" O\"Hara 36 36 28 LR-ILR"}},
        {"code page 437 bytes in a name",
         block("Ren\x82 M\x81ller"),
         {"run Ren\x82 M\x81ller 36 36 28 LR-ILR"}},
        {"an empty name of one blank", block(" "), {"run   36 36 28 LR-ILR"}},
        {"a name line that reads like the heading",
         block("BASIC PERCENTAGES:"),
         {"run BASIC PERCENTAGES: 36 36 28 LR-ILR"}},
        {"a name of the longest kept length",
         block(std::string(kMaxKeptLine, 'n')),
         {"run " + std::string(kMaxKeptLine, 'n') + " 36 36 28 LR-ILR"}},
        {"a name line too long to be a name",
         block(std::string(kMaxKeptLine + 1, 'n')) + block(),
         {"skip 1-11", kAnn}},
        {"the heading in small letters", block_with_line(2, "basic percentages:"), {"skip 1-11"}},
        {"a percentage above 100", block_with_line(3, "LEFT BRAIN   101%"), {"skip 1-11"}},
        {"a percentage with a leading zero",
         block_with_line(4, "RIGHT BRAIN  036%"),
         {"skip 1-11"}},
        {"a percentage without its blank", block_with_line(5, "MIXED BRAIN 28%"), {"skip 1-11"}},
        {"a percentage without its sign", block_with_line(3, "LEFT BRAIN   36"), {"skip 1-11"}},
        {"the labels in another order", block_with_line(3, "RIGHT BRAIN  36%"), {"skip 1-11"}},
        {"a sentence of another group",
         block_with_line(7, std::string(CategoryTable[0].r_sentence)),
         {"skip 1-11"}},
        {"a sentence with a blank at its end",
         block_with_line(11, std::string(CategoryTable[5].r_sentence) + " "),
         {"skip 1-11"}},
    };
    for (const Case& c : cases) {
        // One byte at a time cuts every CR LF pair, seven cut lines at shifting places, and 1 <<
        // 20 hands over up to a mebibyte in one call. What the reader carries between calls is
        // thus tested too.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            EXPECT_EQ(read_in_pieces(c.file, piece), c.events) << c.what << ", pieces of " << piece;
        }
        // A block is compared where it lies only when all the bytes it could take are there: with
        // whole blocks after it, the file read at once must find what it finds a byte at a time
        // (where every block is read line by line).
        if (c.file.find('\x1A') != std::string::npos ||
            (!c.file.empty() && c.file.back() != '\n')) {
            // Added blocks would change such a case: an unfinished last line would run into the
            // next name, and a 0x1A would move away from the end.
            continue;
        }
        const std::string followed = c.file + block() + block();
        EXPECT_EQ(read_in_pieces(followed, std::size_t{1} << 20), read_in_pieces(followed, 1))
            << c.what << ", followed by whole blocks";
    }
}

TEST(BlockReader, FinishingTwiceReportsOnce) {
    Recorder recorder;
    BlockReader reader(recorder);
    reader.feed("by hand");
    reader.finish();
    reader.finish();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"skip 1-1"});
}

TEST(BlockReader, AHugeLineIsNotKept) {
    // Memory must not follow a line of any length: the reader keeps only its start.
    Recorder recorder;
    BlockReader reader(recorder);
    const std::string megabyte(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) reader.feed(megabyte);
    reader.feed("\r\n" + block());
    reader.finish();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"skip 1-1", kAnn}));
}

// A line that does not match exactly gives -1, which keeps a refusal apart from a real 0. Label
// and blanks fill 13 columns, LEFT BRAIN with three blanks and RIGHT BRAIN with two, and the
// number follows at once, so a fourth blank before 3% is refused. A sound line asked for under
// another share is refused too.
TEST(BlockReader, PercentageLines) {
    struct Case {
        std::string_view line;
        Share share;
        int value;
    };
    const Case cases[] = {
        {"LEFT BRAIN   0%", kLeft, 0},    {"LEFT BRAIN   100%", kLeft, 100},
        {"RIGHT BRAIN  8%", kRight, 8},   {"MIXED BRAIN  91%", kMixed, 91},
        {"LEFT BRAIN   %", kLeft, -1},    {"LEFT BRAIN   1000%", kLeft, -1},
        {"LEFT BRAIN   00%", kLeft, -1},  {"LEFT BRAIN   -3%", kLeft, -1},
        {"LEFT BRAIN   3 %", kLeft, -1},  {"LEFT BRAIN    3%", kLeft, -1},
        {"MIXED BRAIN  28%", kRight, -1}, {"Left Brain   36%", kLeft, -1},
        {"LEFT BRAIN   36%%", kLeft, -1}, {"", kMixed, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentage_in(c.line, c.share), c.value) << c.line;
    }
}

}  // namespace
}  // namespace hemquiz::results
