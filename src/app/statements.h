// The questionnaire's screen statements in the form it writes them: each runs the break check
// before it, as every statement of the questionnaire does, so that a stage reads as the list of
// its statements.
#pragma once

#include <string_view>

#include "console/console.h"

namespace hemquiz::statement {

inline void clear_screen() {
    break_check();
    hemquiz::clear_screen();
}

inline void locate(int row, int column) {
    break_check();
    hemquiz::locate(row, column);
}

inline void write_text(std::string_view text, bool end_line) {
    break_check();
    hemquiz::write_text(text, end_line);
}

}  // namespace hemquiz::statement
