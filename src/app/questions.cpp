// The 36 questions, one screen each, answered with A, B or C.
#include <string>
#include <string_view>

#include "app/run_record.h"
#include "app/stages.h"
#include "app/statements.h"
#include "console/console.h"
#include "console/line_input.h"
#include "console/number_text.h"
#include "runtime/errors.h"
#include "runtime/termination.h"

namespace hemquiz {
namespace {

constexpr std::string_view kRefusal = "you must type an A, B, OR C.";

void show_question(int question) {
    const QuestionBank& bank = tables().question_bank;
    statement::locate(5, 1);
    statement::write_text("QUESTION #", false);
    print_number(static_cast<float>(question), true);
    for (int choice = 1; choice <= kChoicesPerQuestion; ++choice) {
        statement::write_text("", true);
        statement::write_text(bank.choice(question, choice), true);
    }
    statement::write_text("", true);
    statement::write_text("", true);
}

// Exact, case-sensitive comparisons; the small letters are taken as the capitals. Each capital is
// assigned as a character: GCC 12 warns falsely (-Wrestrict) on a one-letter literal here.
bool accept_answer(std::string& answer) {
    if (answer == "A" || answer == "B" || answer == "C") return true;
    if (answer == "a") answer = 'A';
    if (answer == "b") answer = 'B';
    if (answer == "c") answer = 'C';
    return answer == "A" || answer == "B" || answer == "C";
}

}  // namespace

void ask_questions() {
    AnswerSheet& sheet = tables().answer_sheet;
    for (int question = 1; question <= kQuestionCount; ++question) {
        record_question_shown();
        for (;;) {
            show_question(question);
            break_check();
            set_line(line::kAnswerPrompt);
            sheet.at(question) = prompted_input("What is your choice");
            if (accept_answer(sheet.at(question))) {
                record_answer_taken(sheet.at(question));
                break;
            }
            statement::write_text(kRefusal, true);
        }
        statement::clear_screen();
    }
}

}  // namespace hemquiz
