/*
 * Checks how a Screen of 25 rows of 80 cells places text, scrolls and moves its cursor. A typical
 * test fills the rows with known letters, sets the cursor with locate(), writes, and compares
 * cells and cursor with a table of cases. Rows 1 to 24 scroll as a window, while row 25, the label
 * row, stands apart. Column 81 is a cursor position of its own in these cases: column 80 has been
 * filled, but the move to the next row waits for what comes next.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hemquiz {
namespace {

constexpr int W = Screen::kWidth;
constexpr int H = Screen::kHeight;

// A text of distinct letters, so that a misplaced or lost character shows.
std::string letters(int length) {
    std::string text;
    // The letters repeat after 26, but 80 is not a multiple of that: a text that wraps goes on in
    // the next row with 'c' (80 % 26 = 2), so a shift by a whole row shows too.
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// The cells from (row, column) on, read across row ends.
std::string read_cells(const Screen& screen, int row, int column, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += static_cast<char>(screen.cell(row, column));
        // Columns count from 1, so 80 is still read before the step to the next row. The row has
        // no bound here; callers must stay within row 25.
        if (++column > W) {
            column = 1;
            ++row;
        }
    }
    return text;
}

std::string row_of(char code) {
    return std::string(W, code);
}

// Googletest builds a new fixture for each TEST_F, so each test begins with a fresh screen. The
// cases looped over inside one test share it, which is why those loops clear, mark or set the
// labels before each case.
class ScreenTest : public ::testing::Test {
  protected:
    Screen screen;

    // Row r holds the letter 'A' + r - 1 in every column, the label row included.
    void mark_every_row() {
        for (int row = 1; row <= H; ++row) {
            screen.locate(row, 1);
            // No line end here: after 80 letters the cursor waits at column 81 until the next
            // locate(). A line end on row 24 or 25 would scroll the window and shift the letters
            // already placed.
            screen.write_text(row_of(static_cast<char>('A' + row - 1)), false);
        }
    }
    void expect_cursor(int row, int column) {
        EXPECT_EQ(screen.row(), row);
        EXPECT_EQ(screen.column(), column);
    }
};

struct FitCase {
    const char* name;
    int column;
    int length;
    bool end_line;
    int first_row, first_column;  // where the text starts, from row 5
    int end_row, end_column;
};

// A text fits if column + length is at most 81: ten letters at column 71 do, ten at column 75
// would reach 85 and start on row 6. A text longer than a row also moves down first unless it is
// at column 1, then wraps: 256 letters fill rows 5 to 7 (240) and leave 16 on row 8, with the
// cursor at column 17.
constexpr FitCase kFitCases[] = {
    {"full row with line end", 1, 80, true, 5, 1, 6, 1},
    {"full row leaves pending wrap", 1, 80, false, 5, 1, 5, 81},
    {"ten at column 75 moves down", 75, 10, false, 6, 1, 6, 11},
    {"ten at column 71 fits exactly", 71, 10, false, 5, 71, 5, 81},
    {"one at column 80 fits", 80, 1, false, 5, 80, 5, 81},
    {"two at column 80 move down", 80, 2, false, 6, 1, 6, 3},
    {"hundred at column 1 wraps", 1, 100, false, 5, 1, 6, 21},
    {"hundred at column 5 starts below", 5, 100, false, 6, 1, 7, 21},
    {"256 at column 1 wraps over rows", 1, 256, false, 5, 1, 8, 17},
    {"empty text with line end", 40, 0, true, 5, 40, 6, 1},
    {"empty text alone", 40, 0, false, 5, 40, 5, 40},
};

TEST_F(ScreenTest, WriteTextPlacesTextByTheFitRule) {
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(c.name);
        screen.clear();
        screen.locate(5, c.column);
        const std::string text = letters(c.length);
        screen.write_text(text, c.end_line);
        EXPECT_EQ(read_cells(screen, c.first_row, c.first_column, c.length), text);
        expect_cursor(c.end_row, c.end_column);
        // Nothing is written before the text's first cell.
        if (c.first_column > 1) {
            EXPECT_EQ(screen.cell(c.first_row, c.first_column - 1), ' ');
        }
    }
}

TEST_F(ScreenTest, WritingNeverBlanksTheCellsAround) {
    mark_every_row();
    screen.locate(5, 75);
    screen.write_text("0123456789", false);  // does not fit: row 6 from column 1
    // A text that moves down leaves the row it came from alone: columns 75 to 80 of row 5 keep
    // their 'E', and row 6 changes only in its first ten cells.
    EXPECT_EQ(screen.row_text(5), row_of('E'));
    EXPECT_EQ(screen.row_text(6), "0123456789" + std::string(W - 10, 'F'));
}

TEST_F(ScreenTest, PendingWrapMovesOnlyWhenACellIsWritten) {
    screen.locate(5, 1);
    screen.write_text(letters(80), false);
    expect_cursor(5, 81);
    EXPECT_EQ(screen.visible_column(), 80);

    screen.write_text("", true);  // one row down, not two
    expect_cursor(6, 1);

    screen.locate(7, 1);
    screen.write_text(letters(80), false);
    screen.write_text("x", false);
    EXPECT_EQ(screen.cell(8, 1), 'x');
    expect_cursor(8, 2);
}

struct ScrollCase {
    const char* name;
    int start_row;
    int length;  // written with a line end
    int end_row, end_column;
};

// A line end on row 25 scrolls the window as one on row 24 does, and the cursor goes to row 24.
// The 90 letters fill row 24, scroll once by wrapping, and put their last ten on the new row 24,
// so the cursor ends at column 11.
constexpr ScrollCase kScrollCases[] = {
    {"line end on the last window row", 24, 0, 24, 1},
    {"line end on the label row", 25, 0, 24, 1},
    {"text wrapping off the last window row", 24, 90, 24, 11},
};

TEST_F(ScreenTest, ScrollingMovesTheWindowAndKeepsTheLabelRow) {
    for (const ScrollCase& c : kScrollCases) {
        SCOPED_TRACE(c.name);
        mark_every_row();
        screen.locate(c.start_row, 1);
        screen.write_text(letters(c.length), c.length == 0);
        // After one scroll a row holds the letter of the row below it: row 1 has 'B', row 22 has
        // 'W'. Row 23 is left out because in the wrapping case it holds the new text, not the 'X'
        // of the old row 24.
        for (int row = 1; row <= 22; ++row) {
            EXPECT_EQ(screen.row_text(row), row_of(static_cast<char>('A' + row))) << row;
        }
        EXPECT_EQ(screen.row_text(25), row_of('Y'));
        expect_cursor(c.end_row, c.end_column);
    }
}

TEST_F(ScreenTest, LineEndOnTheLastWindowRowBringsInABlankRow) {
    mark_every_row();
    screen.locate(24, 1);
    screen.write_text("", true);
    EXPECT_EQ(screen.row_text(23), row_of('X'));
    EXPECT_EQ(screen.row_text(24), row_of(' '));
}

// Codes that move the cursor or beep and leave every cell as it is.
struct CursorCodeCase {
    const char* name;
    char code;
    int row, column;
    int end_row, end_column;
};

// Left and right cross from row to row inside the window, but none of the four moves scrolls it or
// crosses between it and row 25: right at column 80 of row 24 stays there, and so does left at
// column 1 of row 25.
constexpr CursorCodeCase kCursorCodeCases[] = {
    {"bell", 7, 5, 10, 5, 10},
    {"line feed", 10, 5, 10, 6, 1},
    {"carriage return", 13, 5, 10, 6, 1},
    {"home", 11, 5, 10, 1, 1},
    {"right", 28, 5, 10, 5, 11},
    {"right from column 80", 28, 5, 80, 6, 1},
    {"right from column 80 of row 24 stays", 28, 24, 80, 24, 80},
    {"right from column 80 of row 25 stays", 28, 25, 80, 25, 80},
    {"left", 29, 5, 10, 5, 9},
    {"left from column 1", 29, 5, 1, 4, 80},
    {"left from row 1, column 1 stays", 29, 1, 1, 1, 1},
    {"left from row 25, column 1 stays", 29, 25, 1, 25, 1},
    {"up", 30, 5, 10, 4, 10},
    {"up from row 1 stays", 30, 1, 10, 1, 10},
    {"up from row 25 stays", 30, 25, 10, 25, 10},
    {"down", 31, 5, 10, 6, 10},
    {"down from row 24 stays", 31, 24, 10, 24, 10},
    {"down from row 25 stays", 31, 25, 10, 25, 10},
};

TEST_F(ScreenTest, CursorCodesMoveWithoutChangingCells) {
    for (const CursorCodeCase& c : kCursorCodeCases) {
        SCOPED_TRACE(c.name);
        mark_every_row();
        const Screen::Cells before = screen.cells();
        screen.locate(c.row, c.column);
        screen.write_text(std::string(1, c.code), false);
        expect_cursor(c.end_row, c.end_column);
        EXPECT_EQ(screen.cells(), before);
        // take_bells() also resets the count, so a bell from one case is not counted again in the
        // next.
        EXPECT_EQ(screen.take_bells(), c.code == 7 ? 1 : 0);
    }
}

TEST_F(ScreenTest, CursorRightAndLeftTreatAPendingWrapAsColumn80) {
    // Within one text: a text of its own would first end the line by the fit rule.
    screen.locate(5, 1);
    screen.write_text(letters(80) + "\x1c", false);
    expect_cursor(6, 1);

    screen.locate(5, 1);
    // Left from the waiting cursor gives column 80, not 79: it only takes back the step past the
    // last cell.
    screen.write_text(letters(80) + "\x1d", false);
    expect_cursor(5, 80);
}

TEST_F(ScreenTest, AnyTextAtAPendingWrapStartsOnTheNextRow) {
    screen.locate(5, 1);
    screen.write_text(letters(80), false);
    screen.write_text("\x1e", false);  // line end first, then up from row 6
    expect_cursor(5, 1);
}

struct TabCase {
    int row, column;
    int end_row, end_column;
};

// Tab columns lie eight apart: 1, 9, 17 and so on to 73. A tab on one of them goes a full eight
// cells to the next, and from 73 on it fills the row and leaves the cursor at 81.
constexpr TabCase kTabCases[] = {
    {5, 1, 5, 9}, {5, 5, 5, 9}, {5, 9, 5, 17}, {5, 16, 5, 17}, {5, 73, 5, 81}, {5, 80, 5, 81},
};

TEST_F(ScreenTest, TabWritesBlanksToTheNextTabColumn) {
    for (const TabCase& c : kTabCases) {
        SCOPED_TRACE(c.column);
        mark_every_row();
        screen.locate(c.row, c.column);
        screen.write_text("\t", false);
        expect_cursor(c.end_row, c.end_column);
        const int blanks = c.end_column - c.column;
        EXPECT_EQ(read_cells(screen, c.row, c.column, blanks), std::string(blanks, ' '));
        if (c.end_column <= W) {
            EXPECT_EQ(screen.cell(c.end_row, c.end_column), 'E');
        }
    }
}

TEST_F(ScreenTest, TabAtAPendingWrapStartsTheNextRow) {
    screen.locate(5, 1);
    screen.write_text(letters(80) + "\t", false);
    expect_cursor(6, 9);
}

TEST_F(ScreenTest, ShownControlCodesAreWrittenAsCharacters) {
    std::string shown;
    for (int code = 0; code < 32; ++code) {
        // The codes skipped are those that write_text() acts on: bell, tab, line feed, home,
        // clear, carriage return and the four moves. The other 22 land in cells as they are, code
        // 0 included, so the cursor goes from column 1 to 23.
        if (code == 7 || code == 9 || code == 10 || code == 11 || code == 12 || code == 13 ||
            code >= 28) {
            continue;
        }
        shown += static_cast<char>(code);
    }
    screen.locate(3, 1);
    screen.write_text(shown, false);
    EXPECT_EQ(read_cells(screen, 3, 1, static_cast<int>(shown.size())), shown);
    expect_cursor(3, 1 + static_cast<int>(shown.size()));
    EXPECT_EQ(screen.take_bells(), 0);
}

TEST_F(ScreenTest, BellsAreCountedUntilTaken) {
    screen.write_text("a\ab\a\a", false);
    EXPECT_EQ(screen.row_text(1).substr(0, 3), "ab ");
    EXPECT_EQ(screen.take_bells(), 3);
    EXPECT_EQ(screen.take_bells(), 0);
}

TEST_F(ScreenTest, ClearScreenBlanksEveryCellAndHomesTheCursor) {
    mark_every_row();
    screen.locate(12, 30);
    screen.clear();
    for (int row = 1; row <= H; ++row) EXPECT_EQ(screen.row_text(row), row_of(' ')) << row;
    expect_cursor(1, 1);
}

TEST_F(ScreenTest, ClearScreenRedrawsTheLabelsWhenOn) {
    screen.set_labels(true);
    mark_every_row();
    screen.locate(12, 30);
    screen.write_text("\f", false);  // code 12 clears like clear()
    for (int row = 1; row < H; ++row) EXPECT_EQ(screen.row_text(row), row_of(' ')) << row;
    EXPECT_EQ(screen.row_text(H), Screen::label_row_text());
    expect_cursor(1, 1);
}

TEST_F(ScreenTest, LabelRowText) {
    EXPECT_EQ(Screen::label_row_text(),
              "1       2       3       4       5       6       7       8       9       10      ");
}

TEST_F(ScreenTest, SwitchingLabelsRedrawsOnlyTheLabelRow) {
    mark_every_row();
    screen.locate(7, 33);

    screen.set_labels(false);  // already off: row 25 keeps its text
    EXPECT_EQ(screen.row_text(H), row_of('Y'));

    screen.set_labels(true);
    EXPECT_EQ(screen.row_text(H), Screen::label_row_text());
    EXPECT_EQ(screen.row_text(H - 1), row_of('X'));
    expect_cursor(7, 33);

    screen.set_labels(false);
    EXPECT_EQ(screen.row_text(H), row_of(' '));
    expect_cursor(7, 33);
}

struct LocateCase {
    std::optional<int> row, column;
    bool labels_on;
    bool valid;
};

// Row 25 is accepted only while the labels are off. A value left out is not checked, yet does not
// excuse the other: row 0 alone is refused.
const LocateCase kLocateCases[] = {
    {1, 1, false, true},
    {24, 80, true, true},
    {25, 1, false, true},
    {25, 1, true, false},
    {26, 1, false, false},
    {0, 1, false, false},
    {1, 0, false, false},
    {1, 81, false, false},
    {-1, 1, false, false},
    {1, -1, false, false},
    {256, 1, false, false},
    {1, 256, false, false},
    {std::nullopt, 5, true, true},
    {5, std::nullopt, true, true},
    {std::nullopt, std::nullopt, false, true},
    {0, std::nullopt, false, false},
    {std::nullopt, 0, false, false},
    {std::nullopt, 81, false, false},
};

TEST_F(ScreenTest, CanLocateValidatesGivenValues) {
    for (const LocateCase& c : kLocateCases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row.value_or(-999) << " column "
                                          << c.column.value_or(-999) << " labels " << c.labels_on);
        screen.set_labels(c.labels_on);
        EXPECT_EQ(screen.can_locate(c.row, c.column), c.valid);
    }
}

TEST_F(ScreenTest, LocateKeepsWhatIsLeftOut) {
    screen.locate(5, 10);
    screen.locate(std::nullopt, 3);
    expect_cursor(5, 3);
    screen.locate(7, std::nullopt);
    expect_cursor(7, 3);
}

struct BackCase {
    const char* name;
    int row, column;
    int end_row, end_column;
};

// Unlike code 29 in write_text(), cursor_back() does leave row 25: from its column 1 it goes to
// row 24, column 80.
constexpr BackCase kBackCases[] = {
    {"within a row", 5, 10, 5, 9},
    {"from column 1 to the row above", 5, 1, 4, 80},
    {"from row 25, column 1", 25, 1, 24, 80},
    {"from row 1, column 1 stays", 1, 1, 1, 1},
};

TEST_F(ScreenTest, CursorBackCrossesRowsWithoutChangingCells) {
    for (const BackCase& c : kBackCases) {
        SCOPED_TRACE(c.name);
        mark_every_row();
        const Screen::Cells before = screen.cells();
        screen.locate(c.row, c.column);
        screen.cursor_back();
        expect_cursor(c.end_row, c.end_column);
        EXPECT_EQ(screen.cells(), before);
    }
}

TEST_F(ScreenTest, CursorBackFromAPendingWrap) {
    screen.locate(5, 1);
    screen.write_text(letters(80), false);
    screen.cursor_back();
    expect_cursor(5, 80);
}

TEST_F(ScreenTest, WriteShownShowsControlCodesExceptCarriageReturn) {
    screen.locate(5, 1);
    // Except for 27, these codes beep, move or clear in write_text(); here each takes one cell and
    // moves the cursor by one.
    for (unsigned char code : {7, 10, 12, 27, 29}) screen.write_shown(code);
    EXPECT_EQ(read_cells(screen, 5, 1, 5), "\a\n\f\x1b\x1d");
    expect_cursor(5, 6);
    EXPECT_EQ(screen.take_bells(), 0);

    screen.write_shown(13);
    expect_cursor(6, 1);
    EXPECT_EQ(screen.cell(5, 6), ' ');
}

TEST_F(ScreenTest, WriteShownWrapsAndMovesOverTheSameCharacter) {
    screen.locate(5, 1);
    screen.write_text("abc", false);
    screen.locate(5, 1);
    // Writing 'a' over 'a' changes no cell but must still move the cursor: two characters take it
    // from column 1 to 3.
    screen.write_shown('a');
    screen.write_shown('b');
    EXPECT_EQ(screen.row_text(5).substr(0, 3), "abc");
    expect_cursor(5, 3);

    screen.locate(5, 80);
    screen.write_shown('y');
    expect_cursor(5, 81);
    screen.write_shown('z');
    EXPECT_EQ(screen.cell(5, 80), 'y');
    EXPECT_EQ(screen.cell(6, 1), 'z');
    expect_cursor(6, 2);
}

}  // namespace
}  // namespace hemquiz
