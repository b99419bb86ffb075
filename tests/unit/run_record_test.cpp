// What a failed append to the record leaves: the file as it was, and never less.
#include "app/run_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace hemquiz {
namespace {

TEST(RunRecord, ATornLineIsTakenBackAndNothingElse) {
    const std::string earlier = "{\"record\":\"hemquiz\",\"name\":\"Ann\"}\n";
    const std::string line = "{\"record\":\"hemquiz\",\"name\":\"Bob\"}\n";
    const std::string other = "{\"record\":\"hemquiz\",\"name\":\"Cy\"}\n";
    struct Case {
        const char* what;
        std::string content;      // the file after the failed append
        std::size_t size_before;  // the size the run took before it
        bool taken_back;
        std::string left;
    };
    const Case cases[] = {
        {"part of the line landed", earlier + line.substr(0, 9), earlier.size(), true, earlier},
        {"none of it landed", earlier, earlier.size(), true, earlier},
        // A share's cache gave a size from before another machine's line: that line stays.
        {"a size behind another machine's line", earlier + other + line.substr(0, 9),
         earlier.size(), false, earlier + other + line.substr(0, 9)},
        {"more than the line after the size", earlier + line + line, earlier.size(), false,
         earlier + line + line},
    };
    char pattern[] = "/tmp/hemquiz-record-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/record.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(take_back_torn_line(fd, static_cast<std::int64_t>(c.size_before), line),
                  c.taken_back);
        ::close(fd);
        EXPECT_EQ(testing::file_bytes(path), c.left);
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace hemquiz
