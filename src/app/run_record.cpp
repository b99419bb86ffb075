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
constexpr int kLockPollMs = 10;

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

// The lock on the record while a line goes in, as results.txt takes it: a whole-file lock and a
// record lock (other programs use either), each waited for a while where another holds it; a file
// system that keeps no locks of a kind does not stop the line. Kept behind this one function, so
// that the record follows wherever the locking of results.txt goes.
bool lock_record(int fd) {
    const int64_t deadline = monotonic_ms() + kLockWaitMs;
    bool whole_done = false;
    bool record_done = false;
    for (;;) {
        if (!whole_done) {
            whole_done = platform::try_lock(fd, platform::Lock::Exclusive) == 0 ||
                         (errno != EWOULDBLOCK && errno != EINTR);
        }
        if (whole_done && !record_done) {
            record_done = platform::try_record_lock(fd, platform::Lock::Exclusive) == 0 ||
                          (errno != EACCES && errno != EAGAIN && errno != EINTR);
        }
        if (whole_done && record_done) return true;
        if (monotonic_ms() >= deadline) return false;
        // An ending is under way: the wait serves nothing.
        wait_for(-1, 0, kLockPollMs, Serve::None);
    }
}

void complain(const std::string& text) {
    write_all(STDERR_FILENO, "hemquiz: " + record().file + ": " + text + "\n");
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
    const int fd = std::exchange(r.fd, -1);
    if (!lock_record(fd)) {
        complain("the run was not recorded: another program kept the file locked");
        ::close(fd);
        return;
    }
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    if (const int error = write_all(fd, line); error != 0) {
        // No torn line stays behind.
        const bool put_back = sized && ::ftruncate(fd, before.st_size) == 0;
        complain(std::string("the run was not recorded: ") + std::strerror(error) +
                 (put_back ? "" : "; the file may end with part of its line"));
    }
    ::close(fd);  // also lets go of the locks
}

}  // namespace

void start_run_record(const std::string& file) {
    RecordState& r = record();
    r.file = file;
    r.start = results::iso_time_now();
    r.start_ms = monotonic_ms();
    if (file.empty()) {
        write_all(STDERR_FILENO, "hemquiz: --record needs a file name; the run is not recorded\n");
        return;
    }
    r.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat status {};
    if (r.fd >= 0 && ::fstat(r.fd, &status) == 0 && !S_ISREG(status.st_mode)) {
        ::close(r.fd);
        r.fd = -1;
        errno = EINVAL;
        complain("not a regular file; the run is not recorded");
        return;
    }
    if (r.fd < 0) {
        complain(std::string(std::strerror(errno)) + "; the run is not recorded");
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
