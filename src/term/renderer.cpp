#include "term/renderer.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace hemquiz::term {

namespace {

constexpr unsigned char kBlankCode = ' ';

// Code 0 shows as a blank; taking it as one means a change between 0 and 32 sends nothing.
constexpr unsigned char as_shown(unsigned char code) {
    return code == 0 ? kBlankCode : code;
}

}  // namespace

void Renderer::invalidate() {
    known_ = false;
    terminal_cursor_.reset();
    cursor_visible_.reset();
    cursor_shape_.reset();
}

void Renderer::redraw_from_blank(std::string& out) {
    out += seq::kResetAttributes;
    out += seq::kCursorHome;
    out += seq::kEraseScreen;
    shown_.fill(kBlankCode);
    terminal_cursor_ = Position{1, 1};
    known_ = true;
}

void Renderer::move_cursor(Position to, std::string& out) {
    if (terminal_cursor_ == to) return;
    const std::string jump = seq::cursor_position(to.row, to.column);
    // A short gap on the same row costs fewer bytes written over than jumped over: the cells in
    // it are sent again as they already stand.
    if (terminal_cursor_ && terminal_cursor_->row == to.row &&
        terminal_cursor_->column < to.column) {
        std::string fill;
        const int first = (to.row - 1) * kGridColumns + terminal_cursor_->column - 1;
        const int last = (to.row - 1) * kGridColumns + to.column - 1;
        for (int index = first; index < last && fill.size() <= jump.size(); ++index) {
            fill += charset_.glyph(shown_[index]);
        }
        if (fill.size() <= jump.size()) {
            out += fill;
            terminal_cursor_ = to;
            return;
        }
    }
    out += jump;
    terminal_cursor_ = to;
}

void Renderer::draw_changed_cells(const CellCodes& cells, int rows, std::string& out) {
    for (int index = 0; index < rows * kGridColumns; ++index) {
        const unsigned char code = as_shown(cells[index]);
        if (code == shown_[index]) continue;
        const Position cell{index / kGridColumns + 1, index % kGridColumns + 1};
        move_cursor(cell, out);
        out += charset_.glyph(code);
        shown_[index] = code;
        // After the last column the terminal holds a pending wrap, which terminals treat
        // differently: the next write is always placed explicitly.
        if (cell.column < kGridColumns) {
            terminal_cursor_ = Position{cell.row, cell.column + 1};
        } else {
            terminal_cursor_.reset();
        }
    }
}

void Renderer::show_cursor(const Frame& frame, std::string& out) {
    // A cursor on a row that the terminal lacks stands hidden on its last row.
    const bool on_shown_row = frame.cursor_row <= shown_rows_;
    const bool visible = frame.cursor_visible && on_shown_row;
    move_cursor(Position{on_shown_row ? frame.cursor_row : shown_rows_, frame.cursor_column}, out);
    if (cursor_visible_ != visible) {
        out += visible ? seq::kShowCursor : seq::kHideCursor;
        cursor_visible_ = visible;
    }
    // A hidden cursor's shape does not matter; it is set when the cursor is shown.
    if (visible && cursor_shape_ != frame.cursor_shape) {
        out += seq::cursor_shape(frame.cursor_shape);
        cursor_shape_ = frame.cursor_shape;
    }
}

std::string Renderer::update(const Frame& frame) {
    std::string out;
    const int rows = std::clamp(frame.shown_rows, 1, kGridRows);
    // Rows that come or go change what the terminal shows beyond what is known here.
    if (rows != shown_rows_) {
        invalidate();
        shown_rows_ = rows;
    }
    if (!known_) redraw_from_blank(out);
    draw_changed_cells(*frame.cells, shown_rows_, out);
    if (frame.bells > 0) out.append(static_cast<std::size_t>(frame.bells), seq::kBell);
    show_cursor(frame, out);
    return out;
}

}  // namespace hemquiz::term
