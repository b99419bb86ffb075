/*
 * Tests loading the question bank from qfile.txt in the current folder and building the answer
 * key, both of which fill the shared tables(). The fixture gives each test empty tables and a
 * temporary folder as the current one, then restores the old folder. Fatal endings arrive as a
 * ProgramEnded exception, with their text in report_, so a failed load can be checked without
 * ending the test process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/stages.h"
#include "app/tables.h"
#include "files/file_service.h"
#include "runtime/errors.h"
#include "test_support.h"

namespace hemquiz {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh folder, with the console and the endings in test form.
class QuestionBankTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::capture_endings(&report_);
        testing::start_inert_console();
        tables() = RunTables{};
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("hemquiz-bank-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }
    // Files are closed and the folder is left before it is removed, so that the process doesn't
    // stay in a deleted folder.
    void TearDown() override {
        close_all_files();
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    std::string report_;

  private:
    fs::path folder_, previous_;
};

std::vector<std::string> shipped_lines() {
    std::ifstream in(std::string(HEMQUIZ_SOURCE_DIR) + "/data/qfile.txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The file is opened in binary mode, so a CR LF line end leaves its CR behind; it is
        // dropped to compare the bare text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(QuestionBankTest, ShippedFileLoadsAsItsLinesInOrder) {
    fs::copy_file(std::string(HEMQUIZ_SOURCE_DIR) + "/data/qfile.txt", "qfile.txt");
    load_question_bank();
    const std::vector<std::string> lines = shipped_lines();
    // Stops the test on a short file, before lines[k - 1] could read past the end.
    ASSERT_EQ(lines.size(), 108u);
    for (int k = 1; k <= kKeyLength; ++k) {
        // Items are numbered from 1, three to a question: item 5 is question 2, choice 2, and is
        // compared with lines[4].
        EXPECT_EQ(tables().question_bank.choice((k - 1) / 3 + 1, (k - 1) % 3 + 1), lines[k - 1])
            << "item " << k;
    }
}

TEST_F(QuestionBankTest, AnswerKeyComesFromTheKeyText) {
    build_answer_key();
    const AnswerKey& key = tables().answer_key;
    const std::string expected[][3] = {{"L", "R", "I"}, {"I", "L", "R"}, {"L", "R", "I"}};
    const int questions[] = {1, 7, 36};
    for (int i = 0; i < 3; ++i) {
        // The key is one flat list counted from 1. Question 7 has the items 19 to 21, and question
        // 36 has 106 to 108.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(key.at(3 * questions[i] - 2 + c), expected[i][c]);
    }
}

struct LoadFailure {
    const char* name;
    const char* contents;  // nullptr: no qfile.txt at all
    int error;
    int line;
};

TEST_F(QuestionBankTest, FailuresEndWithTheReportOfTheirLine) {
    // One line fewer than the 108 items, so the last read runs past the end.
    std::string lines107;
    for (int i = 0; i < 107; ++i) lines107 += "A. choice\r\n";
    // A 0x1A byte ends the input, so the line after it is never read. Its literal is split because
    // the A that follows would otherwise be taken as another hex digit of the escape.
    const LoadFailure cases[] = {
        {"missing file", nullptr, err::kFileNotFound, line::kOpenQuestionFile},
        {"107 lines", lines107.c_str(), err::kInputPastEnd, line::kReadQuestionItem},
        {"empty file", "", err::kInputPastEnd, line::kReadQuestionItem},
        {"0x1A first",
         "\x1a"
         "A. hidden\r\n",
         err::kInputPastEnd, line::kReadQuestionItem},
    };
    for (const LoadFailure& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("qfile.txt");
        if (c.contents != nullptr) std::ofstream("qfile.txt", std::ios::binary) << c.contents;
        report_.clear();
        testing::capture_endings(&report_);
        EXPECT_THROW(load_question_bank(), testing::ProgramEnded);
        EXPECT_EQ(report_, "\r\n" + fatal_report_line(c.error, c.line) + "\r\n");
        // The load was left by an exception, so a file it had opened may still be open when the
        // next case starts.
        close_all_files();
    }
}

}  // namespace
}  // namespace hemquiz
