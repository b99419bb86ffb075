// The forms hemquiz-results writes: the summary for a reader, CSV and JSON for other programs.
// Each run is formatted on its own, so that any number of runs passes in the same memory. Where a
// record of hemquiz --record is read, the forms are "dated": each run has its date, its duration
// and how it ended, and the runs that did not finish are listed too.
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

// The name in UTF-8, from whichever form the run holds it in.
std::string name_utf8(const RunRecord& run);
// The symbols of a UTF-8 text (each lead byte counts one).
std::size_t symbol_count(std::string_view utf8);
// "2026-12-26 09:05" of an ISO 8601 time; the duration as "4:07" or "1:02:03".
std::string shown_date(std::string_view iso);
std::string shown_duration(std::int64_t seconds);
// "break", "error: Disk full in line 1520", "signal SIGTERM".
std::string shown_ending(const RunRecord& run);

// ---- CSV: RFC 4180, UTF-8, CR LF. Dated: start, end, seconds, ended, ending and answers after.

std::string csv_header(bool dated = false);
std::string csv_row(const RunRecord& run, bool dated = false);
// A field as CSV holds it: quoted, quotes doubled, when it has a comma, a quote, a line end or a
// blank at either end.
std::string csv_field(std::string_view text);

// ---- JSON: one array of objects

inline constexpr std::string_view kJsonEmpty = "[]\n";
// The object of one run, preceded by the array's opening (the first run) or by a comma. Dated: the
// members of the record follow (null for a run of results.txt).
std::string json_row(const RunRecord& run, bool first, bool dated = false);
inline constexpr std::string_view kJsonClose = "\n]\n";
// A JSON string literal of UTF-8 text.
std::string json_string(std::string_view utf8);

// ---- The summary

inline constexpr int kBinCount = 10;  // 0-9, 10-19, ..., 90-100
inline constexpr std::size_t kWidestNameColumn = 30;

class Summary {
  public:
    // A finished run counts in the figures; one that did not finish only in unfinished().
    void add(const RunRecord& run);
    // The runs of `other` counted too, as if added here.
    void merge(const Summary& other);

    std::uint64_t runs() const { return runs_; }
    std::uint64_t unfinished() const { return unfinished_; }
    bool dated() const { return dated_; }
    // The largest count of any bin of the three histograms: their common scale.
    std::uint64_t most_in_a_bin() const;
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
    std::uint64_t unfinished_ = 0;
    bool dated_ = false;
    std::array<std::array<std::uint64_t, kBinCount>, kShareCount> bins_{};
    std::array<std::array<std::uint64_t, 4>, kGroupCount> verdicts_{};
    std::size_t widest_name_ = 0;
};

// Everything before the run rows: the number of runs, the three histograms (on one scale, so that
// bars of the same length are the same number of runs), the verdict counts of the groups and the
// heading of the run table. Histogram bars fit in `width` columns, drawn with block symbols
// (UTF-8) or "#".
std::string summary_head(const Summary& summary, int width, bool block_symbols);

// One row of the run table, appended to `out`; `shown_name` is the name in the output's character
// set and takes `name_symbols` columns. Dated: the date and the duration follow.
void append_summary_row(std::string& out, const RunRecord& run, std::string_view shown_name,
                        std::size_t name_symbols, std::size_t name_column, bool dated = false);
std::string summary_row(const RunRecord& run, std::string_view shown_name, std::size_t name_symbols,
                        std::size_t name_column, bool dated = false);
// The same row after its name, for a name already appended to `out`.
void append_summary_columns(std::string& out, const RunRecord& run, std::size_t name_symbols,
                            std::size_t name_column, bool dated = false);

// The heading of the list of runs that did not finish, and one row of it.
std::string unfinished_head(std::size_t name_column);
void append_unfinished_row(std::string& out, const RunRecord& run, std::string_view shown_name,
                           std::size_t name_symbols, std::size_t name_column);

}  // namespace hemquiz::results
