#include "app/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include "app/tables.h"
#include "files/file_lock.h"
#include "files/file_service.h"
#include "results/block_reader.h"
#include "results/names.h"
#include "results/record_format.h"
#include "runtime/errors.h"
#include "runtime/platform.h"
#include "runtime/termination.h"
#include "runtime/wait.h"
#include "runtime/writer.h"

namespace hemquiz {
namespace {

// How long another run may hold the record's lock before this line is given up.
constexpr int kLockWaitMs = 4000;

struct SignalName {
    int number;
    std::string_view name;
};
// The signals that end a run through its closing actions.
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"}};

struct RecordState {
    int fd = -1;
    std::string file;
    std::string start;
    int64_t start_ms = 0;
    int64_t question_shown_ms = 0;
    results::RecordedRun run;
};

RecordState& record() {
    static RecordState state;
    return state;
}

std::string signal_name(int signal_number) {
    for (const SignalName& signal : kSignalNames) {
        if (signal.number == signal_number) return std::string(signal.name);
    }
    return "signal " + std::to_string(signal_number);
}

void complain(const std::string& text) {
    write_all(STDERR_FILENO, "hemquiz: " + record().file + ": " + text + "\n");
}

// The record opened for appending; -1 with what failed in `why` where it cannot be, or is not a
// regular file.
int open_record(const std::string& file, std::string& why) {
    // Not waiting in the open: a FIFO with no reader would hold the program there, before the
    // title and deaf to Ctrl+C. It is refused at once, as one with a reader is below.
    // Opened for reading too where it may be read: a line that did not go in whole is taken back
    // only once what landed reads back as its own.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(file.c_str(), O_RDWR | kFlags, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_WRONLY | kFlags, 0666);
    if (fd < 0) {
        why = errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return -1;
    }
    return fd;
}

// The record taken as a writer of results.txt takes it, while its line goes in: the lock file
// beside it first, then the record opened afresh (on a share, a file opened after the lock file
// shows the size the server has now), then both kernel locks; each waited for a while where
// another holds it. The descriptor, or -1 where the line cannot go in (named on standard error).
int lock_record(const std::string& file, files::LockFile& lock) {
    const int64_t deadline = monotonic_ms() + kLockWaitMs;
    // An ending is under way: the waits serve nothing.
    constexpr auto kMeanwhile = files::WhileWaiting::ServeNothing;
    if (!files::take_lock_file(file, deadline, &lock, kMeanwhile)) {
        complain("the run was not recorded: another program kept the file locked");
        return -1;
    }
    std::string why;
    const int fd = open_record(file, why);
    if (fd < 0) {
        complain("the run was not recorded: " + why);
        return -1;
    }
    if (!files::take_kernel_locks(fd, true, deadline, kMeanwhile)) {
        complain("the run was not recorded: another program kept the file locked");
        ::close(fd);
        return -1;
    }
    return fd;
}

// The name as typed so far, UTF-8.
std::optional<std::string> typed_name() {
    const PersonName& name = tables().person_name;
    if (!name.full.empty()) return results::utf8_from_cp437(name.full);
    if (name.first.empty() && name.last.empty()) return std::nullopt;
    return results::utf8_from_cp437(name.first + " " + name.last);
}

// A completed run's percentages and verdicts, as its report lines hold them.
void add_results(results::RecordedRun& run) {
    const RunTables& t = tables();
    run.percent = {t.percentages.left, t.percentages.right, t.percentages.mixed};
    for (int group = 1; group <= kGroupCount; ++group) {
        results::verdict_in(t.result_report.at(kReportLines - kGroupCount + group), group,
                            run.verdicts[group - 1]);
    }
}

void fill_ending(results::RecordedRun& run) {
    const Ending ending = current_ending();
    switch (ending.kind) {
        case EndingKind::Running:
        case EndingKind::Completed:
            run.ended = results::kCompleted;
            add_results(run);
            break;
        case EndingKind::Break:
            run.ended = "break";
            break;
        case EndingKind::FatalError:
            run.ended = "error";
            run.error = std::string(error_message(ending.number));
            run.line = current_line();
            break;
        case EndingKind::Signal:
            run.ended = "signal";
            run.signal = signal_name(ending.number);
            break;
    }
}

// The closing action: the run's line, appended whole or not at all.
void append_run_line() {
    RecordState& r = record();
    if (r.fd < 0) return;
    results::RecordedRun& run = r.run;
    run.start = r.start;
    run.end = results::iso_time_now();
    run.seconds = (monotonic_ms() - r.start_ms) / 1000;
    run.name = typed_name();
    fill_ending(run);
    const std::string line = results::record_line(run);
    // The descriptor of the start only showed that the record can be written.
    ::close(std::exchange(r.fd, -1));
    files::LockFile lock;
    const int fd = lock_record(r.file, lock);
    if (fd < 0) return;
    std::int64_t before = 0;
    const bool sized = platform::fresh_size(fd, &before) == 0;
    if (const int error = write_all(fd, line); error != 0) {
        // No torn line stays behind.
        const bool put_back = sized && take_back_torn_line(fd, before, line);
        complain(std::string("the run was not recorded: ") + std::strerror(error) +
                 (put_back ? "" : "; the file may end with part of its line"));
    }
    ::close(fd);  // lets go of the kernel locks; the lock file goes with `lock`
}

}  // namespace

bool take_back_torn_line(int fd, std::int64_t size_before, std::string_view line) {
    std::int64_t size = 0;
    if (platform::fresh_size(fd, &size) != 0 || size < size_before) return false;
    const auto landed = static_cast<std::size_t>(size - size_before);
    if (landed > line.size()) return false;
    std::string after(landed, '\0');
    if (read_at(fd, after.data(), landed, static_cast<off_t>(size_before)) !=
            static_cast<ssize_t>(landed) ||
        !line.starts_with(after)) {
        return false;
    }
    return landed == 0 || ::ftruncate(fd, static_cast<off_t>(size_before)) == 0;
}

void start_run_record(const std::string& file) {
    RecordState& r = record();
    r.file = file;
    r.start = results::iso_time_now();
    r.start_ms = monotonic_ms();
    if (file.empty()) {
        write_all(STDERR_FILENO, "hemquiz: --record needs a file name; the run is not recorded\n");
        return;
    }
    std::string why;
    r.fd = open_record(file, why);
    if (r.fd < 0) {
        complain(why + "; the run is not recorded");
        return;
    }
    register_closing_action(append_run_line);
}

void record_question_shown() {
    record().question_shown_ms = monotonic_ms();
}

void record_answer_taken(std::string_view letter) {
    RecordState& r = record();
    if (r.fd < 0 || letter.empty()) return;
    r.run.answers.push_back(
        {letter[0], static_cast<double>(monotonic_ms() - r.question_shown_ms) / 1000.0});
}

}  // namespace hemquiz
