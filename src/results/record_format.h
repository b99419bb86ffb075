// The record that hemquiz --record appends to: one JSON object per line, one line per run,
// written whole by hemquiz and read back by hemquiz-results. For example (on one line):
//
//   {"record":"hemquiz 1","start":"2026-12-26T09:00:05+01:00","end":"2026-12-26T09:04:12+01:00",
//    "seconds":247,"ended":"completed","name":"René Lee",
//    "answers":[{"answer":"A","seconds":3.2},...],"left":36,"right":36,"mixed":28,
//    "verdicts":{"visual":"L","problems":"R","solving":null,...}}
//
// "ended" is "completed", "break", "error" (with "error", the message, and "line", the number of
// the statement) or "signal" (with "signal", its name). "name" is null before a name was typed;
// the percentages and verdicts are there only for a completed run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/block_reader.h"

namespace hemquiz::results {

struct RecordedAnswer {
    char letter = 'A';
    double seconds = 0;  // from the question shown to the answer taken
};

struct RecordedRun {
    std::string start;  // ISO 8601 with the offset: "2026-12-26T09:00:05+01:00"
    std::string end;
    std::int64_t seconds = 0;
    std::string ended{kCompleted};    // "completed", "break", "error", "signal"
    std::string error;                // the fatal error's message
    int line = 0;                     // and the line it names
    std::string signal;               // "SIGTERM"
    std::optional<std::string> name;  // UTF-8, as typed
    std::vector<RecordedAnswer> answers;
    std::array<int, kShareCount> percent{};
    std::array<Verdict, kGroupCount> verdicts{};
};

// The line of a run, with its LF.
std::string record_line(const RecordedRun& run);

// A line of a record (without its line end) as a run for the forms of hemquiz-results, or
// nothing when it is not one.
std::optional<RunRecord> run_of_record_line(std::string_view line);

// Feeds a record file in pieces of any size: each line becomes a run, or a skipped line. Lines are
// kept up to a bound, so that memory stays the same however long a line is.
class RecordReader {
  public:
    explicit RecordReader(BlockSink& sink) : sink_(sink) {}
    void feed(std::string_view bytes);
    void finish();

  private:
    BlockSink& sink_;
    std::string line_;
    bool cut_ = false;
    std::uint64_t number_ = 0;
    bool skipping_ = false;
    SkippedLines skipped_;
    bool finished_ = false;

    void end_line();
    void skip(std::uint64_t number);
    void close_skipped();
};

// The longest record line kept: 36 answers and a name of 511 symbols take some 4 KiB.
inline constexpr std::size_t kMaxRecordLine = std::size_t{16} * 1024;

// Now, as ISO 8601 in local time with the offset.
std::string iso_time_now();

}  // namespace hemquiz::results
