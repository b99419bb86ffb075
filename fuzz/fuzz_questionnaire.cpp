// The whole questionnaire, in process: run_questionnaire() on a test console device that takes
// its keys from the input, with a fuzzed qfile.txt (and results.txt) in a scratch folder, and
// signals raised at fuzzed moments. The signals go through the real handlers, the self-pipe and
// the one wait; the endings through the real termination; the files through the real file
// service; the stream form's bytes through the real writer.
//
// The endings: the program ends by exit() (end_program, break_end, fatal_error, signal_end). The
// termination's exit hook is the seam: here it throws Ended, which unwinds to the fuzz loop after
// the closing and restoring actions have run, just where the process would have ended. Every
// run starts afresh: the termination, the console, the file service and the run's tables are
// reset, and the noted signals left by the last run are served to nobody.
//
// Input layout, read from the front: a setup byte (bit 0: the screen on a terminal, else the
// stream form; bit 1: the keys from a stream, else from the terminal through the key decoder;
// bits 2-3: results.txt absent, holding one block, or fuzzed bytes; bits 4-5: qfile.txt the
// shipped one, the shipped one with a fuzzed piece put in, fuzzed bytes, or absent); the fuzzed
// file bytes, qfile.txt's before results.txt's, each as a length in two bytes (low byte first)
// and that many bytes, a piece put in the shipped file after its place (two bytes) and the
// number of bytes it replaces (one); then events, one byte each with what follows it: key bytes, a
// whole token ("a" and Enter, a name, Y), a signal (SIGINT, SIGTSTP, SIGCONT, SIGWINCH, SIGTERM,
// SIGHUP, SIGQUIT), the pause combination, or time passing for the key decoder. Each time the
// program waits for input, the next event comes; when none is left, keys from a stream end, and a
// terminal gets SIGTERM.
//
// Checked: no crash (the sanitizers), an end within a bounded number of device calls, results.txt
// as it was or with exactly one more block that the block reader takes whole, every picture the
// renderer sends taken by an 80 by 25 terminal emulator and equal to the model, no descriptor
// left open by a run.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/results.h"
#include "app/stages.h"
#include "app/tables.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/terminal_display.h"
#include "files/file_service.h"
#include "results/block_reader.h"
#include "runtime/termination.h"
#include "runtime/wait.h"
#include "runtime/writer.h"
#include "screen_emulator.h"
#include "term/cp437.h"
#include "term/key_decoder.h"
#include "term/renderer.h"

namespace {

using namespace hemquiz;
using hemquiz::fuzzing::ScreenEmulator;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_questionnaire: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

// Thrown by the exit hook where the process would have ended.
struct Ended {
    int status;
};

// More device calls than any run needs: a run that makes them has stopped ending.
constexpr long kMaxDeviceCalls = 200000;

constexpr int kSignals[] = {SIGINT, SIGTSTP, SIGCONT, SIGWINCH, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::string_view kPauseKey = "\x1b[23;5~";  // Ctrl+F11
// Pieces a run needs often: the fuzzer finds its way through the questionnaire with them.
constexpr std::string_view kTokens[] = {"a\r",   "b\r",   "c\r", "y",    "n",    " ",
                                        "Ann\r", "Lee\r", "\r",  "\x1b", "\x03", "d\r"};

std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const char* path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int open_descriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// The fuzzer's bytes, read from the front.
class Input {
  public:
    Input(const uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    std::size_t remaining() const { return size_ - at_; }
    // 0 once the bytes are used up.
    uint8_t byte() { return at_ < size_ ? bytes_[at_++] : 0; }
    // A number from 0 to 65535 in two bytes, low byte first.
    std::size_t number() {
        const std::size_t low = byte();
        return low | (std::size_t{byte()} << 8);
    }
    std::string bytes(std::size_t count) {
        count = std::min(count, remaining());
        std::string taken(reinterpret_cast<const char*>(bytes_) + at_, count);
        at_ += count;
        return taken;
    }
    // A length of up to 65535 in two bytes, then that many bytes.
    std::string counted_bytes() { return bytes(number()); }

  private:
    const uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The events of one run, taken as the program waits for input.
class Events {
  public:
    explicit Events(Input& data) : data_(data) {}

    enum class Kind { Keys, Signal, Time, None };
    struct Event {
        Kind kind = Kind::None;
        std::string keys;
        int signal_number = 0;
        int milliseconds = 0;
    };

    Event next(bool stream_keys) {
        if (data_.remaining() == 0) return {};
        const uint8_t op = data_.byte();
        const unsigned arg = op >> 3;
        Event event;
        switch (op & 7) {
            case 4:
                event.kind = Kind::Signal;
                event.signal_number = kSignals[arg % std::size(kSignals)];
                return event;
            case 5:
                event.kind = Kind::Keys;
                if (!stream_keys) event.keys = kPauseKey;
                return event;
            case 6:
                event.kind = Kind::Time;
                event.milliseconds = static_cast<int>(arg) * 5;
                return event;
            case 7:
                event.kind = Kind::Keys;
                event.keys = kTokens[arg % std::size(kTokens)];
                return event;
            default:
                event.kind = Kind::Keys;
                event.keys = data_.bytes(arg + 1);
                return event;
        }
    }

  private:
    Input& data_;
};

// The console's device for a run: keys from the events, the picture checked by an emulator.
class FuzzDevice : public ConsoleDevice {
  public:
    FuzzDevice(Events& events, bool grid, bool stream_keys, int null_fd)
        : events_(events), grid_(grid), stream_keys_(stream_keys), null_fd_(null_fd) {}

    bool grid_output() const override { return grid_; }
    void present(const Screen& screen, bool cursor_visible, CursorShape shape, int bells) override {
        count_call();
        const term::Frame frame = frame_of(screen, cursor_visible, shape, bells);
        check(frame.cursor_row >= 1 && frame.cursor_row <= Screen::kHeight &&
                  frame.cursor_column >= 1 && frame.cursor_column <= Screen::kWidth,
              "the cursor off the 80 by 25 screen");
        const std::string bytes = renderer_.update(frame);
        if (!terminal_.feed(bytes)) fail(("the terminal refused: " + terminal_.fault()).c_str());
        write_all(null_fd_, bytes);
        expect_terminal_shows(screen);
    }
    void write_stream(std::string_view bytes) override {
        count_call();
        write_all(null_fd_, bytes);
    }
    void flush_stream() override { count_call(); }

    bool stream_input() const override { return stream_keys_; }
    void collect_keys(Keyboard& keyboard) override {
        count_call();
        while (decoder_.has_key()) keyboard.accept(decoder_.take());
    }
    void wait_for_activity() override {
        count_call();
        take_events_until_activity();
    }
    int read_stream_byte(bool wait) override {
        count_call();
        for (;;) {
            if (!stream_bytes_.empty()) {
                const auto byte = static_cast<unsigned char>(stream_bytes_.front());
                stream_bytes_.erase(0, 1);
                return byte;
            }
            if (!wait) return kNothingYet;
            if (exhausted_) return kEndOfInput;
            if (take_event() && wait_for(-1, 0, 0) == Woke::Signal) return kInterrupted;
        }
    }

    void service_signals() override {
        count_call();
        serve_noted_signals();
    }
    bool key_prompt_wanted() const override { return grid_ && !stream_keys_; }
    void prepare_plain_output(const Screen& screen) override {
        if (grid_) present(screen, false, CursorShape::Underline, 0);
    }
    void wait_any_key(Keyboard& keyboard) override {
        count_call();
        keyboard.discard_all();
        while (!exhausted_ && !keyboard.has_key()) {
            take_event();
            wait_for(-1, 0, 0, Serve::Endings);
            collect_keys(keyboard);
        }
    }
    void blank_label_row() override { count_call(); }
    void restore() override { count_call(); }
    void print_echo(std::string_view bytes) override { write_all(null_fd_, bytes); }
    void close_printer() override {}
    // The counted moments pass on the events' clock: they are the time the questionnaire leaves
    // for keys typed ahead, and only a signal that ends the program is acted on in them.
    void sleep_unchecked(int milliseconds) override {
        count_call();
        if (!exhausted_) take_event();  // typed or raised meanwhile
        now_ms_ += milliseconds;
        wait_for(-1, 0, 0, Serve::Endings);
    }

    // What each noted signal does; a suspend has nothing to give back here but the picture.
    void serve(const NotedSignals& noted) {
        if (noted.has(SignalAction::Break)) {
            console_keyboard().accept(term::DecodedKey{term::DecodedKey::Kind::Break, {}});
        }
        if (const int terminate = noted.of(SignalAction::Terminate)) signal_end(terminate);
        if (noted.has(SignalAction::Suspend) || noted.has(SignalAction::Resume) ||
            noted.has(SignalAction::Resize)) {
            renderer_.invalidate();
        }
    }

  private:
    Events& events_;
    bool grid_;
    bool stream_keys_;
    int null_fd_;
    term::KeyDecoder decoder_;
    int64_t now_ms_ = 0;  // the key decoder's clock: only the events move it
    std::string stream_bytes_;
    bool exhausted_ = false;
    long calls_ = 0;
    term::Renderer renderer_;
    ScreenEmulator terminal_;

    void count_call() {
        if (++calls_ > kMaxDeviceCalls) fail("the run does not end");
    }

    // One event; false when none is left. At the end a terminal's keys give way to SIGTERM.
    bool take_event() {
        const Events::Event event = events_.next(stream_keys_);
        switch (event.kind) {
            case Events::Kind::None:
                exhausted_ = true;
                if (!stream_keys_) ::raise(SIGTERM);
                return !stream_keys_;
            case Events::Kind::Keys:
                if (stream_keys_) {
                    stream_bytes_ += event.keys;
                } else {
                    decoder_.feed(event.keys, now_ms_);
                }
                return true;
            case Events::Kind::Signal:
                ::raise(event.signal_number);
                return true;
            case Events::Kind::Time:
                now_ms_ += event.milliseconds;
                decoder_.tick(now_ms_);
                return true;
        }
        return false;
    }

    void take_events_until_activity() {
        do {
            take_event();
        } while (!decoder_.has_key() && !signals_pending() && !exhausted_ && !decoder_.deadline());
        if (const std::optional<int64_t> due = decoder_.deadline(); due && !decoder_.has_key()) {
            // Nothing more came before the Esc timer ran out.
            now_ms_ = std::max(now_ms_, *due);
            decoder_.tick(now_ms_);
        }
        wait_for(-1, 0, 0);  // the one wait serves what was raised
    }

    void expect_terminal_shows(const Screen& screen) const {
        for (int row = 1; row <= Screen::kHeight; ++row) {
            for (int column = 1; column <= Screen::kWidth; ++column) {
                const unsigned char code = screen.cell(row, column);
                if (terminal_.at(row, column) != term::cp437_utf8(code == 0 ? ' ' : code)) {
                    fail("the terminal shows another cell than the model");
                }
            }
        }
    }
};

// Counts the blocks and skipped stretches in bytes appended to results.txt.
class BlockCount : public results::BlockSink {
  public:
    int runs = 0;
    int skipped = 0;
    void run_found(const results::RunRecord&) override { ++runs; }
    void lines_skipped(const results::SkippedLines&) override { ++skipped; }
};

void expect_results_file(const std::string& before, const std::string& after) {
    if (after == before) return;
    check(after.size() > before.size() && after.compare(0, before.size(), before) == 0,
          "results.txt changed other than by an appended block");
    BlockCount count;
    results::BlockReader reader(count);
    reader.feed(std::string_view(after).substr(before.size()));
    reader.finish();
    check(count.runs == 1 && count.skipped == 0, "the appended lines are not one whole block");
}

// A block as an earlier run wrote it: the head of the report, then a verdict per group.
std::string earlier_block() {
    PersonName name;
    name.full = "Ann Lee";
    const Percentages percentages = percentages_of(Tally{});
    std::string block;
    for (const std::string& line : report_head(name, percentages)) block += line + "\r\n";
    for (const CategoryGroup& group : CategoryTable)
        block += std::string(group.l_sentence) + "\r\n";
    return block;
}

// The scratch folder: the run's files live there, and each run is made in it, so that the fuzzer's
// own paths (its corpus, relative or not) keep their meaning in between.
struct Scratch {
    std::string folder;
    std::string shipped_questions;
    std::string one_block;
    int null_fd = -1;
    int caller_folder = -1;
};

// Never destroyed: the removal of the folder at exit still reads it.
const Scratch& scratch() {
    static const Scratch* const s = [] {
        auto* made_ptr = new Scratch;
        Scratch& made = *made_ptr;
        made.shipped_questions = read_whole(HEMQUIZ_SHIPPED_QFILE);
        check(!made.shipped_questions.empty(), "the shipped qfile.txt cannot be read");
        made.one_block = earlier_block();
        const char* tmpdir = std::getenv("TMPDIR");
        made.folder =
            std::string(tmpdir != nullptr ? tmpdir : "/tmp") + "/fuzz_questionnaire.XXXXXX";
        check(::mkdtemp(made.folder.data()) != nullptr, "no scratch folder");
        made.caller_folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        made.null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        check(made.caller_folder >= 0 && made.null_fd >= 0 && install_signal_handlers(),
              "no folder, no /dev/null or no signals");
        std::atexit([] {
            const Scratch& done = scratch();
            for (const char* name : {"/qfile.txt", "/results.txt"}) {
                ::unlink((done.folder + name).c_str());
            }
            ::rmdir(done.folder.c_str());
        });
        return made_ptr;
    }();
    return *s;
}

// Run from the scratch folder, back to the caller's afterwards.
class InScratchFolder {
  public:
    InScratchFolder() { check(::chdir(scratch().folder.c_str()) == 0, "cannot enter the scratch"); }
    ~InScratchFolder() {
        check(::fchdir(scratch().caller_folder) == 0, "cannot leave the scratch");
    }
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;
};

std::string question_file(Input& data, unsigned choice) {
    const std::string& shipped = scratch().shipped_questions;
    if (choice != 1) return choice == 0 ? shipped : data.counted_bytes();
    const std::size_t at = std::min(data.number(), shipped.size());
    const std::size_t cut = data.byte();
    return shipped.substr(0, at) + data.counted_bytes() +
           shipped.substr(std::min(shipped.size(), at + cut));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    const Scratch& files = scratch();
    const InScratchFolder in_scratch;
    Input data(bytes, size);
    const uint8_t setup = data.byte();
    const bool grid = (setup & 1) != 0;
    const bool stream_keys = (setup & 2) != 0;

    ::unlink("qfile.txt");
    ::unlink("results.txt");
    const unsigned questions = (setup >> 4) & 3;
    if (questions != 3) write_whole("qfile.txt", question_file(data, questions));
    switch ((setup >> 2) & 3) {
        case 1:
            write_whole("results.txt", files.one_block);
            break;
        case 2:
            write_whole("results.txt", data.counted_bytes());
            break;
        default:
            break;
    }
    const std::string results_before = read_whole("results.txt");
    const int descriptors_before = open_descriptors();

    // What the last run left noted is nobody's now.
    set_signal_server({});
    serve_noted_signals();

    Events events(data);
    FuzzDevice device(events, grid, stream_keys, files.null_fd);
    reset_termination();
    tables() = RunTables{};
    EndingOutput output;
    output.write = [&files](std::string_view text) { write_all(files.null_fd, text); };
    output.exit = [](int status) { throw Ended{status}; };
    set_ending_output(std::move(output));
    start_console_with(&device);
    set_signal_server([&device](const NotedSignals& noted) { device.serve(noted); });
    start_file_service();

    bool ended = false;
    try {
        run_questionnaire();
    } catch (const Ended&) {
        ended = true;
    }
    check(ended, "the questionnaire returned instead of ending");
    set_signal_server({});
    expect_results_file(results_before, read_whole("results.txt"));
    check(open_descriptors() == descriptors_before, "a descriptor left open");
    return 0;
}
