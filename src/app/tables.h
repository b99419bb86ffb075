// The questionnaire's shared tables. Each is filled by one stage and only read afterwards; all of
// them live for the whole run. Questions, choices, key positions and report lines count from 1.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace hemquiz {

inline constexpr int kQuestionCount = 36;
inline constexpr int kChoicesPerQuestion = 3;
inline constexpr int kKeyLength = kQuestionCount * kChoicesPerQuestion;  // 108
inline constexpr int kGroupCount = 6;
inline constexpr int kReportLines = 11;

// The letter of every choice of every question: position 3q-2 for "A", 3q-1 for "B", 3q for "C".
inline constexpr std::string_view answer_key_text =
    "LRILRIRILLRILRIRLIILRRLIRLIRILLRIRILRLIRLIRILRILLIRLRIRLILRILRILRILRILRILRILRILRILRILRIRLIRLI"
    "LRILRIRLILRILRI";
static_assert(answer_key_text.size() == kKeyLength);

struct QuestionBank {
    // choices[q-1][c-1]: choice c (1 = "A", 2 = "B", 3 = "C") of question q.
    std::array<std::array<std::string, kChoicesPerQuestion>, kQuestionCount> choices;
    const std::string& choice(int question, int choice_number) const {
        return choices[question - 1][choice_number - 1];
    }
};

struct AnswerKey {
    std::array<std::string, kKeyLength> entries;  // "L", "R" or "I"
    const std::string& at(int position) const { return entries[position - 1]; }
};

struct PersonName {
    std::string first;
    std::string last;
    std::string full;
};

struct AnswerSheet {
    std::array<std::string, kQuestionCount> answers;  // "A", "B" or "C" once asked
    std::string& at(int question) { return answers[question - 1]; }
    const std::string& at(int question) const { return answers[question - 1]; }
};

struct QuestionResults {
    std::array<std::string, kQuestionCount> letters;  // "L", "R" or "I" once scored
    std::string& at(int question) { return letters[question - 1]; }
    const std::string& at(int question) const { return letters[question - 1]; }
};

struct Tally {
    int L = 0;
    int R = 0;
    int I = 0;
};

struct Percentages {
    int left = 0, right = 0, mixed = 0;
    std::string left_text, right_text, mixed_text;  // number_text of each: " 36"
};

struct CategoryGroup {
    std::array<int, 6> questions;  // the first `count` entries are used
    int count;
    std::string_view l_sentence;
    std::string_view r_sentence;
    std::string_view i_sentence;
};

inline constexpr std::string_view kInconclusive =
    "Some of your data was inconclusive - no trend found";

inline constexpr std::array<CategoryGroup, kGroupCount> CategoryTable = {{
    {{2, 6, 8, 25, 26},
     5,
     "You show preference for processing visual info as labels or symbols",
     "You show preference for processing visual info as mental images",
     "You show balance for processing visual info as both symbols & images"},
    {{4, 5, 18, 20, 21, 33},
     6,
     "You show preference for simple linear problems",
     "You show preference for complex multi-dimensional problems",
     "You show balance in dealing with both simple and complex problems"},
    {{9, 23, 24, 32, 34},
     5,
     "You prefer convergent problem solving to find a unique solution",
     "You prefer divergent problem solving to explore many solutions",
     "You show balance using convergent and divergent problem solving"},
    {{16, 17, 27, 35},
     4,
     "You prefer precise oral and written communication",
     "You prefer precise visual and non-verbal communication",
     "You show balance in using both oral and visual communication"},
    {{7, 12, 30, 31},
     4,
     "You prefer rational intellectual reasoning",
     "You prefer creative non-directed reasoning",
     "You show a balance between being intellectual and being creative"},
    {{10, 22, 28, 36},
     4,
     "You prefer to separate wholes into systematic parts",
     "You prefer to combine parts into holistic concepts",
     "You show balance in using analytic and synthetic skills"},
}};

struct ResultReport {
    std::array<std::string, kReportLines> lines;
    std::string& at(int line) { return lines[line - 1]; }
    const std::string& at(int line) const { return lines[line - 1]; }
};

// Every table of one run.
struct RunTables {
    QuestionBank question_bank;
    AnswerKey answer_key;
    PersonName person_name;
    AnswerSheet answer_sheet;
    QuestionResults question_results;
    Tally overall;
    std::array<Tally, kGroupCount> group_tallies;
    Percentages percentages;
    ResultReport result_report;
};

// The run's tables (a fresh run: assign RunTables{}).
RunTables& tables();

}  // namespace hemquiz
