/*
 * Turns text and control codes into changes of a grid of character codes and a cursor. write_text
 * applies the fit rule once for the whole text, then passes each byte to write_code, which has it
 * stored by put_shown or acted on by control_code. These share row_ and column_; column_ may rest
 * at kWidth + 1, a pending wrap that put_shown carries out only when another character comes.
 * Scrolling moves the window rows alone, so the label row changes only when it is drawn, blanked
 * or written with the cursor on it.
 */
#include "console/screen.h"

#include <algorithm>
#include <array>
#include <utility>

namespace hemquiz {

namespace {

constexpr int kTabWidth = 8;
constexpr int kLabelWidth = 8;

enum class Code : unsigned char {
    Bell = 7,
    Tab = 9,
    LineFeed = 10,
    Home = 11,
    ClearScreen = 12,
    CarriageReturn = 13,
    CursorRight = 28,
    CursorLeft = 29,
    CursorUp = 30,
    CursorDown = 31,
};

// Codes below 32 that write_text shows as symbols instead of acting on them.
constexpr std::array<bool, 32> kShownControlCodes = [] {
    std::array<bool, 32> shown{};
    for (int code = 0; code < 32; ++code) shown[code] = true;
    // A code added to Code must be listed here too, or it is shown as a symbol and never reaches
    // control_code.
    for (Code acting : {Code::Bell, Code::Tab, Code::LineFeed, Code::Home, Code::ClearScreen,
                        Code::CarriageReturn, Code::CursorRight, Code::CursorLeft, Code::CursorUp,
                        Code::CursorDown}) {
        shown[static_cast<int>(acting)] = false;
    }
    return shown;
}();

constexpr bool is_shown(unsigned char code) {
    // The comparison comes first because the table has entries for codes 0 to 31 only.
    return code >= 32 || kShownControlCodes[code];
}

}  // namespace

Screen::Screen() {
    cells_.fill(kBlank);
}

unsigned char& Screen::at(int row, int column) {
    // The column must not be a pending wrap: row 24, column 81 would be index 1920, the first cell
    // of row 25.
    return cells_[index_of(row, column)];
}

unsigned char Screen::cell(int row, int column) const {
    return cells_[index_of(row, column)];
}

std::string Screen::row_text(int row) const {
    const auto* first = cells_.data() + index_of(row, 1);
    return std::string(first, first + kWidth);
}

void Screen::fill_row(int row, unsigned char code) {
    auto first = cells_.begin() + index_of(row, 1);
    std::fill(first, first + kWidth, code);
}

std::string Screen::label_row_text() {
    std::string text;
    for (int key = 1; key <= kWidth / kLabelWidth; ++key) {
        // The key's number, then the cells for its assigned text (none here) and one blank.
        std::string label = std::to_string(key);
        label.resize(kLabelWidth, static_cast<char>(kBlank));
        text += label;
    }
    text.resize(kWidth, static_cast<char>(kBlank));
    return text;
}

void Screen::draw_label_row() {
    if (!labels_on_) {
        fill_row(kHeight, kBlank);
        return;
    }
    const std::string labels = label_row_text();
    std::copy(labels.begin(), labels.end(), cells_.begin() + index_of(kHeight, 1));
}

// A clear code inside a text keeps the labels when they are on, and drops a pending wrap with the
// cursor's move.
void Screen::clear() {
    for (int row = 1; row <= kWindowRows; ++row) fill_row(row, kBlank);
    draw_label_row();
    row_ = 1;
    column_ = 1;
}

void Screen::set_labels(bool on) {
    const bool was_on = std::exchange(labels_on_, on);
    if (on || was_on) draw_label_row();
}

bool Screen::can_locate(std::optional<int> row, std::optional<int> column) const {
    // Everything outside these ranges, 0 and values above 255 included, is refused.
    const bool row_valid =
        !row || (*row >= 1 && *row <= kWindowRows) || (*row == kHeight && !labels_on_);
    const bool column_valid = !column || (*column >= 1 && *column <= kWidth);
    return row_valid && column_valid;
}

void Screen::locate(std::optional<int> row, std::optional<int> column) {
    if (row) row_ = *row;
    // With the column left out, a pending wrap survives and is carried out from the new row.
    if (column) column_ = *column;
}

void Screen::scroll_window() {
    auto window_begin = cells_.begin();
    auto window_end = cells_.begin() + index_of(kWindowRows + 1, 1);
    // The ranges overlap; copying forward is right because the target starts before the source.
    std::copy(window_begin + kWidth, window_end, window_begin);
    fill_row(kWindowRows, kBlank);
}

void Screen::line_end() {
    // This also uses up a pending wrap, so 80 characters followed by a line end leave no empty row
    // between.
    column_ = 1;
    if (row_ < kWindowRows) {
        ++row_;
        return;
    }
    // On the last window row or on the label row: the window scrolls, the label row stays.
    row_ = kWindowRows;
    scroll_window();
}

bool Screen::needs_line_end_before(std::size_t length, int column) {
    if (column == 1) return false;
    // Column 78 leaves 3 cells, so 3 characters stay and 4 start a new row. A pending wrap leaves
    // 0, which an empty text still fits.
    const auto cells_left = static_cast<std::size_t>(std::max(0, kWidth - column + 1));
    return length >= kTooLongForAnyRow || length > cells_left;
}

void Screen::write_text(std::string_view text, bool end_line) {
    if (needs_line_end_before(text.size(), column_)) line_end();
    for (char ch : text) write_code(static_cast<unsigned char>(ch));
    if (end_line) line_end();
}

void Screen::write_code(unsigned char code) {
    if (is_shown(code)) {
        put_shown(code);
    } else {
        control_code(code);
    }
}

void Screen::put_shown(unsigned char code) {
    // A pending wrap moves to the next row first.
    if (column_ > kWidth) line_end();
    at(row_, column_) = code;
    // Filling the last cell of row 24 does not scroll yet; the next stored character or line end
    // does.
    ++column_;
}

void Screen::write_shown(unsigned char code) {
    if (code == static_cast<unsigned char>(Code::CarriageReturn)) {
        line_end();
    } else {
        put_shown(code);
    }
}

void Screen::clear_to_row_end() {
    // Blanks nothing while a wrap is pending, as column_ is then past kWidth.
    for (int column = column_; column <= kWidth; ++column) at(row_, column) = kBlank;
}

void Screen::cursor_back() {
    // From a pending wrap this lands on column 80 of the same row. Unlike cursor_left, it may
    // leave the label row upwards.
    if (column_ > 1) {
        --column_;
    } else if (row_ > 1) {
        --row_;
        column_ = kWidth;
    }
}

void Screen::tab() {
    // One blank always, then blanks up to the next of the columns 9, 17, 25 and so on.
    do {
        // From column 9 this writes 8 blanks, up to column 17. From column 80 it writes one and
        // leaves a wrap pending.
        put_shown(kBlank);
    } while ((column_ - 1) % kTabWidth != 0);
}

void Screen::cursor_right() {
    if (column_ < kWidth) {
        // At the right edge of rows 24 and 25 the cursor stays put, since cursor moves never
        // scroll.
        ++column_;
    } else if (row_ < kWindowRows) {
        ++row_;
        column_ = 1;
    }
}

void Screen::cursor_left() {
    if (column_ > 1) {
        --column_;
    } else if (row_ != 1 && row_ != kHeight) {
        --row_;
        column_ = kWidth;
    }
}

void Screen::cursor_up() {
    if (row_ != 1 && row_ != kHeight) --row_;
}

void Screen::cursor_down() {
    if (row_ < kWindowRows) ++row_;
}

void Screen::control_code(unsigned char code) {
    switch (static_cast<Code>(code)) {
        case Code::Bell:
            ++bells_;
            break;
        case Code::Tab:
            tab();
            break;
        case Code::LineFeed:
        // Each of the two ends a line by itself, so a pair of them ends two.
        case Code::CarriageReturn:
            line_end();
            break;
        case Code::Home:
            row_ = 1;
            column_ = 1;
            break;
        case Code::ClearScreen:
            clear();
            break;
        case Code::CursorRight:
            cursor_right();
            break;
        case Code::CursorLeft:
            cursor_left();
            break;
        case Code::CursorUp:
            cursor_up();
            break;
        case Code::CursorDown:
            cursor_down();
            break;
    }
}

int Screen::take_bells() {
    return std::exchange(bells_, 0);
}

}  // namespace hemquiz
