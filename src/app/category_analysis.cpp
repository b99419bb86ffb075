// The category analysis: the letters of each of the six question groups are counted, and the
// letter with strictly the most answers picks the group's sentence for report lines 6 to 11.
#include <string>
#include <string_view>

#include "app/results.h"
#include "app/stages.h"
#include "app/tables.h"
#include "console/console.h"

namespace hemquiz {
namespace {

constexpr int kFirstVerdictLine = 6;  // group g owns report line 5 + g

}  // namespace

Tally count_group(int group, const QuestionResults& results) {
    const CategoryGroup& entry = CategoryTable[group - 1];
    Tally tally;
    for (int i = 0; i < entry.count; ++i) count_letter(tally, results.at(entry.questions[i]));
    return tally;
}

std::string_view group_verdict(int group, const Tally& tally) {
    const CategoryGroup& entry = CategoryTable[group - 1];
    if (tally.L > tally.R && tally.L > tally.I) return entry.l_sentence;
    if (tally.R > tally.L && tally.R > tally.I) return entry.r_sentence;
    if (tally.I > tally.L && tally.I > tally.R) return entry.i_sentence;
    return {};  // two or three letters share the highest count
}

void analyse_categories() {
    RunTables& t = tables();
    // Every group is counted before the first verdict is made.
    for (int group = 1; group <= kGroupCount; ++group) {
        break_check();
        t.group_tallies[group - 1] = count_group(group, t.question_results);
    }
    for (int group = 1; group <= kGroupCount; ++group) {
        break_check();
        const std::string_view verdict = group_verdict(group, t.group_tallies[group - 1]);
        if (!verdict.empty()) t.result_report.at(kFirstVerdictLine + group - 1) = verdict;
    }
    for (int line = kFirstVerdictLine; line < kFirstVerdictLine + kGroupCount; ++line) {
        break_check();
        if (t.result_report.at(line).empty()) t.result_report.at(line) = kInconclusive;
    }
}

}  // namespace hemquiz
