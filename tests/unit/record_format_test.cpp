/*
 * Tests the text format in which a run is recorded, one JSON object to a line, and the reader that
 * finds runs in a stream of such lines. record_line writes a RecordedRun, and run_of_record_line
 * turns a line without its newline back into a run, or into nothing if it is not valid.
 * RecordReader takes input in pieces of any size and hands runs and ranges of skipped lines to a
 * BlockSink. Most tests start from completed_run and change one thing.
 */
#include "results/record_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hemquiz::results {
namespace {

// A valid finished run: 36 answers going A, B, C in turn, and percentages that add up to 100. The
// name holds quotes and a letter outside ASCII, so writing and reading it back covers escaping and
// UTF-8.
RecordedRun completed_run() {
    RecordedRun run;
    run.start = "2026-12-26T09:00:05+01:00";
    run.end = "2026-12-26T09:04:12+01:00";
    run.seconds = 247;
    run.name = "René \"Q\" Lee";
    for (int i = 0; i < 36; ++i) run.answers.push_back({"ABC"[i % 3], 0.25 * i});
    run.percent = {36, 36, 28};
    run.verdicts = {Verdict::L, Verdict::R, Verdict::Inconclusive,
                    Verdict::I, Verdict::L, Verdict::R};
    return run;
}

TEST(RecordFormat, ALineOfEachEndingReadsBack) {
    RecordedRun stopped = completed_run();
    // A run that was stopped keeps only the answers given so far, here A, B, C, A.
    stopped.answers.resize(4);
    struct Case {
        const char* what;
        std::string ended;
        std::string error;
        int line;
        std::string signal;
        std::string ending;  // as hemquiz-results keeps it
    };
    const Case cases[] = {
        {"completed", "completed", "", 0, "", ""},
        {"a break", "break", "", 0, "", ""},
        {"a fatal error", "error", "Disk full", 1520, "", "Disk full in line 1520"},
        {"a signal", "signal", "", 0, "SIGTERM", "SIGTERM"},
    };
    for (const Case& c : cases) {
        RecordedRun run = c.ended == "completed" ? completed_run() : stopped;
        run.ended = c.ended;
        run.error = c.error;
        run.line = c.line;
        run.signal = c.signal;
        const std::string line = record_line(run);
        ASSERT_EQ(line.back(), '\n') << c.what;
        // The first newline is also the last character, so a record can't spread over two lines.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what;
        EXPECT_TRUE(line.starts_with("{\"record\":\"hemquiz 1\",")) << c.what;
        // The parser takes the line without its newline. The view points into line, which lives
        // until the end of this pass.
        const auto back = run_of_record_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back) << c.what << ": " << line;
        EXPECT_TRUE(back->dated);
        EXPECT_TRUE(back->name_utf8);
        EXPECT_EQ(back->name, "René \"Q\" Lee");
        EXPECT_EQ(back->start, run.start);
        EXPECT_EQ(back->end, run.end);
        EXPECT_EQ(back->seconds, 247);
        EXPECT_EQ(back->ended, c.ended);
        EXPECT_EQ(back->ending, c.ending) << c.what;
        EXPECT_EQ(back->finished(), c.ended == "completed");
        std::string letters;
        for (const RecordedAnswer& answer : run.answers) letters += answer.letter;
        EXPECT_EQ(back->answers, letters) << c.what;
        // Percentages and verdicts are compared only for a finished run; the stopped ones are not
        // checked for them.
        if (back->finished()) {
            EXPECT_EQ(back->percent, run.percent);
            EXPECT_EQ(back->verdicts, run.verdicts);
        }
    }
}

TEST(RecordFormat, ANameNotYetTypedIsNull) {
    RecordedRun run = completed_run();
    run.name.reset();
    run.ended = "break";
    run.answers.clear();
    const std::string line = record_line(run);
    // The closing brace right after the empty answers shows that no percentages or verdicts are
    // written for this run.
    EXPECT_NE(line.find("\"name\":null,\"answers\":[]}"), std::string::npos) << line;
    const auto back = run_of_record_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    // After reading, a null name is an empty string, so it can no longer be told from a name typed
    // as empty.
    EXPECT_EQ(back->name, "");
}

TEST(RecordFormat, LinesThatAreNoRunOfTheRecord) {
    const std::string good = [] {
        std::string line = record_line(completed_run());
        line.pop_back();
        return line;
    }();
    // Replaces the first match in a valid line, so that each case built with it is wrong in one
    // respect. The check on the position catches a pattern that the writer no longer produces;
    // replace would then throw.
    const auto with = [&good](std::string_view from, std::string_view to) {
        std::string line = good;
        const std::size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return line.replace(at, from.size(), to);
    };
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not JSON", "Ann Lee"},
        {"an array", "[1,2]"},
        {"cut short", good.substr(0, good.size() - 1)},
        {"text after the object", good + "x"},
        {"another record's version", with("hemquiz 1", "hemquiz 2")},
        {"no start", with("\"start\"", "\"begun\"")},
        {"an answer D", with("{\"answer\":\"A\"", "{\"answer\":\"D\"")},
        {"a percentage above 100", with("\"left\":36", "\"left\":101")},
        {"a percentage not whole", with("\"left\":36", "\"left\":36.5")},
        {"a verdict of another letter", with("\"visual\":\"L\"", "\"visual\":\"X\"")},
        {"a verdict missing", with("\"visual\":\"L\",", "")},
        {"an unknown ending", with("\"ended\":\"completed\"", "\"ended\":\"crashed\"")},
        {"an error without its line", with("\"ended\":\"completed\"", "\"ended\":\"error\"")},
        {"a control byte in a string", with("René", "Ren\x01")},
        {"a lone surrogate", with("René", "Ren\\ud800")},
        {"a bad escape", with("René", "Ren\\x41")},
        {"nested too deep", with("\"name\":", "\"deep\":[[[[[[[[[[1]]]]]]]]]],\"name\":")},
        {"negative seconds", with("\"seconds\":247", "\"seconds\":-1")},
    };
    for (const auto& [what, line] : cases) {
        EXPECT_FALSE(run_of_record_line(line)) << what << ": " << line;
    }
    // What JSON allows in between is taken: blanks, escapes, members in another order.
    EXPECT_TRUE(run_of_record_line(with("\"start\":", " \"start\" : ")));
    EXPECT_EQ(run_of_record_line(with("René", "Ren\\u00e9"))->name, "René \"Q\" Lee");
    // Two surrogates form one character: d83d and de00 make U+1F600, four bytes in UTF-8. The lone
    // d800 above is refused.
    EXPECT_EQ(run_of_record_line(with("René", "\\ud83d\\ude00"))->name,
              "\xF0\x9F\x98\x80 \"Q\" Lee");
    // A CR left over from a CR LF line end is accepted, unlike the x after the object above.
    EXPECT_TRUE(run_of_record_line(good + "\r"));
}

// Notes the calls of the reader as short texts in their order, so that a whole pass can be
// compared with one list.
class Recorder : public BlockSink {
  public:
    std::vector<std::string> events;
    void run_found(const RunRecord& run) override {
        events.push_back("run " + run.name + " " + run.ended);
    }
    void lines_skipped(const SkippedLines& skipped) override {
        events.push_back("skip " + std::to_string(skipped.first) + "-" +
                         std::to_string(skipped.last));
    }
};

TEST(RecordReader, LinesInPiecesOfAnySize) {
    RecordedRun stopped = completed_run();
    stopped.ended = "break";
    stopped.name = "Bob";
    // Seven lines: a run, garbage, an empty line, Bob's run, a line longer than kMaxRecordLine, a
    // run, and an object cut off without a newline.
    const std::string file = record_line(completed_run()) + "garbage\n\n" + record_line(stopped) +
                             std::string(kMaxRecordLine + 5, 'x') + "\n" +
                             record_line(completed_run()) + "{\"record\":\"hemquiz 1\"";
    const std::vector<std::string> expected = {
        "run René \"Q\" Lee completed", "skip 2-3", "run Bob break", "skip 5-5",
        "run René \"Q\" Lee completed", "skip 7-7"};
    // Single bytes split the input at every possible place, also inside the two bytes of é; 13
    // puts the cuts at changing places in the lines, and the full size makes no cut.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, file.size()}) {
        Recorder recorder;
        RecordReader reader(recorder);
        for (std::size_t at = 0; at < file.size(); at += piece) {
            // substr shortens the last piece by itself when fewer bytes are left.
            reader.feed(std::string_view(file).substr(at, piece));
        }
        reader.finish();
        EXPECT_EQ(recorder.events, expected) << "pieces of " << piece;
    }
}

TEST(RecordFormat, TimesCarryTheirOffset) {
    const std::string now = iso_time_now();
    // 19 characters of date and time and 6 of offset, as in 2026-12-26T09:00:05+01:00. Checked
    // first, so that the indexes below stay inside the text: 10 is the T, 19 the sign, 22 the
    // colon of the offset.
    ASSERT_EQ(now.size(), 25u) << now;
    EXPECT_EQ(now[10], 'T');
    EXPECT_TRUE(now[19] == '+' || now[19] == '-') << now;
    EXPECT_EQ(now[22], ':') << now;
}

}  // namespace
}  // namespace hemquiz::results
