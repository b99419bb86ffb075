// A results.txt read in stretches on several threads must give what one reader of the whole file
// gives: the same runs in the same order, the same skipped lines, whatever falls where a stretch
// begins.
#include "results/split_reading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_text.h"
#include "test_support.h"

namespace hemquiz::results {
namespace {

// What a reading in stretches gave: runs in order (through gatherers or, where the file was read
// in one, straight), the skipped lines in order.
class SplitRecorder : public SplitSink {
  public:
    std::vector<std::string> runs;
    std::vector<std::string> skipped;
    std::size_t runs_read_in_one = 0;
    std::size_t runs_gathered = 0;
    bool gathered_line_feeds_alone = false;  // as the gatherers saw it
    bool told_line_feeds_alone = false;      // as the reading told it

    void run_found(const RunRecord& run) override {
        runs.push_back(run_text(run));
        ++runs_read_in_one;
    }
    void lines_skipped(const SkippedLines& lines) override {
        skipped.push_back(skipped_text(lines));
    }
    std::unique_ptr<RunGatherer> make_gatherer() override {
        return std::make_unique<Gatherer>(*this);
    }
    void saw_line_feeds_alone() override { told_line_feeds_alone = true; }

  private:
    class Gatherer : public RunGatherer {
      public:
        explicit Gatherer(SplitRecorder& recorder) : recorder_(recorder) {}
        void gather(const RunRecord& run) override {
            gathered_.push_back(run_text(run));
            line_feeds_alone_ = line_feeds_alone_ || run.line_feeds_alone;
        }
        void hand_on() override {
            recorder_.runs.insert(recorder_.runs.end(), gathered_.begin(), gathered_.end());
            recorder_.runs_gathered += gathered_.size();
            recorder_.gathered_line_feeds_alone =
                recorder_.gathered_line_feeds_alone || line_feeds_alone_;
            drop();
        }
        void drop() override {
            gathered_.clear();
            line_feeds_alone_ = false;
        }

      private:
        SplitRecorder& recorder_;
        std::vector<std::string> gathered_;
        bool line_feeds_alone_ = false;
    };
};

// One reader fed the whole file: its runs and its skipped lines, each in order.
struct Expected {
    std::vector<std::string> runs;
    std::vector<std::string> skipped;
};

Expected read_in_one(const std::string& file) {
    Recorder recorder;
    BlockReader reader(recorder);
    reader.feed(file);
    reader.finish();
    Expected expected;
    for (const std::string& event : recorder.events) {
        (event.starts_with("run ") ? expected.runs : expected.skipped).push_back(event);
    }
    return expected;
}

// A file of whole blocks and of everything else a results.txt may hold, in a random order.
std::string random_file(std::mt19937& random, std::size_t size) {
    const auto pick = [&random](std::size_t count) {
        return static_cast<std::size_t>(random() % count);
    };
    const std::vector<std::string> names = {"Ann Lee",    "Ren\x82 M\x81ller",
                                            "Ann\x1ALee", "BASIC PERCENTAGES:",
                                            " ",          std::string(kMaxKeptLine, 'n'),
                                            "Lee, Ann"};
    const auto some_block = [&](std::string_view line_end) {
        const int left = static_cast<int>(pick(37));
        const int right = static_cast<int>(pick(static_cast<std::size_t>(37 - left)));
        std::string verdicts;
        for (int group = 0; group < kGroupCount; ++group) verdicts += "LRI-"[pick(4)];
        const std::string name = names[pick(names.size())] + std::to_string(pick(1000));
        return joined(block_lines(name, {left, right, 36 - left - right}, verdicts), line_end);
    };
    std::string file;
    while (file.size() < size) {
        const std::size_t kind = pick(100);
        if (kind < 70) {
            file += some_block(kCrLf);
        } else if (kind < 78) {
            file += some_block("\n");
        } else if (kind < 86) {
            file += torn_block(1 + static_cast<int>(pick(10)));
        } else if (kind < 90) {
            file += "by hand\r\n";
        } else if (kind < 92) {
            file += std::string(kReportHeading) + "\r\n";
        } else if (kind < 94) {
            file += "a CR\ralone\r\n";
        } else if (kind < 96) {
            file += std::string(kMaxKeptLine + pick(3000), 'x') + "\r\n";
        } else if (kind < 98) {
            // Longer than the look for a stretch's first block.
            for (std::size_t at = 0, end = 9000 + pick(12000); at < end; at += 10) {
                file += "no block\r\n";
            }
        } else {
            // A block torn across what follows, a line at a time.
            file += some_block(kCrLf).substr(0, 1 + pick(300));
        }
    }
    switch (pick(4)) {
        case 0:
            file +=
                "\x1A"
                "left over\r\nmore";
            break;
        case 1:
            file += std::string(1 + pick(20), '\x1A');
            break;
        case 2:
            file += "no line end";
            break;
        default:
            break;
    }
    return file;
}

class SplitReading : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/hemquiz-split-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        std::filesystem::remove_all(folder_);
    }

    // The file written and opened; its descriptor.
    int open_file(const std::string& bytes) {
        if (fd_ >= 0) ::close(fd_);
        const std::string path = folder_ + "/results.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_;
    }

    std::string folder_;
    int fd_ = -1;
};

TEST_F(SplitReading, GivesWhatOneReaderOfTheWholeFileGives) {
    std::mt19937 random(2026);
    std::size_t in_one = 0;
    std::size_t gathered = 0;
    for (int file_number = 0; file_number < 60; ++file_number) {
        const std::string file = random_file(random, 20000 + random() % 60000);
        const Expected expected = read_in_one(file);
        const int fd = open_file(file);
        ASSERT_GE(fd, 0);
        for (const SplitShape shape : {SplitShape{4096, 1}, SplitShape{5000, 3}}) {
            ASSERT_TRUE(worth_splitting(static_cast<off_t>(file.size()), shape));
            StretchReading reading(fd, static_cast<off_t>(file.size()), shape);
            // Twice, as the summary reads it: the threads stay from one reading to the next.
            for (int time = 0; time < 2; ++time) {
                SplitRecorder split;
                const SplitOutcome outcome = reading.read(split);
                ASSERT_TRUE(outcome.read);
                EXPECT_EQ(outcome.error, 0);
                const std::string what = "file " + std::to_string(file_number) + ", stretches of " +
                                         std::to_string(shape.stretch) + ", reading " +
                                         std::to_string(time + 1);
                ASSERT_EQ(split.runs, expected.runs) << what;
                ASSERT_EQ(split.skipped, expected.skipped) << what;
                EXPECT_EQ(split.told_line_feeds_alone, split.gathered_line_feeds_alone) << what;
                in_one += split.runs_read_in_one;
                gathered += split.runs_gathered;
            }
        }
    }
    // Both ways were taken: stretches that joined and stretches read on in one.
    EXPECT_GT(in_one, 0U);
    EXPECT_GT(gathered, in_one);
}

TEST_F(SplitReading, AFileOfWholeBlocksIsReadInStretchesThroughout) {
    std::string file;
    for (int i = 0; i < 400; ++i) file += block("Ann Lee" + std::to_string(i));
    const int fd = open_file(file);
    ASSERT_GE(fd, 0);
    StretchReading reading(fd, static_cast<off_t>(file.size()), {4096, 2});
    SplitRecorder split;
    ASSERT_TRUE(reading.read(split).read);
    EXPECT_EQ(split.runs, read_in_one(file).runs);
    EXPECT_EQ(split.runs_read_in_one, 0U);
    EXPECT_TRUE(split.skipped.empty());
}

TEST_F(SplitReading, AFileThatShrankIsReadToItsEnd) {
    // The size was taken before the file lost its second half: what is left is read as one
    // reader reads it, the torn block at its end skipped.
    std::string file;
    for (int i = 0; i < 300; ++i) file += block("Ann Lee" + std::to_string(i));
    const std::string left = file.substr(0, file.size() / 2);
    const int fd = open_file(left);
    ASSERT_GE(fd, 0);
    StretchReading reading(fd, static_cast<off_t>(file.size()), {4096, 2});
    SplitRecorder split;
    const SplitOutcome outcome = reading.read(split);
    ASSERT_TRUE(outcome.read);
    EXPECT_EQ(outcome.error, 0);
    const Expected expected = read_in_one(left);
    EXPECT_EQ(split.runs, expected.runs);
    EXPECT_EQ(split.skipped, expected.skipped);
}

TEST_F(SplitReading, AFailedReadIsToldAndEndsTheReading) {
    // pread() of a folder fails with EISDIR in every stretch.
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        StretchReading reading(fd, 100000, {4096, 3});
        SplitRecorder split;
        const SplitOutcome outcome = reading.read(split);
        EXPECT_TRUE(outcome.read);
        EXPECT_EQ(outcome.error, EISDIR);
        EXPECT_TRUE(split.runs.empty());
    }
    ::close(fd);
}

TEST_F(SplitReading, WithoutThreadsNothingIsRead) {
    // No thread to be had: the reading says so before it reads anything, and the file is then
    // read in one (by the caller), rather than the program ending.
    std::string file;
    for (int i = 0; i < 100; ++i) file += block();
    const int fd = open_file(file);
    ASSERT_GE(fd, 0);
    const int status = hemquiz::testing::status_of_child([&] {
        if (const int failed = hemquiz::testing::become_a_user_without_threads()) return failed;
        StretchReading reading(fd, static_cast<off_t>(file.size()), {4096, 2});
        SplitRecorder split;
        const SplitOutcome outcome = reading.read(split);
        return !outcome.read && split.runs.empty() ? 0 : 1;
    });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#ifdef CPU_COUNT
// With one processor to run on (taskset, a container's cpuset), a thread besides the main one only
// takes turns with it: the file is read in one. The count of processors online would say
// otherwise.
TEST(SplitReadingThreads, OneProcessorToRunOnReadsInOne) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "a single processor to run on already";
    constexpr off_t kLarge = off_t{1} << 20;
    EXPECT_TRUE(worth_splitting(kLarge));
    const int status = hemquiz::testing::status_of_child([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (::sched_setaffinity(0, sizeof one, &one) != 0) return 3;
        return worth_splitting(kLarge) ? 1 : 0;
    });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace hemquiz::results
