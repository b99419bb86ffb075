// hemquiz-results: the runs gathered in results.txt, as a summary, as CSV, as JSON or as a page
// for a browser. The files are only read, in pieces, so memory stays the same however many runs
// they hold.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_names.h"
#include "results/block_reader.h"
#include "results/html_page.h"
#include "results/names.h"
#include "results/record_format.h"
#include "results/run_output.h"
#include "results/source.h"
#include "results/split_reading.h"
#include "runtime/build_info.h"
#include "runtime/writer.h"

namespace {

using namespace hemquiz::results;

constexpr std::string_view kProgram = "hemquiz-results";
constexpr int kStatusSkipped = 1;
constexpr int kStatusTrouble = 2;
constexpr std::size_t kOutputPiece = 1 << 16;

constexpr std::string_view kUsage =
    "Usage: hemquiz-results [--csv | --json | --html] [FILE]...\n"
    "Show the runs that hemquiz gathered in the FILEs (results.txt in the current\n"
    "folder if none is given, found as hemquiz finds it; - is standard input): the\n"
    "number of runs, how the left, right and mixed percentages are spread, how often\n"
    "each of the six groups of questions came out L, R, I or inconclusive, and one\n"
    "row per run. A FILE may also be a record that hemquiz --record wrote: its runs\n"
    "then show their date and duration, and the runs that did not finish are listed.\n"
    "The files are only read.\n"
    "\n"
    "  --csv      one CSV row per run (RFC 4180, UTF-8, CR LF), after a header row\n"
    "  --json     one JSON array with an object per run\n"
    "  --html     one page to open in a browser, show and print\n"
    "  -h, --help show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Lines that are not part of a whole run are skipped and named on standard error;\n"
    "so is a file whose lines end with LF alone, which is read all the same.\n"
    "Exit status: 0 if every line was part of a run, 1 if lines were skipped, 2 if a\n"
    "file could not be read or the output not written.\n"
    "The manual page hemquiz-results(1) tells more.\n";

// Output gathered and written in large pieces, through the one writer.
class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    std::string& buffer() { return buffer_; }
    void put(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kOutputPiece) flush();
    }
    // After appending to buffer() directly.
    void maybe_flush() {
        if (buffer_.size() >= kOutputPiece) flush();
    }
    void flush() {
        if (error_ == 0 && !buffer_.empty()) error_ = hemquiz::write_all(fd_, buffer_);
        buffer_.clear();
    }
    bool ok() const { return error_ == 0; }
    int error() const { return error_; }

  private:
    int fd_;
    std::string buffer_;
    int error_ = 0;
};

Output& out() {
    static Output output(STDOUT_FILENO);
    return output;
}
Output& err() {
    static Output output(STDERR_FILENO);
    return output;
}

void complain(std::string_view text) {
    err().put(std::string(kProgram) + ": " + std::string(text) + "\n");
    err().flush();
}

std::string lines_text(const SkippedLines& skipped) {
    if (skipped.first == skipped.last) return "line " + std::to_string(skipped.first);
    return "lines " + std::to_string(skipped.first) + "-" + std::to_string(skipped.last);
}

enum class Form { Summary, Csv, Json, Html };

bool shows_figures_first(Form form) {
    return form == Form::Summary || form == Form::Html;
}

using RunTaker = std::function<void(const RunRecord&)>;
// Gatherers for a file read in stretches, whose runs all come to the same as `take`'s would.
using GathererMaker = std::function<std::unique_ptr<RunGatherer>()>;

// The runs of one file go to `take` (or gatherers); on the first reading, skipped lines are named
// on standard error and a file of LF line ends is noted once.
class FileSink : public SplitSink {
  public:
    FileSink(const std::string& name, bool first_reading, const RunTaker& take,
             const GathererMaker& gatherers)
        : name_(name), first_reading_(first_reading), take_(take), gatherers_(gatherers) {}

    void run_found(const RunRecord& run) override {
        line_feeds_alone_ = line_feeds_alone_ || run.line_feeds_alone;
        take_(run);
    }
    void lines_skipped(const SkippedLines& skipped) override {
        skipped_any_ = true;
        if (!first_reading_) return;
        const std::string why =
            skipped.why == SkippedLines::Why::AfterEndMark      ? "after the end mark (byte 0x1A)"
            : skipped.why == SkippedLines::Why::NotARecordedRun ? "not a run of the record"
                                                                : "not part of a whole run";
        complain(name_ + ": " + lines_text(skipped) + " skipped: " + why);
    }
    std::unique_ptr<RunGatherer> make_gatherer() override { return gatherers_(); }
    void saw_line_feeds_alone() override { line_feeds_alone_ = true; }

    bool skipped_any() const { return skipped_any_; }
    bool line_feeds_alone() const { return line_feeds_alone_; }

  private:
    const std::string& name_;
    bool first_reading_;
    const RunTaker& take_;
    const GathererMaker& gatherers_;
    bool skipped_any_ = false;
    bool line_feeds_alone_ = false;
};

struct Options {
    Form form = Form::Summary;
    std::vector<std::string> files;
};

int output_width() {
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// Reads every file through its reader; false when one could not be read to its end (named on
// standard error). `skipped`: some lines were skipped.
class Reading {
  public:
    explicit Reading(std::vector<std::unique_ptr<Source>>& sources) : sources_(sources) {}

    // `gatherers`, when there are, let a large results.txt be read in stretches side by side.
    bool pass(bool first, const RunTaker& take, bool& skipped,
              const GathererMaker& gatherers = {}) {
        bool ok = true;
        for (const std::unique_ptr<Source>& each : sources_) {
            Source& source = *each;
            FileSink sink(source.shown_name(), first, take, gatherers);
            bool stretched = false;
            bool read = true;
            if (gatherers) read = source.read_in_stretches(sink, stretched);
            if (!stretched && read) {
                read = source.kind() == FileKind::Record
                           ? read_with(RecordReader(sink), source, first)
                           : read_with(BlockReader(sink), source, first);
            }
            if (!read) {
                if (first) complain(source.shown_name() + ": " + source.error());
                ok = false;
            }
            skipped = skipped || sink.skipped_any();
            if (first && sink.line_feeds_alone()) {
                complain(source.shown_name() +
                         ": lines end with LF alone, not with CR LF as hemquiz writes them; read "
                         "all the same");
            }
        }
        return ok;
    }

  private:
    std::vector<std::unique_ptr<Source>>& sources_;

    template <typename Reader>
    static bool read_with(Reader&& reader, Source& source, bool first) {
        const auto feed = [&reader](std::string_view piece) { reader.feed(piece); };
        const bool read = first ? source.read(feed) : source.read_again(feed);
        reader.finish();
        return read;
    }
};

// The name as the summary shows it, appended to `text`; the columns it takes.
std::size_t append_shown(std::string& text, NameShower& shower, const RunRecord& run) {
    if (run.name_utf8) {
        text += shower.show_utf8(run.name);
        return symbol_count(run.name);
    }
    shower.append_shown(text, run.name);
    return run.name.size();
}

// A row of the run table of the summary or the page.
void append_row(std::string& text, Form form, NameShower& shower, const Summary& summary,
                const RunRecord& run) {
    if (form == Form::Html) {
        append_html_row(text, run, summary.dated());
    } else {
        // The name goes straight into the output, the row's columns after it.
        const std::size_t symbols = append_shown(text, shower, run);
        append_summary_columns(text, run, symbols, summary.name_column(), summary.dated());
    }
}

// The figures of a stretch of a file, added to those of all runs in the file's order.
class FigureGatherer : public RunGatherer {
  public:
    explicit FigureGatherer(Summary& whole) : whole_(whole) {}
    void gather(const RunRecord& run) override { part_.add(run); }
    void hand_on() override {
        whole_.merge(part_);
        drop();
    }
    void drop() override { part_ = Summary(); }

  private:
    Summary& whole_;
    Summary part_;
};

// The rows of a stretch of a file, written in the file's order.
class RowGatherer : public RunGatherer {
  public:
    RowGatherer(Form form, const Summary& summary)
        : form_(form), summary_(summary), shower_(nl_langinfo(CODESET)) {
        // Room made here, on the main thread: a thread that reads stretches would otherwise get
        // memory of its own for the rows.
        rows_.reserve(kOutputPiece);
    }
    void gather(const RunRecord& run) override {
        if (run.finished()) append_row(rows_, form_, shower_, summary_, run);
    }
    void hand_on() override {
        out().put(rows_);
        drop();
    }
    void drop() override { rows_.clear(); }

  private:
    Form form_;
    const Summary& summary_;
    NameShower shower_;
    std::string rows_;
};

// The summary and the page: the figures of all runs first, then the runs, read a second time,
// then (a third time) the runs that did not finish.
class FiguresFirst {
  public:
    explicit FiguresFirst(Form form) : form_(form), shower_(nl_langinfo(CODESET)) {}

    void write(Reading& reading, bool& skipped, bool& ok) {
        ok = reading.pass(
                 true, [this](const RunRecord& run) { summary_.add(run); }, skipped,
                 [this] { return std::make_unique<FigureGatherer>(summary_); }) &&
             ok;
        out().put(form_ == Form::Html ? html_head(summary_)
                                      : summary_head(summary_, output_width(), shower_.utf8()));
        bool again = reading.pass(
            false,
            [this](const RunRecord& run) {
                if (run.finished()) row(run);
            },
            skipped, [this] { return std::make_unique<RowGatherer>(form_, summary_); });
        if (form_ == Form::Html) out().put(html_runs_end(summary_));
        if (again && summary_.unfinished() > 0) {
            if (form_ == Form::Summary) out().put(unfinished_head(summary_.name_column()));
            again = reading.pass(
                false,
                [this](const RunRecord& run) {
                    if (!run.finished()) unfinished_row(run);
                },
                skipped);
        }
        if (form_ == Form::Html) out().put(html_end(summary_));
        if (!again) complain("the files could not be read a second time for the table of runs");
        ok = ok && again;
    }

  private:
    Form form_;
    NameShower shower_;
    Summary summary_;
    std::string name_;  // the name of each row in the output's character set, its room reused

    void row(const RunRecord& run) {
        append_row(out().buffer(), form_, shower_, summary_, run);
        out().maybe_flush();
    }

    void unfinished_row(const RunRecord& run) {
        if (form_ == Form::Html) {
            append_html_unfinished_row(out().buffer(), run);
        } else {
            name_.clear();
            const std::size_t symbols = append_shown(name_, shower_, run);
            append_unfinished_row(out().buffer(), run, name_, symbols, summary_.name_column());
        }
        out().maybe_flush();
    }
};

// The CSV and JSON forms: one row per run, in one reading. Before the first row, the CSV header or
// the JSON array's opening.
class RowsInTurn {
  public:
    RowsInTurn(Form form, bool dated) : form_(form), dated_(dated) {}

    void write(Reading& reading, bool& skipped, bool& ok) {
        ok = reading.pass(
                 true,
                 [this](const RunRecord& run) {
                     std::string row;
                     append_row(row, run);
                     put(row, 1);
                 },
                 skipped, [this] { return std::make_unique<Gatherer>(*this); }) &&
             ok;
        if (form_ == Form::Csv && runs_ == 0) out().put(csv_header(dated_));
        if (form_ == Form::Json) out().put(runs_ == 0 ? kJsonEmpty : kJsonClose);
    }

  private:
    Form form_;
    bool dated_;
    std::uint64_t runs_ = 0;

    // A row as it follows another: a JSON row begins with the comma.
    void append_row(std::string& rows, const RunRecord& run) const {
        rows += form_ == Form::Csv ? csv_row(run, dated_) : json_row(run, false, dated_);
    }

    // `count` rows, the first of all made the first.
    void put(std::string& rows, std::uint64_t count) {
        if (count == 0) return;
        if (runs_ == 0) {
            if (form_ == Form::Csv) {
                out().put(csv_header(dated_));
            } else {
                // "[\n" in place of ",\n", as long.
                rows[0] = '[';
            }
        }
        out().put(rows);
        runs_ += count;
    }

    // The rows of a stretch of a file.
    class Gatherer : public RunGatherer {
      public:
        explicit Gatherer(RowsInTurn& rows) : rows_(rows) { gathered_.reserve(kOutputPiece); }
        void gather(const RunRecord& run) override {
            rows_.append_row(gathered_, run);
            ++count_;
        }
        void hand_on() override {
            rows_.put(gathered_, count_);
            drop();
        }
        void drop() override {
            gathered_.clear();
            count_ = 0;
        }

      private:
        RowsInTurn& rows_;
        std::string gathered_;
        std::uint64_t count_ = 0;
    };
};

// The options, or the exit status when the arguments already decide it.
int parse_arguments(int argc, char** argv, Options& options) {
    bool form_given = false;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!only_files && (argument == "--help" || argument == "-h")) {
            out().put(kUsage);
            return 0;
        }
        if (!only_files && argument == "--version") {
            out().put(std::string(kProgram) + " (hemquiz) " + std::string(hemquiz::kVersion) +
                      "\n");
            return 0;
        }
        if (!only_files && (argument == "--csv" || argument == "--json" || argument == "--html")) {
            const Form form = argument == "--csv"    ? Form::Csv
                              : argument == "--json" ? Form::Json
                                                     : Form::Html;
            if (form_given && form != options.form) {
                complain("--csv, --json and --html cannot be used together");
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
        if (argument == "-" && std::count(options.files.begin(), options.files.end(), "-") > 0) {
            complain("standard input can be read only once");
            return kStatusTrouble;
        }
        options.files.emplace_back(argument);
    }
    // The results file of the current folder as hemquiz finds it: under its own name, or the one
    // file whose name differs from it in case only.
    if (options.files.empty())
        options.files.push_back(hemquiz::files::matching_name("results.txt"));
    return -1;
}

int run(int argc, char** argv) {
    Options options;
    if (const int status = parse_arguments(argc, argv, options); status >= 0) return status;

    // Every file is opened first: whether a record is among them decides the columns.
    std::vector<std::unique_ptr<Source>> sources;
    bool ok = true;
    bool dated = false;
    for (const std::string& file : options.files) {
        auto source = std::make_unique<Source>(file, shows_figures_first(options.form));
        if (!source->open()) {
            complain(source->shown_name() + ": " + source->error());
            ok = false;
            continue;
        }
        dated = dated || source->kind() == FileKind::Record;
        sources.push_back(std::move(source));
    }
    if (sources.empty()) return kStatusTrouble;

    Reading reading(sources);
    bool skipped = false;
    switch (options.form) {
        case Form::Summary:
        case Form::Html:
            FiguresFirst(options.form).write(reading, skipped, ok);
            break;
        case Form::Csv:
        case Form::Json:
            RowsInTurn(options.form, dated).write(reading, skipped, ok);
            break;
    }
    if (!ok) return kStatusTrouble;
    return skipped ? kStatusSkipped : 0;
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
