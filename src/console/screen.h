// The screen model: an 80x25 grid of character codes, the cursor with its pending wrap, the
// scrolling window (rows 1-24) and the label row (row 25). Pure: it knows no terminal.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "term/grid.h"

namespace hemquiz {

class Screen {
  public:
    static constexpr int kWidth = term::kGridColumns;  // W
    static constexpr int kHeight = term::kGridRows;    // H: the label row
    static constexpr int kWindowRows = kHeight - 1;    // rows 1 to H-1 scroll
    static constexpr unsigned char kBlank = ' ';
    // A text this long never fits on a row, whatever the width of the screen.
    static constexpr std::size_t kTooLongForAnyRow = 256;
    using Cells = term::CellCodes;  // row-major, row 1 first

    // The fit rule: a text of this length written at this column starts on the next row.
    static bool needs_line_end_before(std::size_t length, int column);

    // Every cell blank, cursor at row 1, column 1, labels off.
    Screen();

    // Blanks rows 1 to H-1 and the label row (or draws the labels), cursor to row 1, column 1.
    void clear();
    // Whether locate may take these values (nullopt for a value left out). Invalid: fatal
    // error 5, which the console raises.
    bool can_locate(std::optional<int> row, std::optional<int> column) const;
    // Places the cursor; a value left out keeps the current row or column. Call only after
    // can_locate().
    void locate(std::optional<int> row, std::optional<int> column);

    // Writes one piece of text by the fit rule, the shown characters and the control codes;
    // ends the line afterwards when end_line is set.
    void write_text(std::string_view text, bool end_line);
    // Writes one character code into the cell at the cursor as a shown character (control
    // codes shown as symbols); code 13 alone still ends the line.
    void write_shown(unsigned char code);
    // Column minus one; from column 1 to column W of the row above. No cell changes, no scroll.
    void cursor_back();
    // The line end: column 1 of the next row, scrolling the window at its last row.
    void line_end();
    // Blanks the cells from the cursor to the end of its row; the cursor stays.
    void clear_to_row_end();

    bool labels_on() const { return labels_on_; }
    // Switches the label row on (draws the labels) or off (blanks row H when the labels were
    // shown; otherwise row H keeps what it holds). The cursor stays.
    void set_labels(bool on);

    // Rows and columns from 1. column() is W+1 while a wrap is pending.
    int row() const { return row_; }
    int column() const { return column_; }
    // The column where the cursor is seen: a pending wrap shows in column W.
    int visible_column() const { return column_ > kWidth ? kWidth : column_; }
    // Row 1 to H, column 1 to W.
    unsigned char cell(int row, int column) const;
    // The codes of one row, 80 bytes.
    std::string row_text(int row) const;
    const Cells& cells() const { return cells_; }

    // Bells asked for by code 7 since the last take_bells().
    int take_bells();

    // The label row text for W = 80: "1", 7 blanks, "2", ... "10", 6 blanks.
    static std::string label_row_text();

  private:
    Cells cells_{};
    int row_ = 1;
    int column_ = 1;
    bool labels_on_ = false;
    int bells_ = 0;

    static constexpr int index_of(int row, int column) { return (row - 1) * kWidth + column - 1; }
    unsigned char& at(int row, int column);
    void fill_row(int row, unsigned char code);
    void draw_label_row();
    void write_code(unsigned char code);
    void put_shown(unsigned char code);
    void tab();
    void cursor_right();
    void cursor_left();
    void cursor_up();
    void cursor_down();
    void scroll_window();
    void control_code(unsigned char code);
};

}  // namespace hemquiz
