// The terminal display: the only writer of what the terminal shows. The renderer brings it to
// the screen model; a window too small for the grid shows the size notice instead; the label row
// is blanked at the end; a suspend leaves the cursor below the questionnaire.
#pragma once

#include <string_view>

#include "console/screen.h"
#include "term/charset.h"
#include "term/renderer.h"

namespace hemquiz {

// What the renderer is to bring the terminal to: the model, its cursor shown or not, the bells.
term::Frame frame_of(const Screen& screen, bool cursor_visible, term::CursorShape shape, int bells,
                     int shown_rows = term::kGridRows);

class TerminalDisplay {
  public:
    // fd: the terminal that shows the grid; -1 for none (then nothing is ever written).
    TerminalDisplay(int fd, term::Charset charset);

    bool active() const { return fd_ >= 0; }
    // Writes all of bytes. A write that fails (the terminal gone: EIO) is no error here; what
    // follows is the hang-up's ending.
    void write(std::string_view bytes);

    // What the terminal shows is no longer known: its size may have changed (SIGWINCH) or others
    // wrote to it (a resume). The next show() draws it all again.
    void invalidate();
    // Whether the window holds the grid's window (its label row is optional).
    bool large_enough();
    // Shows the size notice, once for each size the window has had.
    void show_size_notice();
    // Brings the terminal to the model: the cells, the cursor, the bells.
    void show(const Screen& screen, bool cursor_visible, term::CursorShape shape, int bells);
    // The cursor to the start of the row below the questionnaire, for the shell's job message.
    void leave_below();
    // Blanks the label row where the terminal has one, the cursor staying where it is.
    void blank_label_row();

  private:
    int fd_;
    term::Renderer renderer_;
    bool size_known_ = false;
    bool large_enough_ = true;
    int columns_ = term::kGridColumns;
    int rows_ = term::kGridRows;
    bool notice_shown_ = false;

    int shown_rows() const;
};

}  // namespace hemquiz
