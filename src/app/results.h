// The steps of scoring, the category analysis and the report that only compute: they take their
// inputs as arguments and give their results back, without the console or the files.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/tables.h"

namespace hemquiz {

inline constexpr int kReportHeadLines = 5;  // the name, the heading, the three percentage lines

// Report line 2.
inline constexpr std::string_view kReportHeading = "BASIC PERCENTAGES:";

// The labels of report lines 3 to 5 (left, right, mixed): upper case here, unlike the screen
// summary of the scoring; twelve characters each, so the numbers line up.
inline constexpr std::array<std::string_view, 3> kReportLabels = {"LEFT BRAIN  ", "RIGHT BRAIN ",
                                                                  "MIXED BRAIN "};

// Adds 1 to the counter of `letter` ("L", "R" or "I", whole-text equality); false for any other
// text, which counts nowhere.
bool count_letter(Tally& tally, std::string_view letter);

// The three percentages of the overall counts, each with its number text.
Percentages percentages_of(const Tally& overall);

// The letters that the questions of group `group` (1 to 6 of CategoryTable) scored.
Tally count_group(int group, const QuestionResults& results);

// Report lines 1 to 5: the full name, "BASIC PERCENTAGES:" and the three percentage lines.
std::array<std::string, kReportHeadLines> report_head(const PersonName& name,
                                                      const Percentages& percentages);

}  // namespace hemquiz
