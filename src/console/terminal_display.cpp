/*
 * Brings a terminal in line with a screen model by sending bytes to one descriptor. show() has
 * frame_of() bundle the model with cursor and bells, and writes what the renderer returns for it.
 * The window size is measured on demand in large_enough() and cached until invalidate() drops it,
 * so the methods that use rows_ or columns_ rely on that check having run first.
 */
#include "console/terminal_display.h"

#include <algorithm>
#include <string>
#include <utility>

#include "console/size_notice.h"
#include "runtime/writer.h"
#include "term/sequences.h"
#include "term/tty.h"

namespace hemquiz {

TerminalDisplay::TerminalDisplay(int fd, term::Charset charset)
    : fd_(fd), renderer_(std::move(charset)) {}

void TerminalDisplay::write(std::string_view bytes) {
    if (active()) hemquiz::write_all(fd_, bytes);
}

void TerminalDisplay::invalidate() {
    size_known_ = false;
    notice_shown_ = false;
    renderer_.invalidate();
}

bool TerminalDisplay::large_enough() {
    // The size changes only with a SIGWINCH, which clears what was known.
    if (!size_known_) {
        if (term::terminal_size(fd_, columns_, rows_)) {
            large_enough_ = terminal_fits(columns_, rows_);
        } else {  // size unknown: assume it fits
            // The full grid size makes shown_rows() give kGridRows, so the label row counts as
            // present.
            columns_ = term::kGridColumns;
            rows_ = term::kGridRows;
            large_enough_ = true;
        }
        size_known_ = true;
    }
    return large_enough_;
}

int TerminalDisplay::shown_rows() const {
    return std::min(rows_, term::kGridRows);
}

void TerminalDisplay::show_size_notice() {
    if (std::exchange(notice_shown_, true)) return;
    write(size_notice(columns_, rows_));
    // The notice has overwritten the grid, so the renderer's record of the terminal no longer
    // holds.
    renderer_.invalidate();
}

term::Frame frame_of(const Screen& screen, bool cursor_visible, term::CursorShape shape, int bells,
                     int shown_rows) {
    term::Frame frame;
    // A pointer, not a copy: the frame is usable only while the screen lives.
    frame.cells = &screen.cells();
    frame.cursor_row = screen.row();
    frame.cursor_column = screen.visible_column();
    frame.cursor_visible = cursor_visible;
    frame.cursor_shape = shape;
    frame.bells = bells;
    frame.shown_rows = shown_rows;
    return frame;
}

void TerminalDisplay::show(const Screen& screen, bool cursor_visible, term::CursorShape shape,
                           int bells) {
    if (!active() || !large_enough()) return;
    const std::string bytes =
        renderer_.update(frame_of(screen, cursor_visible, shape, bells, shown_rows()));
    if (!bytes.empty()) write(bytes);
}

void TerminalDisplay::leave_below() {
    if (!active()) return;
    // Called to refresh rows_; the result is ignored because a window too small needs the move
    // too.
    large_enough();  // the rows it has
    // In a window no taller than the grid, the line feed scrolls it up one row.
    write(term::seq::cursor_position(shown_rows(), 1) + "\r\n");
}

void TerminalDisplay::blank_label_row() {
    // Only where the terminal shows the model and has a row for the labels.
    if (!active() || !large_enough() || shown_rows() < term::kGridRows) return;
    namespace seq = term::seq;
    std::string bytes(seq::kSaveCursor);
    seq::append_cursor_position(bytes, term::kGridRows, 1);
    bytes += seq::kEraseRow;
    bytes += seq::kRestoreCursor;
    write(bytes);
}

}  // namespace hemquiz
