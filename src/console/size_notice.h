// What a terminal too small for the questionnaire shows until it grows: a notice that says what
// the program needs and what to do, broken into lines that fit the window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "term/grid.h"

namespace hemquiz {

// The least terminal the questionnaire runs in: the grid's width and its window; the label row
// below the window is shown only where the terminal has a row for it.
inline constexpr int kLeastColumns = term::kGridColumns;
inline constexpr int kLeastRows = term::kGridRows - 1;

bool terminal_fits(int columns, int rows);

std::string size_notice_text(int columns, int rows);

// The text broken at blanks into lines of at most width characters. A word is cut only where it
// is longer than a whole line.
std::vector<std::string> wrap_words(std::string_view text, int width);

// The bytes that show the notice on a terminal of that size: the screen cleared, the cursor
// hidden, the lines from the top left (as many as there are rows), and the cursor left at the
// start of the row below them, where an ending's output follows.
std::string size_notice(int columns, int rows);

}  // namespace hemquiz
