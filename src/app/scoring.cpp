// Scoring: every answer becomes its preference letter through the answer key, the letters are
// counted, and the three percentages are shown below the thanks line.
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "app/results.h"
#include "app/stages.h"
#include "app/statements.h"
#include "app/tables.h"
#include "console/console.h"
#include "console/number_text.h"

namespace hemquiz {
namespace {

constexpr std::string_view kThanksLine =
    "Thanks for taking the test!  Your results are as follows:";
constexpr std::string_view kPercentagesIntro = " your percentages are:";

// The answers in the order of their key positions: "A" uses 3q-2, "B" 3q-1, "C" 3q.
constexpr std::array<std::string_view, kChoicesPerQuestion> kChoiceLetters = {"A", "B", "C"};

// Twelve characters each, so that the percentage texts line up in one column.
constexpr std::array<std::string_view, 3> kSummaryLabels = {"Left Brain  ", "Right Brain ",
                                                            "Mixed Brain "};

// Just under 100 / 36: 36 answers of one letter still give 100 once rounded.
constexpr float kPercentPerAnswer = 2.77f;

void count_answers() {
    RunTables& t = tables();
    break_check();
    std::array<int, kChoicesPerQuestion> key_positions = {1, 2, 3};
    for (int question = 1; question <= kQuestionCount; ++question) {
        for (int choice = 0; choice < kChoicesPerQuestion; ++choice) {
            break_check();
            if (t.answer_sheet.at(question) == kChoiceLetters[choice]) {
                tally_answer(question, key_positions[choice]);
            }
        }
        break_check();
        for (int& position : key_positions) position += kChoicesPerQuestion;
    }
}

void show_summary() {
    const RunTables& t = tables();
    statement::write_text("", true);
    statement::write_text(t.person_name.first, false);
    statement::write_text(kPercentagesIntro, true);

    const std::array<const std::string*, 3> texts = {
        &t.percentages.left_text, &t.percentages.right_text, &t.percentages.mixed_text};
    for (size_t i = 0; i < texts.size(); ++i) {
        statement::write_text("", true);
        statement::write_text(kSummaryLabels[i], false);
        statement::write_text(*texts[i], false);
        statement::write_text("%", true);
    }
}

}  // namespace

bool count_letter(Tally& tally, std::string_view letter) {
    if (letter == "L") {
        ++tally.L;
    } else if (letter == "R") {
        ++tally.R;
    } else if (letter == "I") {
        ++tally.I;
    } else {
        return false;
    }
    return true;
}

int percentage_of(int count) {
    return static_cast<int>(std::floor(static_cast<float>(count) * kPercentPerAnswer + 0.5f));
}

Percentages percentages_of(const Tally& overall) {
    Percentages p;
    p.left = percentage_of(overall.L);
    p.right = percentage_of(overall.R);
    p.mixed = percentage_of(overall.I);
    p.left_text = number_text(static_cast<float>(p.left));
    p.right_text = number_text(static_cast<float>(p.right));
    p.mixed_text = number_text(static_cast<float>(p.mixed));
    return p;
}

void tally_answer(int question, int key_position) {
    RunTables& t = tables();
    const std::string& letter = t.answer_key.at(key_position);
    if (count_letter(t.overall, letter)) t.question_results.at(question) = letter;
}

void score_answers() {
    RunTables& t = tables();
    statement::clear_screen();
    statement::write_text("", true);
    statement::write_text(kThanksLine, true);

    count_answers();

    break_check();
    t.percentages = percentages_of(t.overall);

    show_summary();
}

}  // namespace hemquiz
