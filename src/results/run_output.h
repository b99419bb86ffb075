// The forms hemquiz-results writes: the summary for a reader, CSV and JSON for other programs.
// Each run is formatted on its own, so that any number of runs passes in the same memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/tables.h"
#include "results/block_reader.h"

namespace hemquiz::results {

// The six groups of the category table, in its order: the field name of the CSV and JSON forms
// and the title of the summary.
struct GroupField {
    std::string_view field;
    std::string_view title;
};
inline constexpr std::array<GroupField, kGroupCount> kGroupFields = {{
    {"visual", "visual information"},
    {"problems", "simple and complex problems"},
    {"solving", "convergent and divergent solving"},
    {"communication", "oral and visual communication"},
    {"reasoning", "rational and creative reasoning"},
    {"wholes", "parts and wholes"},
}};

// The field names of the three percentages, and their titles.
inline constexpr std::array<std::string_view, kShareCount> kShareFields = {"left", "right",
                                                                           "mixed"};
inline constexpr std::array<std::string_view, kShareCount> kShareTitles = {
    "Left brain", "Right brain", "Mixed brain"};

// "L", "R", "I", or `inconclusive` for the inconclusive verdict.
std::string_view verdict_letter(Verdict verdict, std::string_view inconclusive);

// ---- CSV: RFC 4180, UTF-8, CR LF

std::string csv_header();
std::string csv_row(const RunRecord& run);
// A field as CSV holds it: quoted, quotes doubled, when it has a comma, a quote, a line end or a
// blank at either end.
std::string csv_field(std::string_view text);

// ---- JSON: one array of objects

inline constexpr std::string_view kJsonEmpty = "[]\n";
// The object of one run, preceded by the array's opening (the first run) or by a comma.
std::string json_row(const RunRecord& run, bool first);
inline constexpr std::string_view kJsonClose = "\n]\n";
// A JSON string literal of UTF-8 text.
std::string json_string(std::string_view utf8);

// ---- The summary

inline constexpr int kBinCount = 10;  // 0-9, 10-19, ..., 90-100
inline constexpr std::size_t kWidestNameColumn = 30;

class Summary {
  public:
    void add(const RunRecord& run);

    std::uint64_t runs() const { return runs_; }
    // bins()[share][b]: the runs whose percentage falls in bin b.
    const std::array<std::array<std::uint64_t, kBinCount>, kShareCount>& bins() const {
        return bins_;
    }
    // verdicts()[group - 1][verdict]: the runs with that verdict for the group.
    const std::array<std::array<std::uint64_t, 4>, kGroupCount>& verdicts() const {
        return verdicts_;
    }
    // The width of the name column of the run table.
    std::size_t name_column() const;

  private:
    std::uint64_t runs_ = 0;
    std::array<std::array<std::uint64_t, kBinCount>, kShareCount> bins_{};
    std::array<std::array<std::uint64_t, 4>, kGroupCount> verdicts_{};
    std::size_t widest_name_ = 0;
};

// Everything before the run rows: the number of runs, the three histograms, the verdict counts of
// the groups and the heading of the run table. Histogram bars fit in `width` columns, drawn with
// block symbols (UTF-8) or "#".
std::string summary_head(const Summary& summary, int width, bool block_symbols);

// One row of the run table; `shown_name` is the name in the output's character set and takes
// `name_symbols` columns.
std::string summary_row(const RunRecord& run, std::string_view shown_name, std::size_t name_symbols,
                        std::size_t name_column);

}  // namespace hemquiz::results
