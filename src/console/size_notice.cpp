/*
 * Builds the bytes that show a notice on a terminal too small for the questionnaire. size_notice
 * starts with the sequences that prepare the screen, has wrap_words break the text of
 * size_notice_text to the current width, and places as many lines as there are rows. Nothing is
 * written or remembered here: the sizes come in as arguments and the result goes back as a string.
 */
#include "console/size_notice.h"

#include <algorithm>
#include <cstddef>

#include "term/sequences.h"

namespace hemquiz {
namespace {}  // namespace

bool terminal_fits(int columns, int rows) {
    return columns >= kLeastColumns && rows >= kLeastRows;
}

std::string size_notice_text(int columns, int rows) {
    const std::string columns_least = std::to_string(kLeastColumns);
    const std::string rows_least = std::to_string(kLeastRows);
    return "hemquiz needs a terminal of at least " + columns_least + " columns and " + rows_least +
           " rows; this one has " + std::to_string(columns) + "x" + std::to_string(rows) +
           ". Make the window at least " + columns_least + " by " + rows_least +
           ", or press Ctrl+C to quit. The questionnaire goes on as soon as it fits.";
}

std::vector<std::string> wrap_words(std::string_view text, int width) {
    // At least 1, because with a limit of 0 the cutting loop below would remove nothing and never
    // end.
    const std::size_t limit = static_cast<std::size_t>(std::max(width, 1));
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        if (text[start] == ' ') {
            ++start;
            continue;
        }
        // The last word has no blank after it; find then returns npos, which min turns into the
        // text's end.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        std::string_view word = text.substr(start, end - start);
        start = end;
        // The 1 is the joining blank: at width 10, a line of 7 characters takes a word of 2 but
        // not of 3.
        if (!line.empty() && line.size() + 1 + word.size() > limit) {
            lines.push_back(std::move(line));
            line.clear();
        }
        // Only a word that no line can hold is cut, into pieces of a whole line (the line before
        // it was ended just above).
        while (word.size() > limit) {
            lines.emplace_back(word.substr(0, limit));
            word.remove_prefix(limit);
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string size_notice(int columns, int rows) {
    namespace seq = term::seq;
    std::string out;
    for (std::string_view step :
         {seq::kResetAttributes, seq::kCursorHome, seq::kEraseScreen, seq::kHideCursor}) {
        out += step;
    }
    const std::vector<std::string> lines = wrap_words(size_notice_text(columns, rows), columns);
    const int shown = std::min(static_cast<int>(lines.size()), std::max(rows, 1));
    // Each line is placed on its own: a line that fills the row never wraps into the next one.
    for (int row = 1; row <= shown; ++row) {
        seq::append_cursor_position(out, row, 1);
        out += lines[static_cast<std::size_t>(row - 1)];
    }
    // When the lines use up all rows there is no row below, and the cursor stays after the last
    // line.
    if (shown < rows) seq::append_cursor_position(out, shown + 1, 1);
    return out;
}

}  // namespace hemquiz
