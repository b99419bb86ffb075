/*
 * Drives the file service against real files in a temporary directory and compares the bytes left
 * on disk with the expected ones. An operation that would end the program throws ProgramEnded
 * here, and its error number is recovered by matching the captured report against kErrorMessages.
 * Open files outlive a call and even start_over, so a file number must be closed before it is
 * opened again. Steps that would change this process for good, such as giving up root or limiting
 * file sizes, run in a forked child whose exit status carries the result back.
 */
#include "files/file_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "runtime/errors.h"
#include "runtime/termination.h"
#include "test_support.h"

namespace hemquiz {
namespace {

using namespace std::string_literals;
using testing::capture_endings;
using testing::file_bytes;
using testing::host_name;
using testing::ProgramEnded;

// Replaces the content of an existing file. The stream is a temporary that closes at the end of
// the statement, so the bytes can be read as soon as this returns; binary mode keeps CR, LF and
// 0x1A as given.
void put_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// Builds expected bytes without the service's own writer: {"one", "two"} gives "one\r\ntwo\r\n",
// 10 bytes.
std::string lines_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The code whose message opens a fatal-error report ("\r\n<message> in line ..."), or 0.
int code_in_report(const std::string& report) {
    for (const ErrorMessage& m : kErrorMessages) {
        // Matching on " in line " as well keeps a message that is only the beginning of a longer
        // one from being taken for it.
        if (report.starts_with("\r\n" + std::string(m.text) + " in line ")) return m.code;
    }
    return 0;
}

// A lock that is held is waited for this long here, not the program's two seconds.
constexpr FileServiceSettings kShortWait{.lock_wait_ms = 100};

// Each test runs in a fresh directory of its own, with the file service's closing action in place.
class FileServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        start_over();
        // mkdtemp writes the chosen letters over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/hemquiz-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        old_directory_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
    }

    void TearDown() override {
        // Closing writes out what is still buffered and can therefore end the program itself. That
        // ending is dropped so that the directory is still left and removed.
        try {
            close_all_files();
        } catch (const ProgramEnded&) {
        }
        // Leaving comes before removing: the next SetUp asks for the current path, which fails in
        // a deleted directory.
        std::filesystem::current_path(old_directory_);
        std::filesystem::remove_all(directory_);
    }

    // The text is cleared because code_in_report looks only at its beginning. Files already open
    // stay open: several failure cases open one in their setup, pass through here again inside
    // error_of, and still expect the service to know it.
    void start_over() {
        output_.clear();
        capture_endings(&output_);
        start_file_service(kShortWait);
    }

    // Runs an operation that must end the program; the code its report names (-1: no ending).
    int error_of(const std::function<void()>& operation) {
        start_over();
        try {
            operation();
        } catch (const ProgramEnded&) {
            // An ending whose report matches no message gives 0, which stays distinct from the -1
            // of an operation that simply returned.
            return code_in_report(output_);
        }
        return -1;
    }

    std::string output_;
    std::filesystem::path directory_;
    std::filesystem::path old_directory_;
};

void append_lines(const std::vector<std::string>& lines) {
    open_file("results.txt", 1, kAppendMode);
    for (const std::string& line : lines) write_line(1, line);
    close_file(1);
}

std::vector<std::string> sixty_byte_lines(int count) {
    std::vector<std::string> lines;
    // Each line repeats a letter of its own, so a lost or swapped block shows up in the
    // comparison. Counts up to 26 stay within the lower-case letters.
    for (int i = 0; i < count; ++i) lines.push_back(std::string(58, static_cast<char>('a' + i)));
    return lines;  // 58 bytes and the line end: 60 each
}

struct AppendCase {
    const char* what;
    std::optional<std::string> before;  // none: the file does not exist
    std::vector<std::string> lines;
    std::string after;
};

// 202 bytes with the mark at offset 1. The last 128 bytes begin at offset 74, so the mark lies
// outside them and the append goes to the very end. This has to be defined ahead of kAppendCases,
// whose initialiser copies it.
const std::string kTailWithMark = "x\x1A" + std::string(200, 'y');

// In the case with text after the mark, the mark is at offset 2 and "Z\r\n" covers offsets 2 to 4,
// which are the mark, c and d; efgh stays because the file is not shortened. That literal is split
// after \x1A because the letters c to f would otherwise be read as more hex digits.
const AppendCase kAppendCases[] = {
    {"a new file holds exactly the lines", std::nullopt, {"one", "two"}, "one\r\ntwo\r\n"},
    {"an existing file keeps its lines", "old\r\n", {"new"}, "old\r\nnew\r\n"},
    {"the new lines start where the end mark was", "old\r\n\x1A", {"new"}, "old\r\nnew\r\n"},
    {"a last line without a line end is joined", "old", {"new"}, "oldnew\r\n"},
    {"an end mark before the last 128 bytes is not looked at",
     kTailWithMark,
     {"z"},
     kTailWithMark + "z\r\n"},
    {"what stood after the end mark stays past the new text",
     "ab\x1A"
     "cdefgh",
     {"Z"},
     "abZ\r\nefgh"},
    {"a long line is written whole",
     std::nullopt,
     {std::string(300, 'q')},
     std::string(300, 'q') + "\r\n"},
    {"lines past the buffer", "old\r\n", sixty_byte_lines(11),
     "old\r\n" + lines_text(sixty_byte_lines(11))},
};

TEST_F(FileServiceTest, AppendsLinesAfterTheContent) {
    for (const AppendCase& c : kAppendCases) {
        SCOPED_TRACE(c.what);
        // Cases without a `before` need the file to be absent, and the previous case has left one.
        std::filesystem::remove("results.txt");
        if (c.before) put_file("results.txt", *c.before);
        append_lines(c.lines);
        EXPECT_EQ(file_bytes("results.txt"), c.after);
    }
}

TEST_F(FileServiceTest, TwoAppendsInARowFollowEachOtherDirectly) {
    append_lines({"first run"});
    append_lines({"second run"});
    // The exact comparison also shows that closing adds no end mark: a 0x1A written after the
    // second run would still be there.
    EXPECT_EQ(file_bytes("results.txt"), "first run\r\nsecond run\r\n");
}

TEST_F(FileServiceTest, OutputReachesTheFileInBlocksOfTheBufferSize) {
    open_file("results.txt", 1, 'a');
    write_line(1, "short");
    EXPECT_EQ(std::filesystem::file_size("results.txt"), 0u);
    // "short" takes 7 bytes with its line end and nine lines of 60 make 540. One block of 512 goes
    // out and the remaining 35 bytes wait for close_file.
    for (const std::string& line : sixty_byte_lines(9)) write_line(1, line);  // 547 bytes
    EXPECT_EQ(std::filesystem::file_size("results.txt"), 512u);
    close_file(1);
    EXPECT_EQ(std::filesystem::file_size("results.txt"), 547u);
}

TEST_F(FileServiceTest, ReadsItemsOfAFileAcrossItsBuffers) {
    std::vector<std::string> lines;
    // The lines come to 1620 bytes (9 of 14, 90 of 15 and 9 of 16), so items are bound to straddle
    // block boundaries. The outer blanks must be gone from what read_item returns.
    for (int i = 1; i <= 108; ++i) lines.push_back("  choice " + std::to_string(i) + "  ");
    put_file("qfile.txt", lines_text(lines));
    open_file("qfile.txt", 1, 'I');
    for (int i = 1; i <= 108; ++i) EXPECT_EQ(read_item(1), "choice " + std::to_string(i));
    EXPECT_EQ(error_of([] { read_item(1); }), err::kInputPastEnd);
}

TEST_F(FileServiceTest, NamesDifferingInCaseOnlyFindTheFile) {
    struct Case {
        std::vector<std::string> present;
        std::string found;  // whose content the read returns; empty: none is found
    };
    const Case cases[] = {
        {{"qfile.txt", "QFILE.TXT"}, "qfile.txt"},  // the exact name first
        {{"QFile.Txt"}, "QFile.Txt"},
        {{"QFILE.TXT", "Qfile.txt"}, ""},  // more than one: none is the one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present.front());
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            std::filesystem::remove(entry.path());
        }
        // Each file holds its own name, so the item read back tells which of them was opened.
        for (const std::string& name : c.present) put_file(name, name + "\r\n");
        if (c.found.empty()) {
            EXPECT_EQ(error_of([] { open_file("qfile.txt", 1, kInputMode); }), err::kFileNotFound);
        } else {
            open_file("qfile.txt", 1, kInputMode);
            EXPECT_EQ(read_item(1), c.found);
            close_file(1);
        }
    }
    append_lines({"made"});
    EXPECT_TRUE(std::filesystem::exists("results.txt"));  // a new file has the name as given
}

struct FailureCase {
    const char* what;
    std::function<void()> setup;
    std::function<void()> operation;
    int code;
};

void none() {}
void open_results() {
    open_file("results.txt", 1, kAppendMode);
}
void open_questions() {
    put_file("qfile.txt", "a\r\n");
    open_file("qfile.txt", 1, kInputMode);
}

// The setup must succeed and the operation must be the step that ends the program. With
// "./RESULTS.TXT", neither the other case nor the "./" may hide that number 1 already has this
// file open for append.
const FailureCase kFailureCases[] = {
    {"a missing file for input", none, [] { open_file("qfile.txt", 1, kInputMode); },
     err::kFileNotFound},
    {"a missing directory for input", none, [] { open_file("no/qfile.txt", 1, kInputMode); },
     err::kPathNotFound},
    {"a missing directory for append", none, [] { open_file("no/results.txt", 1, kAppendMode); },
     err::kPathNotFound},
    {"a directory where the results file should be",
     [] { std::filesystem::create_directory("results.txt"); }, open_results,
     err::kPathFileAccessError},
    {"a directory where the question file should be",
     [] { std::filesystem::create_directory("qfile.txt"); },
     [] { open_file("qfile.txt", 1, kInputMode); }, err::kPathFileAccessError},
    {"file number 0", none, [] { open_file("results.txt", 0, kAppendMode); },
     err::kBadFileNameOrNumber},
    {"file number 256", none, [] { open_file("results.txt", 256, kAppendMode); },
     err::kBadFileNameOrNumber},
    {"an empty name", none, [] { open_file("", 1, kAppendMode); }, err::kBadFileNameOrNumber},
    {"a number already open", open_results, [] { open_file("other.txt", 1, kAppendMode); },
     err::kFileAlreadyOpen},
    {"the same file for append under another number", open_results,
     [] { open_file("./RESULTS.TXT", 2, kAppendMode); }, err::kFileAlreadyOpen},
    {"a wildcard", none, [] { open_file("res*.txt", 1, kAppendMode); }, err::kBadFileName},
    {"a control character", none, [] { open_file("res\tults", 1, kAppendMode); },
     err::kBadFileName},
    {"a colon past the drive letter", none, [] { open_file("ab:c", 1, kAppendMode); },
     err::kBadFileName},
    {"a device name", none, [] { open_file("kybd:", 1, kInputMode); }, err::kDeviceUnavailable},
    {"a device name with more after it", none, [] { open_file("LPT1:out", 1, kAppendMode); },
     err::kDeviceUnavailable},
    {"a drive letter", none, [] { open_file("c:results.txt", 1, kAppendMode); },
     err::kDeviceUnavailable},
    {"an output mode", none, [] { open_file("results.txt", 1, kOutputMode); }, err::kBadFileMode},
    {"a random-access letter", none, [] { open_file("results.txt", 1, 'R'); }, err::kBadFileMode},
    {"reading a file open for append", open_results, [] { read_item(1); }, err::kInputPastEnd},
    {"writing a file open for input", open_questions, [] { write_line(1, "x"); },
     err::kBadFileMode},
    {"reading a number not open", none, [] { read_item(1); }, err::kBadFileNameOrNumber},
    {"writing a number not open", none, [] { write_line(7, "x"); }, err::kBadFileNameOrNumber},
    {"keeping an input file whole", open_questions, [] { keep_whole_until_closed(1); },
     err::kBadFileMode},
    {"a full device", [] { std::filesystem::create_symlink("/dev/full", "results.txt"); },
     [] {
         open_results();
         write_line(1, "lost");
         // The six bytes of "lost" and its line end only fill the buffer, so the device is first
         // written to here, and closing is what reports the error.
         close_file(1);
     },
     err::kDiskFull},
};

TEST_F(FileServiceTest, FailuresEndWithTheirNumberedErrors) {
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.what);
        start_over();
        // Runs outside error_of, so an ending during the setup fails the test instead of passing
        // for the expected error.
        c.setup();
        EXPECT_EQ(error_of(c.operation), c.code) << output_;
        // Whatever failed, nothing is left open: the number can be opened afresh.
        EXPECT_NO_THROW(open_file("probe.txt", 1, kAppendMode));
        close_file(1);
        // Depending on the case this is a file, a directory or a symbolic link. remove_all handles
        // each of them, and takes away a link without touching its target.
        std::filesystem::remove_all("results.txt");
        std::filesystem::remove_all("qfile.txt");
    }
}

TEST_F(FileServiceTest, ClosingANumberNotOpenDoesNothing) {
    EXPECT_NO_THROW(close_file(1));
    // Closing is more lenient than opening: open_file refuses 256 with an error, while 300 is
    // ignored here.
    EXPECT_NO_THROW(close_file(300));
}

// Runs `body` in a child process and gives its exit status (-1 when it did not exit).
int in_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise print pending test output twice.
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Travels as an exit status, so it must fit in 8 bits and differ from the error codes a child can
// return.
constexpr int kCannotDropPrivileges = 200;

// A child that can no longer write everywhere, so that file modes bind it: root gives up its
// rights for those of an ordinary user.
int open_as_plain_user(const std::function<void()>& operation) {
    return in_child([&] {
        // The group has to go first: once the user id is no longer root's, the process may not
        // change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return kCannotDropPrivileges;
        }
        // If the file can still be both read and written, its mode has no hold on this process and
        // the refusal cannot be tested.
        if (::access("results.txt", W_OK) == 0 && ::access("results.txt", R_OK) == 0) {
            return kCannotDropPrivileges;
        }
        std::string out;
        capture_endings(&out);
        try {
            operation();
        } catch (const ProgramEnded&) {
            return code_in_report(out);
        }
        return 0;
    });
}

TEST_F(FileServiceTest, AResultsFileThatCannotBeReadAndWrittenIsRefused) {
    // mkdtemp makes the directory for its owner alone. Without this, the plain user could not even
    // reach the file, and the refusal would say nothing about the file's own mode.
    std::filesystem::permissions(directory_, std::filesystem::perms::all);
    put_file("results.txt", "kept\r\n");
    // 0444 takes away writing and 0222 reading. An append needs both, as it looks for an end mark
    // in the tail before it writes.
    for (auto mode : {0444, 0222}) {
        SCOPED_TRACE(mode);
        ::chmod("results.txt", static_cast<mode_t>(mode));
        int code = open_as_plain_user([] { append_lines({"refused"}); });
        if (code == kCannotDropPrivileges) GTEST_SKIP() << "file modes do not bind this user";
        EXPECT_EQ(code, err::kPathFileAccessError);
    }
    ::chmod("results.txt", 0644);
    EXPECT_EQ(file_bytes("results.txt"), "kept\r\n");
}

// Another process holds a lock on the file until the pipe's write end is closed.
class HeldLock {
  public:
    // Returns only after the child has reported on its lock, so a test never races against it. If
    // a pipe cannot be made, held_ stays false and the caller's assertion stops the test.
    HeldLock(const char* name, int operation) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child opens the file itself because a flock belongs to the open file
            // description; one opened before the fork would be shared with the parent.
            int fd = ::open(name, O_RDWR | O_CREAT, 0644);
            char byte = fd >= 0 && ::flock(fd, operation) == 0 ? 'y' : 'n';
            ::close(release_[1]);
            if (::write(ready[1], &byte, 1) != 1) _exit(1);
            // Blocks until every write end of the pipe is closed. That is why the child has closed
            // its own copy first: with it open, the end of the data would never come.
            while (::read(release_[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char byte = 'n';
        // The parent's write end is closed by now, so a failed fork or a child that died early
        // gives a read of 0 bytes instead of a hang.
        held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    // Closing the write end lets the child finish, and waiting for it makes sure that the lock is
    // gone when the destructor returns.
    ~HeldLock() {
        ::close(release_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(FileServiceTest, AFileLockedByAnotherProgramIsRefusedAfterAWhile) {
    put_file("results.txt", "theirs\r\n");
    put_file("qfile.txt", "a\r\n");
    {
        // The block ends the lock's life before the next step; append_lines further down works
        // only because both holders are gone by then.
        HeldLock lock("results.txt", LOCK_EX);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(error_of(open_results), err::kPermissionDenied);
    }
    {
        HeldLock lock("qfile.txt", LOCK_EX);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(error_of([] { open_file("qfile.txt", 1, kInputMode); }), err::kPermissionDenied);
    }
    EXPECT_EQ(file_bytes("results.txt"), "theirs\r\n");
    append_lines({"ours"});  // once let go, the file is ours
    EXPECT_EQ(file_bytes("results.txt"), "theirs\r\nours\r\n");
}

enum class Ending { CloseAllFiles, FatalError, CloseFile };

struct WholeCase {
    const char* what;
    std::string before;
    Ending ending;
    // True when the new lines are expected in the file after the ending, false when the bytes from
    // before must be back.
    bool lines_stay;
};

const WholeCase kWholeCases[] = {
    {"closing all files puts the file back", "old\r\n", Ending::CloseAllFiles, false},
    {"so does a fatal error, through the closing action", "old\r\n", Ending::FatalError, false},
    {"and the end mark comes back too", "old\r\n\x1A", Ending::CloseAllFiles, false},
    {"close_file commits", "old\r\n\x1A", Ending::CloseFile, true},
};

TEST_F(FileServiceTest, AFileKeptWholeGetsAllItsLinesOrNone) {
    const std::vector<std::string> lines = sixty_byte_lines(11);  // past the buffer
    for (const WholeCase& c : kWholeCases) {
        SCOPED_TRACE(c.what);
        start_over();
        put_file("results.txt", c.before);
        open_results();
        keep_whole_until_closed(1);
        for (const std::string& line : lines) write_line(1, line);
        // The lines wait whole in memory: no kill between two writes can leave half of them.
        EXPECT_EQ(file_bytes("results.txt"), c.before);
        switch (c.ending) {
            case Ending::CloseAllFiles:
                close_all_files();
                break;
            case Ending::FatalError:
                // The file is not closed by the test here. The service's closing action, run as
                // part of the ending, has to put it back.
                EXPECT_THROW(fatal_error(err::kDeviceIoError), ProgramEnded);
                break;
            case Ending::CloseFile:
                close_file(1);
                break;
        }
        std::string kept = c.before;
        // The committed text starts where the end mark was, so the mark is not part of the
        // expected bytes.
        if (c.lines_stay) kept = "old\r\n" + lines_text(lines);
        EXPECT_EQ(file_bytes("results.txt"), kept);
    }
}

// Appends the lines in a child whose files may grow to `limit` bytes only, as a disk filling up
// would let them; the code of the error that ends it (0: none).
int append_under_size_limit(rlim_t limit, bool keep_whole, const std::vector<std::string>& lines) {
    return in_child([&] {
        // By default this signal kills a process that writes past its size limit. Ignored, it
        // leaves the write to fail with an error the service can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size_limit{limit, limit};
        // 0 stands for "no error", so a limit that cannot be set fails the caller's comparison
        // with kDiskFull.
        if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) return 0;
        std::string out;
        capture_endings(&out);
        start_file_service(kShortWait);
        try {
            open_results();
            if (keep_whole) keep_whole_until_closed(1);
            for (const std::string& line : lines) write_line(1, line);
            close_file(1);
        } catch (const ProgramEnded&) {
            return code_in_report(out);
        }
        return 0;
    });
}

// A file size limit makes the second block fail half-way.
TEST_F(FileServiceTest, AFailedWriteReleasesTheFileAndPutsAFileKeptWholeBack) {
    const std::string before = std::string(100, 'o') + "\x1A";
    for (bool keep_whole : {true, false}) {
        SCOPED_TRACE(keep_whole ? "kept whole" : "not kept whole");
        put_file("results.txt", before);
        // The text starts at offset 100, over the end mark, and comes to 1200 bytes. A first block
        // of 512 reaches offset 612, and a second would reach 1124 but finds room for only 188
        // bytes up to the limit of 800.
        EXPECT_EQ(append_under_size_limit(800, keep_whole, sixty_byte_lines(20)), err::kDiskFull);
        auto after = file_bytes("results.txt");
        ASSERT_TRUE(after);
        if (keep_whole) {
            EXPECT_EQ(*after, before);
        } else {
            EXPECT_EQ(after->size(), 800u);  // the first block and what the second could place
        }
    }
}

// A run whose first block does not land (ulimit -f 0) leaves no results.txt that was not there
// before, and one that was there byte for byte.
TEST_F(FileServiceTest, AFailedFirstBlockRemovesTheFileTheRunMade) {
    for (bool there_before : {false, true}) {
        SCOPED_TRACE(there_before ? "there before" : "made by the run");
        std::filesystem::remove("results.txt");
        if (there_before) put_file("results.txt", "old\r\n");
        // With a limit of 0 not a single byte can land, so the run fails when close_file writes
        // the line out.
        EXPECT_EQ(append_under_size_limit(0, true, {"lost"}), err::kDiskFull);
        EXPECT_EQ(file_bytes("results.txt"),
                  there_before ? std::optional<std::string>("old\r\n") : std::nullopt);
        EXPECT_FALSE(std::filesystem::exists("results.txt.lock"));
    }
}

// The next account of a class must be able to append: a folder that its group or everyone may
// write gives a new results.txt the same, whatever the umask.
TEST_F(FileServiceTest, ANewFileTakesItsFoldersWriteBitsWhateverTheUmask) {
    struct Case {
        mode_t folder;
        mode_t file;
    };
    // The strictest usual mask: if the service left the mode to the umask, every new file would
    // come out as 0600. It applies to the whole process and is put back after the loop.
    const mode_t old_umask = ::umask(077);
    for (const Case& c : {Case{0700, 0600}, Case{0770, 0660}, Case{02775, 0660}, Case{0777, 0666},
                          Case{01777, 0666}}) {
        SCOPED_TRACE(c.folder);
        std::filesystem::remove("results.txt");
        ASSERT_EQ(::chmod(".", c.folder), 0);
        append_lines({"first"});
        // A class of users that may write the folder gets reading and writing on the file, the
        // others get nothing. For 02775 the group's 7 gives 6, while the 5 for everyone else has
        // no write bit and gives 0, hence 0660.
        struct stat info {};
        ASSERT_EQ(::stat("results.txt", &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.file);
    }
    ::umask(old_umask);
    ::chmod(".", 0700);
    put_file("results.txt", "kept\r\n");
    ::chmod("results.txt", 0600);
    append_lines({"more"});
    struct stat info {};
    ASSERT_EQ(::stat("results.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "an existing file keeps its mode";
}

// The exact content of a lock file: host name, a blank, the process id and a line feed.
std::string lock_holder(const std::string& host, long pid) {
    return host + ' ' + std::to_string(pid) + '\n';
}

TEST_F(FileServiceTest, ALockFileOfALiveHolderRefusesTheAppendAndAStaleOneIsTakenOver) {
    put_file("results.txt", "theirs\r\n");
    // The holder is on another host, where this machine cannot tell whether process 1 still runs,
    // so the lock has to be respected and left as it is.
    put_file("results.txt.lock", lock_holder("elsewhere", 1));
    EXPECT_EQ(error_of(open_results), err::kPermissionDenied);
    EXPECT_EQ(file_bytes("results.txt.lock"), lock_holder("elsewhere", 1));
    EXPECT_EQ(file_bytes("results.txt"), "theirs\r\n");

    // Gives a process id that no longer runs. The child must also be waited for, since an ended
    // child keeps its id until then and would still look alive.
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    put_file("results.txt.lock", lock_holder(host_name(), gone));
    start_over();
    append_lines({"ours"});
    EXPECT_EQ(file_bytes("results.txt"), "theirs\r\nours\r\n");
    EXPECT_FALSE(std::filesystem::exists("results.txt.lock"));
}

// However the append ends, the lock file goes with it.
TEST_F(FileServiceTest, TheLockFileGoesAtEveryEnding) {
    struct Case {
        const char* what;
        std::function<void()> ending;
    };
    const Case cases[] = {
        {"close_file", [] { close_file(1); }},
        {"close_all_files", [] { close_all_files(); }},
        {"a fatal error", [] { fatal_error(err::kDeviceIoError); }},
        {"a break", [] { break_end(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        put_file("results.txt", "old\r\n");
        open_results();
        keep_whole_until_closed(1);
        // Still held in memory at the ending, so the endings are tried with output pending.
        write_line(1, "new");
        EXPECT_EQ(file_bytes("results.txt.lock"), lock_holder(host_name(), ::getpid()));
        try {
            c.ending();
        } catch (const ProgramEnded&) {
        }
        EXPECT_FALSE(std::filesystem::exists("results.txt.lock"));
    }
    // And when the open itself gives up, waiting for another program's lock.
    HeldLock lock("results.txt", LOCK_EX);
    ASSERT_TRUE(lock.held());
    // HeldLock locks results.txt itself and makes no .lock file. The open therefore gives up after
    // its 100 ms wait for that lock, and must take its own lock file away.
    EXPECT_EQ(error_of(open_results), err::kPermissionDenied);
    EXPECT_FALSE(std::filesystem::exists("results.txt.lock"));
}

// A link that leads nowhere is the folder's file all the same: opening it tells what is wrong.
TEST_F(FileServiceTest, ALinkIsPresentWhereverItLeads) {
    put_file("plain.txt", "a\r\n");
    std::filesystem::create_symlink("plain.txt", "good");
    // A check that follows links would call this one absent, since its target does not exist;
    // "loop" leads back to itself and has no target at all.
    std::filesystem::create_symlink("nowhere.txt", "dangling");
    std::filesystem::create_symlink("loop", "loop");
    struct Case {
        const char* name;
        bool present;
    };
    for (const Case& c : {Case{"plain.txt", true}, Case{"good", true}, Case{"dangling", true},
                          Case{"loop", true}, Case{"absent.txt", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(files::file_present(c.name), c.present);
    }
    EXPECT_EQ(error_of([] { open_file("dangling", 1, kInputMode); }), err::kFileNotFound);
}

}  // namespace
}  // namespace hemquiz
