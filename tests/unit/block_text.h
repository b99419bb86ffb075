// Blocks of results.txt as hemquiz writes them, and what a reader found in them as short texts,
// for the tests of the readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/results.h"
#include "app/tables.h"
#include "results/block_reader.h"

namespace hemquiz::results {

inline constexpr std::string_view kCrLf = "\r\n";

// "run Ann Lee 36 36 28 LR-ILR"; " (LF)" after a run whose lines end with LF alone.
inline std::string run_text(const RunRecord& run) {
    std::string text = "run " + run.name;
    for (const int percent : run.percent) text.append(" ").append(std::to_string(percent));
    text += ' ';
    for (const Verdict verdict : run.verdicts) text += "LRI-"[static_cast<int>(verdict)];
    if (run.line_feeds_alone) text += " (LF)";
    return text;
}

// "skip 12-18", "after 12-13".
inline std::string skipped_text(const SkippedLines& skipped) {
    const bool after = skipped.why == SkippedLines::Why::AfterEndMark;
    return (after ? "after " : "skip ") + std::to_string(skipped.first) + "-" +
           std::to_string(skipped.last);
}

// Runs and skipped stretches as short texts, in the order the reader gave them.
class Recorder : public BlockSink {
  public:
    std::vector<std::string> events;
    void run_found(const RunRecord& run) override { events.push_back(run_text(run)); }
    void lines_skipped(const SkippedLines& skipped) override {
        events.push_back(skipped_text(skipped));
    }
};

// The lines of the block a run writes: the head as the report makes it from the counts, and the
// verdict sentences for the letters ("L", "R", "I", "-" for inconclusive) of groups 1 to 6.
inline std::vector<std::string> block_lines(const std::string& full_name, Tally counts,
                                            std::string_view verdicts) {
    PersonName name;
    name.full = full_name;
    const auto head = report_head(name, percentages_of(counts));
    std::vector<std::string> lines(head.begin(), head.end());
    for (int group = 0; group < kGroupCount; ++group) {
        const CategoryGroup& g = CategoryTable[group];
        switch (verdicts[group]) {
            case 'L':
                lines.emplace_back(g.l_sentence);
                break;
            case 'R':
                lines.emplace_back(g.r_sentence);
                break;
            case 'I':
                lines.emplace_back(g.i_sentence);
                break;
            default:
                lines.emplace_back(kInconclusive);
        }
    }
    return lines;
}

inline std::string joined(const std::vector<std::string>& lines, std::string_view end = kCrLf) {
    std::string text;
    for (const std::string& line : lines) text += line + std::string(end);
    return text;
}

inline std::string block(const std::string& name = "Ann Lee", Tally counts = {13, 13, 10},
                         std::string_view verdicts = "LR-ILR") {
    return joined(block_lines(name, counts, verdicts));
}

// The first `count` lines of a block.
inline std::string torn_block(int count) {
    auto lines = block_lines("Bob Roe", {36, 0, 0}, "LLLLLL");
    lines.resize(count);
    return joined(lines);
}

}  // namespace hemquiz::results
