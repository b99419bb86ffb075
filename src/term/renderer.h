// Brings a real terminal from what it shows to what the screen model holds, with as few bytes
// as it can: only cells that differ are sent. Pure: it returns bytes and writes nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "term/charset.h"
#include "term/sequences.h"

namespace hemquiz::term {

// What the terminal is to show.
struct Frame {
    const CellCodes* cells = nullptr;
    int cursor_row = 1;     // 1 to 25
    int cursor_column = 1;  // 1 to 80: the visible column (a pending wrap shows in column 80)
    bool cursor_visible = false;
    CursorShape cursor_shape = CursorShape::Underline;
    int bells = 0;  // bells to sound with this update
    // The rows from the top that the terminal has, up to 25: a terminal of 24 rows shows the
    // window without the label row. Nothing is ever placed below them.
    int shown_rows = kGridRows;
};

class Renderer {
  public:
    // charset: the terminal's character set, which each cell's symbol is written in.
    explicit Renderer(Charset charset = Charset::named("UTF-8")) : charset_(std::move(charset)) {}

    // The bytes that make the terminal show the frame. The first update after construction or
    // invalidate(), and the first after the frame's shown rows changed, clears the terminal and
    // draws every cell that is not blank.
    std::string update(const Frame& frame);
    // What the terminal shows is no longer known (resumed, resized, written to by others).
    void invalidate();

  private:
    struct Position {
        int row = 1;
        int column = 1;
        bool operator==(const Position&) const = default;
    };

    Charset charset_;
    CellCodes shown_{};  // what the terminal shows, code 0 already taken as a blank
    bool known_ = false;
    int shown_rows_ = kGridRows;
    // Where the terminal's cursor stands; unknown after column 80 (its pending wrap) and
    // before the first update.
    std::optional<Position> terminal_cursor_;
    std::optional<bool> cursor_visible_;
    std::optional<CursorShape> cursor_shape_;

    void redraw_from_blank(std::string& out);
    void draw_changed_cells(const CellCodes& cells, int rows, std::string& out);
    void move_cursor(Position to, std::string& out);
    void show_cursor(const Frame& frame, std::string& out);
};

}  // namespace hemquiz::term
