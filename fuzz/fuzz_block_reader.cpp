// Arbitrary bytes as results.txt, read back into runs and skipped stretches of lines.
//
// Input layout: one byte, then the file. The byte sets the size of the pieces the file is fed in
// (1 to 256 bytes) for the second reading; the first reading takes the file whole.
//
// Checked: where the pieces end changes nothing; every line before the end mark (the first 0x1A
// among the last 128 bytes) is either in a run (11 lines each) or in exactly one skipped stretch,
// the stretches ascending and apart; text after the mark is one stretch that starts at the line of
// the mark; every run's fields are in range, and its CSV and JSON forms can be made. (Read whole, a
// file's blocks are compared where they lie; in small pieces, line by line.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "results/block_reader.h"
#include "results/run_output.h"

namespace {

using namespace hemquiz::results;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_block_reader: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

struct Event {
    bool is_run;
    RunRecord run;
    SkippedLines skipped;
};

class Recorder : public BlockSink {
  public:
    std::vector<Event> events;
    void run_found(const RunRecord& run) override { events.push_back({true, run, {}}); }
    void lines_skipped(const SkippedLines& skipped) override {
        events.push_back({false, {}, skipped});
    }
};

std::vector<Event> read(std::string_view file, std::size_t piece) {
    Recorder recorder;
    BlockReader reader(recorder);
    for (std::size_t at = 0; at < file.size(); at += piece) reader.feed(file.substr(at, piece));
    reader.finish();
    return recorder.events;
}

bool same(const std::vector<Event>& a, const std::vector<Event>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].is_run != b[i].is_run) return false;
        if (a[i].is_run) {
            if (a[i].run.name != b[i].run.name || a[i].run.percent != b[i].run.percent ||
                a[i].run.verdicts != b[i].run.verdicts) {
                return false;
            }
        } else if (a[i].skipped.first != b[i].skipped.first ||
                   a[i].skipped.last != b[i].skipped.last || a[i].skipped.why != b[i].skipped.why) {
            return false;
        }
    }
    return true;
}

// Before the end mark, the first 0x1A among the last 128 bytes (one further back is text): the
// lines ended by a line feed, and a last one without it.
std::string_view before_mark(std::string_view file) {
    const std::size_t from = file.size() > kEndMarkTail ? file.size() - kEndMarkTail : 0;
    return file.substr(0, file.find('\x1A', from));
}
std::uint64_t lines_in(std::string_view text) {
    std::uint64_t lines = 0;
    for (const char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<Event> whole = read(file, file.size() + 1);
    check(same(whole, read(file, piece)), "the pieces change what is found");

    const std::string_view before = before_mark(file);
    const std::uint64_t lines = lines_in(before);
    // The line the mark stands in: the torn last line, or the one after the last line end.
    const bool mark_in_a_torn_line = !before.empty() && before.back() != '\n';
    const std::uint64_t mark_line = mark_in_a_torn_line ? lines : lines + 1;
    std::uint64_t accounted = 0;
    std::uint64_t next_free = 1;  // the first line a later stretch may begin at
    bool after_mark_seen = false;
    for (const Event& event : whole) {
        check(!after_mark_seen, "something follows the stretch after the end mark");
        if (event.is_run) {
            accounted += hemquiz::kReportLines;
            for (const int percent : event.run.percent) {
                check(percent >= 0 && percent <= 100, "a percentage out of range");
            }
            check(event.run.name.size() <= kMaxKeptLine, "a name longer than a kept line");
            check(!csv_row(event.run).empty() && !json_row(event.run, true).empty(),
                  "a run without its rows");
            continue;
        }
        const SkippedLines& s = event.skipped;
        check(s.first >= 1 && s.first <= s.last, "a stretch out of order");
        if (s.why == SkippedLines::Why::AfterEndMark) {
            after_mark_seen = true;
            check(before.size() < file.size(), "text after a mark that is not there");
            check(s.first == mark_line, "text after the mark not from the mark's line");
            continue;
        }
        check(s.first >= next_free, "stretches overlap or touch");
        check(s.last <= lines, "a stretch past the last line");
        accounted += s.last - s.first + 1;
        next_free = s.last + 2;
    }
    check(accounted == lines, "lines neither in a run nor skipped");
    return 0;
}
