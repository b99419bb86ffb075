// The spine of the program: the start-up clearing, loading, the title and instruction screens,
// and the stages in their order.
#include <string_view>

#include "app/stages.h"
#include "app/statements.h"
#include "console/console.h"

namespace hemquiz {
namespace {

struct PlacedLine {
    int row;
    int column;
    std::string_view text;
};

// Neither line is centred by computation: both positions are fixed.
constexpr PlacedLine kTitleLines[] = {
    {5, 23, "HEMIVANT"},
    {6, 33, "BY TARNOVELL"},
};

// Written from row 5, column 5; the four leading blanks bring the later lines to column 5 too.
constexpr std::string_view kInstructionLines[] = {
    "This program is going to present you with 36 questions",
    "    to which you will answer by pressing the keys A, B, or C.",
    "",
    "    Try to answer the questions honestly and remember that",
    "    your first impression is probably your best answer.",
    "",
    "    Take your time and think about yourself in relation to the",
    "    description given.  Above all, just relax and enjoy!",
    "",
    "    When you are ready to begin just press a key to start.",
};

constexpr std::string_view kNameInstructionLines[] = {
    "    To start, we have to know who you are.  So if you will",
    "    please type in your first name and then your last name",
    "    and press the enter key after each name.  If you make",
    "    a typing mistake, don't worry, the computer will give",
    "    as many trys as you need to get it right.  Here we go.",
};

void write_lines(const auto& lines) {
    for (std::string_view line : lines) statement::write_text(line, true);
}

void show_title_screen() {
    for (const PlacedLine& line : kTitleLines) {
        statement::locate(line.row, line.column);
        statement::write_text(line.text, true);
    }
    pause_for_key();
}

void show_instruction_screen() {
    statement::locate(5, 5);
    write_lines(kInstructionLines);
    pause_for_key();
}

void show_name_instructions() {
    write_lines(kNameInstructionLines);
    pause_for_key();
}

}  // namespace

void pause_for_key() {
    statement::locate(23, 27);
    statement::write_text("press any key to continue", true);
    poll_until_key();
    statement::clear_screen();
}

void run_questionnaire() {
    break_check();
    key_labels_off();
    statement::clear_screen();
    load_question_bank();
    build_answer_key();
    statement::clear_screen();
    show_title_screen();
    show_instruction_screen();
    show_name_instructions();
    enter_name();
    ask_questions();
    score_answers();
    analyse_categories();
    report_results();
}

}  // namespace hemquiz
