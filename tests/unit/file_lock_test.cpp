/*
 * Checks the lock file kept beside results.txt, from the bare rule to the waiting caller.
 * lock_file_stale judges content, age and host without touching a file; try_lock_file makes one
 * attempt and takes over a stale lock; lock_file_held only looks; take_lock_file tries until a
 * deadline. The content names a host and a process, so the cases use real process ids: this
 * process, its parent, and a child that has ended. The fixture gives each test a new directory
 * under /tmp and sets file times back to make a lock old.
 */
#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "runtime/wait.h"
#include "test_support.h"

namespace hemquiz {
namespace {

using files::kLockFileMaxAgeSeconds;
using testing::file_bytes;
using testing::host_name;

// The id of a process that has ended and been waited for: no process has it now.
pid_t gone_pid() {
    // An ended child keeps its id until waitpid has collected it, so without that wait the process
    // would still seem to exist and its lock would look live.
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and the buffered output copied from the parent, which would
    // otherwise be run and written twice.
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Must match what LockFile writes to the byte: holder("elsewhere", 1) is "elsewhere 1\n". The line
// end marks the content as complete.
std::string holder(const std::string& host, long pid) {
    return host + ' ' + std::to_string(pid) + '\n';
}

TEST(LockFileRules, ALockFileIsLeftBehindWhenItsHolderIsGoneOrItIsOld) {
    const std::string here = host_name();
    const std::string gone = holder(here, gone_pid());
    const std::string alive = holder(here, ::getpid());
    const std::int64_t old = kLockFileMaxAgeSeconds + 1;
    struct Case {
        const char* what;
        std::string content;
        std::int64_t age;
        bool stale;
    };
    // A process can be looked up only on its own host, so for another host age alone decides.
    // Content that is empty, incomplete or unreadable counts as held until it is old, since its
    // holder may be in the middle of writing it. The last row has a process that is gone, so
    // matching only the beginning of the host name would wrongly call it stale.
    const Case cases[] = {
        {"this host, no such process", gone, 0, true},
        {"this host, the process runs", alive, 0, false},
        {"this host, the process runs, but the lock is old", alive, old, true},
        {"another host, recent", holder("elsewhere", 1), kLockFileMaxAgeSeconds - 1, false},
        {"another host, old", holder("elsewhere", 1), old, true},
        {"empty: its holder is writing it", "", 0, false},
        {"empty and old", "", old, true},
        {"no line end: not written whole yet", here + ' ' + std::to_string(gone_pid()), 0, false},
        {"no number", here + " x\n", 0, false},
        {"a host that only begins like this one", holder(here + "x", gone_pid()), 0, false},
    };
    // A fixed time keeps the result independent of the clock; only the difference from the time of
    // change matters.
    const std::int64_t now = 1'800'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(files::lock_file_stale(c.content, now - c.age, now, here), c.stale);
    }
}

class LockFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X's.
        char pattern[] = "/tmp/hemquiz-lock-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = (directory_ / "results.txt").string();
        lock_name_ = path_ + ".lock";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // A lock file left by someone else, last changed `age` seconds ago.
    void put_lock(const std::string& content, std::int64_t age = 0) {
        // The temporary stream is closed at the end of this statement. The time has to be set
        // after that, since a later write would make the file new again.
        std::ofstream(lock_name_, std::ios::binary) << content;
        const std::time_t when = std::time(nullptr) - age;
        const std::array<timespec, 2> times{timespec{when, 0}, timespec{when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, lock_name_.c_str(), times.data(), 0), 0);
    }

    std::filesystem::path directory_;
    std::string path_;
    std::string lock_name_;
};

TEST_F(LockFileTest, ALockFileNamesItsHolderAndGoesWhenReleased) {
    files::LockFile lock;
    ASSERT_EQ(files::try_lock_file(path_, &lock), files::LockTry::Taken);
    EXPECT_EQ(file_bytes(lock_name_), holder(host_name(), ::getpid()));
    struct stat info {};
    ASSERT_EQ(::stat(lock_name_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u) << "every account that meets it reads it";
    files::LockFile second;
    // The process named in the lock is this one, and it is alive, so a second attempt is refused
    // even within the same process.
    EXPECT_EQ(files::try_lock_file(path_, &second), files::LockTry::HeldByOther);
    EXPECT_FALSE(second.held());
    lock.release();
    EXPECT_FALSE(std::filesystem::exists(lock_name_));
}

TEST_F(LockFileTest, ALockFileLeftBehindIsTakenOverAndALiveOneIsNot) {
    struct Case {
        const char* what;
        std::string content;
        std::int64_t age;
        files::LockTry result;
    };
    // The live process is the parent and not this one, so the content shows whether the lock was
    // left alone or written anew.
    const Case cases[] = {
        {"this host, its process gone", holder(host_name(), gone_pid()), 0, files::LockTry::Taken},
        {"another host, older than the bound", holder("elsewhere", 1), kLockFileMaxAgeSeconds + 5,
         files::LockTry::Taken},
        {"another host, recent", holder("elsewhere", 1), 1, files::LockTry::HeldByOther},
        {"this host, a live process", holder(host_name(), ::getppid()), 0,
         files::LockTry::HeldByOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_lock(c.content, c.age);
        files::LockFile lock;
        EXPECT_EQ(files::try_lock_file(path_, &lock), c.result);
        const std::string expected =
            c.result == files::LockTry::Taken ? holder(host_name(), ::getpid()) : c.content;
        EXPECT_EQ(file_bytes(lock_name_), expected);
        lock.release();
        // Clears the file a refused attempt leaves for the next row; when release has removed it
        // already, this does nothing.
        std::filesystem::remove(lock_name_);
    }
}

TEST_F(LockFileTest, AReaderSeesALiveLockFileAndLeavesEveryOneAsItIs) {
    EXPECT_FALSE(files::lock_file_held(path_)) << "none there";
    struct Case {
        const char* what;
        std::string content;
        std::int64_t age;
        bool held;
    };
    const Case cases[] = {
        {"another host, recent", holder("elsewhere", 1), 1, true},
        {"this host, a live process", holder(host_name(), ::getppid()), 0, true},
        {"this host, its process gone", holder(host_name(), gone_pid()), 0, false},
        {"another host, older than the bound", holder("elsewhere", 1), kLockFileMaxAgeSeconds + 5,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_lock(c.content, c.age);
        EXPECT_EQ(files::lock_file_held(path_), c.held);
        EXPECT_EQ(file_bytes(lock_name_), c.content) << "a reader removes nothing";
        std::filesystem::remove(lock_name_);
    }
}

TEST_F(LockFileTest, ALockFileTakenOverMeanwhileIsLeftToItsNewHolder) {
    files::LockFile lock;
    ASSERT_EQ(files::try_lock_file(path_, &lock), files::LockTry::Taken);
    // Plays the part of another process that found the lock stale and replaced it. The lock object
    // still counts itself as the holder, so release has to look at the file before removing it.
    std::filesystem::remove(lock_name_);
    put_lock(holder("elsewhere", 1));
    lock.release();
    EXPECT_EQ(file_bytes(lock_name_), holder("elsewhere", 1));
}

TEST_F(LockFileTest, AFolderThatTakesNoLockFileDoesNotStopTheOpen) {
    files::LockFile lock;
    EXPECT_EQ(files::try_lock_file((directory_ / "missing" / "results.txt").string(), &lock),
              files::LockTry::Unavailable);
    EXPECT_FALSE(lock.held());
    // Unavailable counts as leave to go on: the call returns true although no lock is held, and
    // with the deadline already reached it cannot rely on waiting.
    EXPECT_TRUE(files::take_lock_file((directory_ / "missing" / "results.txt").string(),
                                      monotonic_ms(), &lock));
}

TEST_F(LockFileTest, ALiveHolderIsWaitedForUntilTheDeadline) {
    put_lock(holder("elsewhere", 1));
    files::LockFile lock;
    // The deadline is a point in monotonic time, three polls from now, which leaves room for
    // repeated attempts before the call gives up and returns false.
    EXPECT_FALSE(files::take_lock_file(path_, monotonic_ms() + 3 * files::kLockPollMs, &lock));
    EXPECT_EQ(file_bytes(lock_name_), holder("elsewhere", 1));
}

}  // namespace
}  // namespace hemquiz
