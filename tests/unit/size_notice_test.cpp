/*
 * Checks the notice shown when a terminal is too small for the questionnaire, from its wording to
 * its bytes. size_notice_text() names the size at hand, wrap_words() breaks a text to a width, and
 * size_notice() gives the lines with the escape sequences that place them. Several tests compare
 * whole texts, so a change of wording also moves the line breaks expected here.
 */
#include "console/size_notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace hemquiz {
namespace {

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line;
    return out;
}

std::string without_blanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

TEST(SizeNotice, SaysWhatTheProgramNeedsAndWhatToDo) {
    EXPECT_EQ(size_notice_text(60, 20),
              "hemquiz needs a terminal of at least 80 columns and 24 rows; this one has 60x20. "
              "Make the window at least 80 by 24, or press Ctrl+C to quit. The questionnaire goes "
              "on as soon as it fits.");
}

TEST(SizeNotice, TheLeastTerminalIs80By24) {
    struct Case {
        int columns, rows;
        bool fits;
    };
    for (const Case& c : {Case{80, 24, true}, Case{80, 25, true}, Case{200, 60, true},
                          Case{79, 24, false}, Case{80, 23, false}, Case{60, 20, false}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        EXPECT_EQ(terminal_fits(c.columns, c.rows), c.fits);
    }
}

TEST(SizeNotice, LinesFitTheWidthAndBreakOnlyBetweenWords) {
    const std::string text = size_notice_text(60, 20);
    const std::vector<std::string> words = words_of(text);
    std::size_t longest = 0;
    // The longest word is "questionnaire" with 13 letters, so widths from 13 up keep words whole,
    // while 12, 7, 2 and 1 force a split inside one.
    for (const std::string& word : words) longest = std::max(longest, word.size());
    for (int width : {200, 80, 79, 60, 41, 30, 14, 13, 12, 7, 2, 1}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::vector<std::string> lines = wrap_words(text, width);
        ASSERT_FALSE(lines.empty());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
            EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ') << line;
            // Greedy: the next line's first word would not have fitted on this one.
            if (i + 1 < lines.size() && static_cast<std::size_t>(width) >= longest) {
                const std::string next_word = words_of(lines[i + 1]).front();
                // At width 60 the third line has 58 characters; a blank and "it" would make 61, so
                // "it" has to start the next line.
                EXPECT_GT(line.size() + 1 + next_word.size(), static_cast<std::size_t>(width))
                    << line << " | " << next_word;
            }
        }
        if (static_cast<std::size_t>(width) >= longest) {
            EXPECT_EQ(words_of(joined(lines)), words);  // every word whole, in order
        } else {
            // joined() puts a blank between the parts of a split word, so only the characters
            // without blanks can be compared.
            EXPECT_EQ(without_blanks(joined(lines)), without_blanks(text));  // nothing lost
        }
    }
}

TEST(SizeNotice, At60ColumnsTheWordsStayWhole) {
    // The first line is exactly 60 characters long: a line may fill the width to its last column.
    EXPECT_EQ(wrap_words(size_notice_text(60, 20), 60),
              (std::vector<std::string>{
                  "hemquiz needs a terminal of at least 80 columns and 24 rows;",
                  "this one has 60x20. Make the window at least 80 by 24, or",
                  "press Ctrl+C to quit. The questionnaire goes on as soon as", "it fits."}));
}

TEST(SizeNotice, BytesPlaceEachLineAndLeaveTheCursorBelowThem) {
    // The attributes are reset before the erase, the cursor is hidden, and each line is sent to
    // its own row and column instead of following a line feed. Four lines leave the cursor on row
    // 5.
    EXPECT_EQ(size_notice(60, 20),
              "\x1b[0m\x1b[H\x1b[2J\x1b[?25l"
              "\x1b[1;1Hhemquiz needs a terminal of at least 80 columns and 24 rows;"
              "\x1b[2;1Hthis one has 60x20. Make the window at least 80 by 24, or"
              "\x1b[3;1Hpress Ctrl+C to quit. The questionnaire goes on as soon as"
              "\x1b[4;1Hit fits."
              "\x1b[5;1H");
}

TEST(SizeNotice, AWindowOfFewRowsShowsTheLinesThatFitAndNothingBelow) {
    // Nothing may scroll the notice away from its first line.
    const std::string bytes = size_notice(13, 3);
    EXPECT_NE(bytes.find("\x1b[1;1Hhemquiz needs\x1b[2;1Ha terminal of\x1b[3;1Hat least 80"),
              std::string::npos)
        << bytes;
    // The search covers the last cursor move too: with all three rows used, neither a fourth line
    // nor the cursor may be sent to row 4.
    EXPECT_EQ(bytes.find("\x1b[4;"), std::string::npos) << "placed below the last row";
}

}  // namespace
}  // namespace hemquiz
