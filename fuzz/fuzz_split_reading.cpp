// Arbitrary bytes as a large results.txt, read in stretches side by side: it must give what one
// reader of the whole file gives.
//
// Input layout: one byte, then a pattern. The byte sets the stretches' size (4096 to 8176 bytes)
// and the threads besides the main one (1 to 3); the file is the pattern repeated until it holds
// three stretches at least, so that the stretches begin at many places of the pattern.
//
// Checked: the same runs in the same order (name, percentages, verdicts, line ends) and the same
// skipped lines, with or without the file read in one where the stretches do not join.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "results/block_reader.h"
#include "results/split_reading.h"

namespace {

using namespace hemquiz::results;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_split_reading: %s\n", what);
    std::abort();
}

std::string run_text(const RunRecord& run) {
    std::string text = run.name;
    for (const int percent : run.percent) text += "," + std::to_string(percent);
    for (const Verdict verdict : run.verdicts) text += "LRI-"[static_cast<int>(verdict)];
    return text + (run.line_feeds_alone ? ",lf" : "");
}

std::string skipped_text(const SkippedLines& skipped) {
    return std::to_string(skipped.first) + "-" + std::to_string(skipped.last) + "," +
           std::to_string(static_cast<int>(skipped.why));
}

struct Found {
    std::vector<std::string> runs;
    std::vector<std::string> skipped;
};

class Recorder : public SplitSink {
  public:
    Found found;
    void run_found(const RunRecord& run) override { found.runs.push_back(run_text(run)); }
    void lines_skipped(const SkippedLines& skipped) override {
        found.skipped.push_back(skipped_text(skipped));
    }
    std::unique_ptr<RunGatherer> make_gatherer() override {
        return std::make_unique<Gatherer>(found.runs);
    }
    void saw_line_feeds_alone() override {}

  private:
    class Gatherer : public RunGatherer {
      public:
        explicit Gatherer(std::vector<std::string>& runs) : runs_(runs) {}
        void gather(const RunRecord& run) override { gathered_.push_back(run_text(run)); }
        void hand_on() override {
            runs_.insert(runs_.end(), gathered_.begin(), gathered_.end());
            drop();
        }
        void drop() override { gathered_.clear(); }

      private:
        std::vector<std::string>& runs_;
        std::vector<std::string> gathered_;
    };
};

// One file for every input, written over each time.
int scratch_file() {
    static const int fd = [] {
        char path[] = "/tmp/fuzz_split_reading-XXXXXX";
        const int made = ::mkstemp(path);
        check(made >= 0, "no scratch file");
        ::unlink(path);
        return made;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const SplitShape shape{kSmallestStretch + static_cast<std::size_t>(data[0] & 0x7F) * 32,
                           1U + static_cast<unsigned>(data[0] >> 7) * 2U};
    const std::string_view pattern(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file;
    while (file.size() < 3 * shape.stretch) file += pattern;

    const int fd = scratch_file();
    check(::ftruncate(fd, 0) == 0 &&
              ::pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()),
          "the scratch file was not written");

    Recorder whole;
    BlockReader reader(whole);
    reader.feed(file);
    reader.finish();

    Recorder split;
    StretchReading reading(fd, static_cast<off_t>(file.size()), shape);
    const SplitOutcome outcome = reading.read(split);
    check(outcome.read && outcome.error == 0, "the reading in stretches failed");
    check(split.found.runs == whole.found.runs, "the runs differ from one reader's");
    check(split.found.skipped == whole.found.skipped, "the skipped lines differ from one reader's");
    return 0;
}
