// hemquiz-results: the runs gathered in results.txt, as a summary, as CSV or as JSON. The file is
// only read, in pieces, so memory stays the same however many runs it holds.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "results/block_reader.h"
#include "results/names.h"
#include "results/run_output.h"
#include "runtime/build_info.h"

namespace {

using namespace hemquiz::results;

constexpr std::string_view kProgram = "hemquiz-results";
constexpr int kStatusSkipped = 1;
constexpr int kStatusTrouble = 2;
constexpr std::size_t kReadPiece = 1 << 16;

constexpr std::string_view kUsage =
    "Usage: hemquiz-results [--csv | --json] [FILE]\n"
    "Show the runs that hemquiz gathered in FILE (results.txt in the current folder if none is\n"
    "given): the number of runs, how the left, right and mixed percentages are spread, how often\n"
    "each of the six groups of questions came out L, R, I or inconclusive, and one row per run.\n"
    "The file is only read.\n"
    "\n"
    "  --csv      one CSV row per run (RFC 4180, UTF-8, CR LF), after a header row\n"
    "  --json     one JSON array with an object per run\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Lines that are not part of a whole run are skipped and named on standard error.\n"
    "Exit status: 0 if every line was part of a run, 1 if lines were skipped, 2 if the file\n"
    "could not be read or the output not written.\n"
    "The manual page hemquiz-results(1) tells more.\n";

// The one writer of a descriptor: output is gathered and written in large pieces.
class Writer {
  public:
    explicit Writer(int fd) : fd_(fd) {}
    void put(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kReadPiece) flush();
    }
    void flush() {
        std::string_view rest = buffer_;
        while (!rest.empty() && ok_) {
            const ssize_t written = ::write(fd_, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                ok_ = false;
                error_ = errno;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        buffer_.clear();
    }
    bool ok() const { return ok_; }
    int error() const { return error_; }

  private:
    int fd_;
    std::string buffer_;
    bool ok_ = true;
    int error_ = 0;
};

Writer& out() {
    static Writer writer(STDOUT_FILENO);
    return writer;
}
Writer& err() {
    static Writer writer(STDERR_FILENO);
    return writer;
}

void complain(std::string_view text) {
    err().put(std::string(kProgram) + ": " + std::string(text) + "\n");
    err().flush();
}

std::string lines_text(const SkippedLines& skipped) {
    if (skipped.first == skipped.last) return "line " + std::to_string(skipped.first);
    return "lines " + std::to_string(skipped.first) + "-" + std::to_string(skipped.last);
}

enum class Form { Summary, Csv, Json };

// Runs become output as they are found; skipped lines are named on standard error.
class Formatter : public BlockSink {
  public:
    Formatter(Form form, std::string file_name) : form_(form), file_name_(std::move(file_name)) {}

    void run_found(const RunRecord& run) override {
        switch (form_) {
            case Form::Csv:
                if (runs_ == 0) out().put(csv_header());
                out().put(csv_row(run));
                break;
            case Form::Json:
                out().put(json_row(run, runs_ == 0));
                break;
            case Form::Summary:
                summary_.add(run);
                keep_for_table(run);
                break;
        }
        ++runs_;
    }

    void lines_skipped(const SkippedLines& skipped) override {
        skipped_any_ = true;
        const std::string why = skipped.why == SkippedLines::Why::AfterEndMark
                                    ? "after the end mark (byte 0x1A)"
                                    : "not part of a whole run";
        complain(file_name_ + ": " + lines_text(skipped) + " skipped: " + why);
    }

    bool skipped_any() const { return skipped_any_; }
    bool set_aside_ok() const { return set_aside_ok_; }
    int set_aside_error() const { return set_aside_error_; }

    // After the whole file: what only the whole file can give.
    void finish() {
        switch (form_) {
            case Form::Csv:
                if (runs_ == 0) out().put(csv_header());
                break;
            case Form::Json:
                out().put(runs_ == 0 ? kJsonEmpty : kJsonClose);
                break;
            case Form::Summary:
                write_summary();
                break;
        }
    }

  private:
    Form form_;
    std::string file_name_;
    std::uint64_t runs_ = 0;
    bool skipped_any_ = false;
    Summary summary_;
    // The run table comes after the figures of all runs; until then the runs wait in a temporary
    // file, not in memory.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> set_aside_{nullptr, &std::fclose};
    bool set_aside_ok_ = true;
    int set_aside_error_ = 0;

    void set_aside_failed(int error) {
        set_aside_ok_ = false;
        set_aside_error_ = error;
    }

    // A run set aside: the name's length (two bytes), the name, the percentages, the verdicts.
    void keep_for_table(const RunRecord& run) {
        if (!set_aside_ok_) return;
        if (!set_aside_) set_aside_.reset(std::tmpfile());
        if (!set_aside_) {
            set_aside_failed(errno);
            return;
        }
        std::string record;
        record += static_cast<char>(run.name.size() >> 8);
        record += static_cast<char>(run.name.size() & 0xFF);
        record += run.name;
        for (const int percent : run.percent) record += static_cast<char>(percent);
        for (const Verdict verdict : run.verdicts) record += static_cast<char>(verdict);
        if (std::fwrite(record.data(), 1, record.size(), set_aside_.get()) != record.size()) {
            set_aside_failed(errno);
        }
    }

    bool read_back(RunRecord& run) {
        unsigned char length[2];
        if (std::fread(length, 1, 2, set_aside_.get()) != 2) return false;
        run.name.resize((std::size_t{length[0]} << 8) | length[1]);
        if (std::fread(run.name.data(), 1, run.name.size(), set_aside_.get()) != run.name.size()) {
            return false;
        }
        unsigned char rest[kShareCount + hemquiz::kGroupCount];
        if (std::fread(rest, 1, sizeof rest, set_aside_.get()) != sizeof rest) return false;
        for (int share = 0; share < kShareCount; ++share) run.percent[share] = rest[share];
        for (int group = 0; group < hemquiz::kGroupCount; ++group) {
            run.verdicts[group] = static_cast<Verdict>(rest[kShareCount + group]);
        }
        return true;
    }

    void write_summary() {
        NameShower shower(nl_langinfo(CODESET));
        out().put(summary_head(summary_, output_width(), shower.utf8()));
        if (!set_aside_ || !set_aside_ok_) return;
        std::rewind(set_aside_.get());
        RunRecord run;
        const std::size_t column = summary_.name_column();
        for (std::uint64_t i = 0; i < runs_; ++i) {
            if (!read_back(run)) {
                set_aside_failed(std::ferror(set_aside_.get()) ? errno : EIO);
                return;
            }
            out().put(summary_row(run, shower.show(run.name), run.name.size(), column));
        }
    }

    static int output_width() {
        winsize size{};
        if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
            size.ws_col > 0) {
            return size.ws_col;
        }
        return 80;
    }
};

// How much of the file to read. A run of hemquiz holds an exclusive lock on results.txt while its
// block goes in; a shared lock, taken and let go at once, waits for that block to be whole, and
// reading stops at the size the file then had, so that a block another run adds meanwhile is
// not met half written. The lock is not kept while reading, which would keep such a run waiting.
// Without a lock in time (or on a file system without locks) the whole file is read.
std::optional<off_t> settled_size(int fd) {
    constexpr auto kPatience = std::chrono::seconds(2);
    constexpr auto kPoll = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPoll);
    }
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::flock(fd, LOCK_UN);
    if (!regular) return std::nullopt;
    return status.st_size;
}

struct Options {
    Form form = Form::Summary;
    std::string file = "results.txt";
};

// The options, or the exit status when the arguments already decide it.
int parse_arguments(int argc, char** argv, Options& options) {
    bool file_given = false;
    bool form_given = false;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!only_files && argument == "--help") {
            out().put(kUsage);
            return 0;
        }
        if (!only_files && argument == "--version") {
            out().put(std::string(kProgram) + " (hemquiz) " + std::string(hemquiz::kVersion) +
                      "\n");
            return 0;
        }
        if (!only_files && (argument == "--csv" || argument == "--json")) {
            const Form form = argument == "--csv" ? Form::Csv : Form::Json;
            if (form_given && form != options.form) {
                complain("--csv and --json cannot be used together");
                return kStatusTrouble;
            }
            options.form = form;
            form_given = true;
            continue;
        }
        if (!only_files && argument == "--") {
            only_files = true;
            continue;
        }
        if (!only_files && argument.size() > 1 && argument.front() == '-') {
            complain("unknown option '" + std::string(argument) +
                     "'\nTry 'hemquiz-results --help' for more information.");
            return kStatusTrouble;
        }
        if (file_given) {
            complain(
                "only one file can be read\nTry 'hemquiz-results --help' for more information.");
            return kStatusTrouble;
        }
        options.file = std::string(argument);
        file_given = true;
    }
    return -1;
}

int run(int argc, char** argv) {
    Options options;
    if (const int status = parse_arguments(argc, argv, options); status >= 0) return status;

    const int fd = ::open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(options.file + ": " + std::strerror(errno));
        return kStatusTrouble;
    }
    Formatter formatter(options.form, options.file);
    BlockReader reader(formatter);
    std::vector<char> piece(kReadPiece);
    const std::optional<off_t> size = settled_size(fd);
    off_t left = size.value_or(0);
    for (;;) {
        std::size_t wanted = piece.size();
        if (size) {
            if (left == 0) break;
            wanted = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(wanted)));
        }
        const ssize_t got = ::read(fd, piece.data(), wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            complain(options.file + ": " + std::strerror(errno));
            ::close(fd);
            return kStatusTrouble;
        }
        if (got == 0) break;
        left -= got;
        reader.feed(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    reader.finish();
    formatter.finish();
    if (!formatter.set_aside_ok()) {
        complain(std::string("the table of runs could not be kept aside: ") + std::strerror(errno));
        return kStatusTrouble;
    }
    return formatter.skipped_any() ? kStatusSkipped : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    int status = run(argc, argv);
    out().flush();
    if (!out().ok() && status != kStatusTrouble) {
        complain(std::string("standard output: ") + std::strerror(out().error()));
        status = kStatusTrouble;
    }
    return status;
}
