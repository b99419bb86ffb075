// A results file read by hemquiz-results, once and then again: every byte in its order, whatever
// its size against the buffers a regular file is read ahead into.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "results/source.h"
#include "test_support.h"

namespace {

using hemquiz::results::Source;

class ResultsSource : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/hemquiz-source-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    const std::string& folder() const { return folder_; }

    std::string file_of(std::size_t size) {
        std::string bytes(size, '\0');
        // A pattern that a piece out of order, twice or missing would break.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
        const std::string path = folder_ + "/results.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::string folder_;
};

TEST_F(ResultsSource, BothReadingsGiveEveryByteInOrder) {
    // Empty, within the first piece, and many times the buffers that go round.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{5} << 20}) {
        const std::string path = file_of(size);
        Source source(path, true);
        ASSERT_TRUE(source.open()) << source.error();
        std::string first;
        std::string again;
        ASSERT_TRUE(source.read([&](std::string_view piece) { first.append(piece); }));
        ASSERT_TRUE(source.read_again([&](std::string_view piece) { again.append(piece); }));
        const std::string expected = content(path);
        EXPECT_EQ(first.size(), size);
        EXPECT_TRUE(first == expected) << "first reading, " << size << " bytes";
        EXPECT_TRUE(again == expected) << "second reading, " << size << " bytes";
    }
}

TEST_F(ResultsSource, AReaderThatStopsEarlyLeavesNothingRunning) {
    // The pieces are taken slowly, the first reading is abandoned by an exception after a few: the
    // reading ahead must stop with it, and a second reading still gives the whole file.
    const std::string path = file_of(std::size_t{3} << 20);
    Source source(path, true);
    ASSERT_TRUE(source.open());
    int pieces = 0;
    EXPECT_THROW(source.read([&](std::string_view) {
        if (++pieces == 3) throw std::runtime_error("enough");
    }),
                 std::runtime_error);
    std::string again;
    ASSERT_TRUE(source.read_again([&](std::string_view piece) { again.append(piece); }));
    EXPECT_TRUE(again == content(path));
}

// In a child process: becomes a user whose processes are at their limit and reads `path` twice; 0
// when both readings give `expected`.
int read_twice_as_a_user_without_threads(const std::string& path, const std::string& expected) {
    if (const int failed = hemquiz::testing::become_a_user_without_threads()) return failed;
    Source source(path, true);
    std::string first;
    std::string again;
    const bool read = source.open() &&
                      source.read([&](std::string_view piece) { first.append(piece); }) &&
                      source.read_again([&](std::string_view piece) { again.append(piece); });
    return read && first == expected && again == expected ? 0 : 1;
}

TEST_F(ResultsSource, WithoutASecondThreadTheFileIsReadInTurn) {
    // A user whose processes are at their limit gets no thread: the file must still be read,
    // twice, rather than the program ending.
    const std::string path = file_of(std::size_t{3} << 20);
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string expected = content(path);
    const int status = hemquiz::testing::status_of_child(
        [&] { return read_twice_as_a_user_without_threads(path, expected); });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
