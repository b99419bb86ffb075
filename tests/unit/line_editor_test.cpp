/*
 * Feeds key texts to a LineEditor and compares the line, cursor, insert mode and result that come
 * out. The table-driven test replays a whole key sequence on a new editor and looks at the end
 * state, while the tests after it check the redraw range, the beep count and the typing of several
 * characters as one group. A separate table covers take_item, which turns a line into an item or
 * refuses it. The cases share only constants, so each can be changed without upsetting the others.
 */
#include "console/line_editor.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "term/key_decoder.h"
#include "term/scan_codes.h"

namespace hemquiz {
namespace {

using Kind = EditResult::Kind;
using term::scan_key;

// The tables below copy these strings while the program starts up. Namespace-scope objects in one
// file are initialised in the order they are defined, so the constants must stay above the tables
// that use them.
const std::string kHome = scan_key(term::scan::kHome);
const std::string kUp = scan_key(term::scan::kUp);
const std::string kLeft = scan_key(term::scan::kLeft);
const std::string kRight = scan_key(term::scan::kRight);
const std::string kEnd = scan_key(term::scan::kEnd);
const std::string kIns = scan_key(term::scan::kInsert);
const std::string kDel = scan_key(term::scan::kDelete);
const std::string kF1 = scan_key(term::scan::kF1);
const std::string kCtrlLeft = scan_key(term::scan::kCtrlLeft);
const std::string kCtrlRight = scan_key(term::scan::kCtrlRight);
const std::string kCtrlEnd = scan_key(term::scan::kCtrlEnd);
const std::string kCtrlPrintScreen = scan_key(term::scan::kCtrlPrintScreen);
const std::string kAltA = scan_key(term::scan::kAltA);
const std::string kBackspace = "\b";
const std::string kTab = "\t";
const std::string kEsc = "\x1b";
const std::string kEnter = "\r";
const std::string kCtrlC = "\x03";

using testing::keys;

// One key sequence and the state it must leave, starting from an empty line. For example, "Ann",
// Left, Left, Del moves the cursor from 3 to 1, removes the first "n" and leaves "An" with the
// cursor still at 1.
struct EditCase {
    const char* name;
    std::vector<std::string> keys;
    std::string line;
    // Counted from 0, and equal to the line's length when the cursor stands behind the last
    // character.
    std::size_t cursor;
    // A new editor overwrites, so false is the starting state. Home, Esc, Ctrl+End, Ctrl+Right and
    // Enter also switch back to overwriting, while typing, Tab, Up and F1 keep insert mode on.
    bool insert_mode;
    Kind last;  // what the last key did
};

// Exactly the longest line the editor accepts, so any key that would lengthen it must be refused.
const std::string k255(255, 'a');
// Holds 39 characters. Three Lefts put the cursor at 36, so the Esc case shows that text on both
// sides of the cursor goes.
const std::string k40 = "The quick brown fox jumps over the lazy";

// Tab types blanks up to the next multiple of 8: after "x" the cursor is at 1, so 7 blanks
// overwrite "bcdefgh" and "ij" stays. With 252 characters it wants 4 blanks, but only 3 fit. In
// "ab, cd.ef" the words start at 0, 4 and 7: Ctrl+Left from 9 lands on 7, then crosses the period
// to 4, and Ctrl+Right from 0 lands on 4.
const EditCase kEditCases[] = {
    {"typing extends the line", keys({"Ann"}), "Ann", 3, false, Kind::Changed},
    {"backspace removes before cursor", keys({"Anna", kBackspace}), "Ann", 3, false, Kind::Changed},
    {"backspace at 0 removes the character under the cursor", keys({"Ann", kHome, kBackspace}),
     "nn", 0, false, Kind::Changed},
    {"backspace on an empty line does nothing", keys({kBackspace}), "", 0, false, Kind::Nothing},
    {"del removes under cursor", keys({"Ann", kLeft, kLeft, kDel}), "An", 1, false, Kind::Changed},
    {"del at the end does nothing", keys({"Ann", kDel}), "Ann", 3, false, Kind::Nothing},
    {"left at 0 does nothing", keys({kLeft}), "", 0, false, Kind::Nothing},
    {"right at the end types a blank", keys({"Ann", kRight}), "Ann ", 4, false, Kind::Changed},
    {"0x1C and 0x1D move like the arrows", keys({"abc", "\x1d\x1d\x1c"}), "abc", 2, false,
     Kind::Moved},
    {"overwrite replaces under the cursor", keys({"abcd", kHome, "XY"}), "XYcd", 2, false,
     Kind::Changed},
    {"ins then typing in the middle inserts", keys({"abcd", kLeft, kLeft, kIns, "XY"}), "abXYcd", 4,
     true, Kind::Changed},
    {"home switches insert off", keys({"abcd", kIns, kHome, "Z"}), "Zbcd", 1, false, Kind::Changed},
    {"ctrl+r switches like ins", keys({"ab", "\x12"}), "ab", 2, true, Kind::Nothing},
    {"ctrl+j does nothing but insert off", keys({"ab", kIns, "\n"}), "ab", 2, false, Kind::Nothing},
    {"ctrl+k and ctrl+n go home and end", keys({"abc", "\x0b", "\x0e"}), "abc", 3, false,
     Kind::Moved},
    {"tab at 0 types 8 blanks", keys({kTab}), "        ", 8, false, Kind::Changed},
    {"tab at 5 types 3 blanks", keys({"abcde", kTab}), "abcde   ", 8, false, Kind::Changed},
    {"tab in overwrite mode overwrites", keys({"abcdefghij", kHome, "x", kTab}), "x       ij", 8,
     false, Kind::Changed},
    {"tab in insert mode inserts", keys({"abc", kHome, kIns, kTab}), "        abc", 8, true,
     Kind::Changed},
    {"esc in a long line empties it", keys({k40, kLeft, kLeft, kLeft, kIns, kEsc}), "", 0, false,
     Kind::Changed},
    {"ctrl+u empties the line", keys({"abc", "\x15"}), "", 0, false, Kind::Changed},
    {"ctrl+end removes from the cursor", keys({"abcdef", kLeft, kLeft, kIns, kCtrlEnd}), "abcd", 4,
     false, Kind::Changed},
    {"ctrl+e at the end does nothing", keys({"abc", "\x05"}), "abc", 3, false, Kind::Nothing},
    {"255th character is accepted", keys({k255}), k255, 255, false, Kind::Changed},
    {"256th character is refused", keys({k255, "b"}), k255, 255, false, Kind::Beep},
    {"right at the end of a full line is refused", keys({k255, kRight}), k255, 255, false,
     Kind::Beep},
    {"overwrite in a full line still works", keys({k255, kHome, "b"}), "b" + k255.substr(1), 1,
     false, Kind::Changed},
    {"insert in a full line is refused", keys({k255, kHome, kIns, "b"}), k255, 0, true, Kind::Beep},
    {"backspace works in a full line", keys({k255, "b", kBackspace}), k255.substr(1), 254, false,
     Kind::Changed},
    {"del works in a full line", keys({k255, kHome, kDel}), k255.substr(1), 0, false,
     Kind::Changed},
    {"tab stops at the limit", keys({k255.substr(3), kTab}), k255.substr(3) + "   ", 255, false,
     Kind::Changed},
    {"ctrl+left goes to the start of the word", keys({"ab, cd.ef", kCtrlLeft}), "ab, cd.ef", 7,
     false, Kind::Moved},
    {"ctrl+left skips punctuation first", keys({"ab, cd.ef", kCtrlLeft, kCtrlLeft}), "ab, cd.ef", 4,
     false, Kind::Moved},
    {"ctrl+b stops at 0", keys({"  ab", "\x02\x02"}), "  ab", 0, false, Kind::Moved},
    {"ctrl+right goes past the word and punctuation", keys({"ab, cd.ef", kHome, kIns, kCtrlRight}),
     "ab, cd.ef", 4, false, Kind::Moved},
    {"ctrl+f from inside a word", keys({"ab, cd.ef", kHome, kRight, "\x06\x06"}), "ab, cd.ef", 7,
     false, Kind::Moved},
    {"ctrl+right stops at the end", keys({"ab..", kHome, kCtrlRight}), "ab..", 4, false,
     Kind::Moved},
    {"ctrl+c puts the cursor at the end", keys({"abc", kHome, kCtrlC}), "abc", 3, false,
     Kind::Break},
    {"enter anywhere keeps the line", keys({"abc", kLeft, kIns, kEnter}), "abc", 2, false,
     Kind::Enter},
    {"control characters are typed", keys({"\x01\x04\x1a"}), "\x01\x04\x1a", 3, false,
     Kind::Changed},
    {"up beeps and keeps insert mode", keys({"ab", kIns, kUp}), "ab", 2, true, Kind::Beep},
    {"alt+letter, ctrl+g and 0x1e beep", keys({"ab", kAltA, "\x07\x1e"}), "ab", 2, false,
     Kind::Beep},
    {"function keys do nothing", keys({"ab", kIns, kF1}), "ab", 2, true, Kind::Nothing},
    {"unnamed keys are ignored silently", keys({"ab", kCtrlPrintScreen}), "ab", 2, false,
     Kind::Nothing},
    {"ctrl+t asks for the labels", keys({"ab", "\x14"}), "ab", 2, false, Kind::ToggleLabels},
    {"characters above 127 are typed", keys({"\xe9\xff"}), "\xe9\xff", 2, false, Kind::Changed},
};

TEST(LineEditor, KeySequences) {
    for (const EditCase& test : kEditCases) {
        SCOPED_TRACE(test.name);
        // A new editor for each case keeps text and insert mode from leaking into the next one.
        LineEditor editor;
        EditResult last;
        // Each result replaces the one before, so a beep in mid-sequence goes unchecked, as when
        // "b" is refused in a full line before Backspace.
        for (const std::string& key : test.keys) last = editor.apply(key);
        EXPECT_EQ(editor.line(), test.line);
        EXPECT_EQ(editor.cursor(), test.cursor);
        EXPECT_EQ(editor.insert_mode(), test.insert_mode);
        EXPECT_EQ(last.kind, test.last);
    }
}

// The display redraws from first_changed and blanks up to old_length.
TEST(LineEditor, ChangesReportWhereToRedraw) {
    LineEditor editor;
    // Looping over a std::string rather than the bare literal leaves out the literal's terminating
    // zero, which would otherwise be applied as a seventh key.
    for (const char character : std::string("abcdef")) editor.apply(std::string(1, character));
    editor.apply(kLeft);
    editor.apply(kLeft);
    // The cursor is at 4, so Backspace removes "d" at index 3. The line shrinks from 6 to 5, and
    // the old length tells the display that the sixth cell needs blanking.
    EditResult result = editor.apply(kBackspace);
    EXPECT_EQ(result.first_changed, 3u);
    EXPECT_EQ(result.old_length, 6u);

    // Esc empties the line, so the change starts at 0 whatever the cursor position, and the old
    // length is the 5 left by Backspace.
    result = editor.apply(kEsc);
    EXPECT_EQ(result.first_changed, 0u);
    EXPECT_EQ(result.old_length, 5u);
}

TEST(LineEditor, TabIntoTheLimitBeepsForEachRefusedBlank) {
    LineEditor editor;
    for (int i = 0; i < 253; ++i) editor.apply("a");
    const EditResult result = editor.apply(kTab);  // 3 blanks wanted, 2 fit
    // A partly refused Tab still counts as a change, because two blanks went in. The refusal shows
    // only in the beep count.
    EXPECT_EQ(result.kind, Kind::Changed);
    EXPECT_EQ(result.beeps, 1);
    EXPECT_EQ(editor.line().size(), 255u);
}

TEST(LineEditor, TypedGroupIsRefusedAsAWhole) {
    LineEditor editor;
    editor.type_group(std::string(250, 'a'));
    // 250 + 10 would pass 255, so not even the five characters that fit are typed, and the whole
    // group costs one beep. Tab differs: it keeps what fits.
    EditResult result = editor.type_group("0123456789");
    EXPECT_EQ(result.kind, Kind::Beep);
    EXPECT_EQ(result.beeps, 1);
    EXPECT_EQ(editor.line(), std::string(250, 'a'));

    // Five more reach 255 exactly, which is still allowed. The change starts at 250, the old end
    // of the line.
    result = editor.type_group("01234");
    EXPECT_EQ(result.kind, Kind::Changed);
    EXPECT_EQ(result.first_changed, 250u);
    EXPECT_EQ(editor.line().size(), 255u);

    // Overwriting does not lengthen the line, so a group fits in a full line.
    editor.apply(kHome);
    result = editor.type_group("XYZ");
    EXPECT_EQ(result.kind, Kind::Changed);
    EXPECT_EQ(editor.line().substr(0, 4), "XYZa");

    // In insert mode even one character would lengthen the full line to 256, so the group is
    // refused.
    editor.apply(kIns);
    EXPECT_EQ(editor.type_group("Q").kind, Kind::Beep);
}

TEST(LineEditor, OnlyPlainCharactersJoinTypedGroups) {
    EXPECT_TRUE(LineEditor::types_itself("a"));
    EXPECT_TRUE(LineEditor::types_itself(" "));
    // A control character counts as plain when it has no editing action of its own, and so does a
    // byte above 127.
    EXPECT_TRUE(LineEditor::types_itself("\x01"));
    EXPECT_TRUE(LineEditor::types_itself("\xb0"));
    EXPECT_FALSE(LineEditor::types_itself(kTab));
    EXPECT_FALSE(LineEditor::types_itself(kEnter));
    EXPECT_FALSE(LineEditor::types_itself(kBackspace));
    EXPECT_FALSE(LineEditor::types_itself(kRight));
}

struct ItemCase {
    const char* line;
    // No value means the line is refused, whereas an empty string is a valid item.
    std::optional<std::string> item;
};

// Blanks and tabs in front are dropped, but behind an unquoted item only blanks are, so "Ann\t"
// keeps its tab. A quote matters only as the first character after the leading blanks: it lets
// commas through, and a missing closing quote takes the rest of the line. After a closing quote,
// anything but blanks and tabs refuses the line, as does a comma in an unquoted one.
const ItemCase kItemCases[] = {
    {"Ann", "Ann"},
    {"   Ann   ", "Ann"},
    {" \t Ann Lee", "Ann Lee"},
    {"Ann\t", "Ann\t"},
    {"", ""},
    {"    ", ""},
    {"Lee, Ann", std::nullopt},
    {"Ann,", std::nullopt},
    {",", std::nullopt},
    {"\"Lee, Ann\"", "Lee, Ann"},
    {"  \"Lee, Ann\" \t ", "Lee, Ann"},
    {"\"", ""},
    {"\"Ann", "Ann"},
    {"\"Ann\" x", std::nullopt},
    {"\"Ann\",", std::nullopt},
    {"Ann \"Lee\"", "Ann \"Lee\""},
    {"a\"b", "a\"b"},
};

TEST(TakeItem, LinesToItems) {
    for (const ItemCase& test : kItemCases) {
        SCOPED_TRACE(test.line);
        // Comparing the optionals themselves keeps a refused line distinct from an empty item.
        EXPECT_EQ(take_item(test.line), test.item);
    }
}

}  // namespace
}  // namespace hemquiz
