// Arbitrary bytes as a record of hemquiz --record, read back into runs and skipped lines.
//
// Input layout: one byte, then the file. The byte sets the size of the pieces the file is fed in
// (1 to 256 bytes) for the second reading; the first reading takes the file whole.
//
// Checked: where the pieces end changes nothing; every line is a run or in one skipped stretch,
// the stretches ascending and apart; a finished run's fields are in range, one that did not finish
// has a known ending; each run's CSV and JSON forms can be made; a run written back as a line
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "results/record_format.h"
#include "results/run_output.h"

namespace {

using namespace hemquiz::results;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_record_reader: %s\n", what);
    std::abort();
}

class Recorder : public BlockSink {
  public:
    std::vector<std::string> events;  // each run's JSON object, or the stretch skipped
    std::vector<RunRecord> runs;
    std::uint64_t next_free = 1;
    void run_found(const RunRecord& run) override {
        events.push_back(json_row(run, false, true));
        runs.push_back(run);
    }
    void lines_skipped(const SkippedLines& skipped) override {
        check(skipped.first >= next_free && skipped.first <= skipped.last, "stretches overlap");
        check(skipped.why == SkippedLines::Why::NotARecordedRun, "a stretch of another kind");
        next_free = skipped.last + 2;
        events.push_back(std::to_string(skipped.first) + "-" + std::to_string(skipped.last));
    }
};

Recorder read(std::string_view file, std::size_t piece) {
    Recorder recorder;
    RecordReader reader(recorder);
    for (std::size_t at = 0; at < file.size(); at += piece) reader.feed(file.substr(at, piece));
    reader.finish();
    return recorder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Recorder whole = read(file, file.size() + 1);
    check(whole.events == read(file, piece).events, "the pieces change what is found");
    for (const RunRecord& run : whole.runs) {
        check(run.dated && run.name_utf8, "a recorded run without its date");
        check(run.answers.size() <= 36, "more answers than questions");
        if (run.finished()) {
            for (const int percent : run.percent) check(percent >= 0 && percent <= 100, "percent");
        } else {
            check(run.ended == "break" || run.ended == "error" || run.ended == "signal",
                  "an unknown ending");
        }
        check(!csv_row(run, true).empty(), "a run without its row");
        // Written back as a record's line, the run reads back the same.
        RecordedRun again;
        again.start = run.start;
        again.end = run.end;
        again.seconds = run.seconds;
        again.ended = run.ended;
        again.name = run.name;
        for (const char letter : run.answers) again.answers.push_back({letter, 1.5});
        again.percent = run.percent;
        again.verdicts = run.verdicts;
        if (run.ended == "signal") again.signal = run.ending;
        if (run.ended == "error") {
            // "<message> in line <n>": the message is all before the last " in line ".
            const std::size_t at = run.ending.rfind(" in line ");
            check(at != std::string::npos, "an error without its line");
            again.error = run.ending.substr(0, at);
            again.line = std::atoi(run.ending.c_str() + at + 9);
        }
        std::string line = record_line(again);
        line.pop_back();
        const auto back = run_of_record_line(line);
        check(back.has_value(), "a run written back does not read back");
        check(json_row(*back, false, true) == json_row(run, false, true), "it reads back changed");
    }
    return 0;
}
