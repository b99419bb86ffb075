// The questionnaire's stages, in the order the program runs them. Each takes no arguments and
// reads and fills the shared tables of tables.h.
#pragma once

#include <string_view>

#include "app/tables.h"

namespace hemquiz {

void run_questionnaire();  // the whole flow, from the start-up clearing to the report
void pause_for_key();

void load_question_bank();
void build_answer_key();
void enter_name();
void ask_questions();
void score_answers();       // the thanks line, the tally, the percentages and their rows
void analyse_categories();  // the six group verdicts, report lines 6 to 11
void report_results();      // report lines 1 to 5, results.txt, end_program

// Pure pieces, for tests.
int percentage_of(int count);                                   // floor(count * 2.77 + 0.5)
std::string_view group_verdict(int group, const Tally& tally);  // empty: no strict maximum
// One answer counted, in the run's tables: the answer key's text at key_position goes to the
// overall tally and becomes the question's result; a text other than L, R or I counts nowhere.
void tally_answer(int question, int key_position);

}  // namespace hemquiz
