// Shared helpers for the unit tests: an ending of the program becomes an exception that the test
// catches, and plain output is recorded.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "runtime/termination.h"

namespace hemquiz::testing {

// Thrown where the program would end; status is the exit status it would have had.
struct ProgramEnded {
    int status;
};

// Installs hooks that record plain output into *plain_output and throw ProgramEnded at the end.
// The action lists and the current line are reset.
inline void capture_endings(std::string* plain_output) {
    reset_termination();
    EndingOutput output;
    output.write = [plain_output](std::string_view text) {
        if (plain_output != nullptr) plain_output->append(text);
    };
    output.exit = [](int status) { throw ProgramEnded{status}; };
    set_ending_output(std::move(output));
}

// The bytes of a file, or none when it cannot be read.
// In a child process: becomes a user whose processes are at their limit, so that no thread can be
// started (root first becomes nobody: root's processes have no limit). 0, or what failed.
inline int become_a_user_without_threads() {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 3;
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_NPROC, &none) == 0 ? 0 : 4;
}

// Runs `body` in a child process, which ends with the status `body` returns (2 when it throws) and
// never returns into the test program; the child's wait status, or -1 when it could not be made.
inline int status_of_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        int result = 2;
        try {
            result = body();
        } catch (...) {
        }
        ::_exit(result);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

inline std::optional<std::string> file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// This machine's host name, as a lock file names its holder's.
inline std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

// Key texts from pieces: a scan key ("\0" and a code) stays one key; any other piece is typed
// character by character.
inline std::vector<std::string> keys(std::initializer_list<std::string> pieces) {
    std::vector<std::string> result;
    for (const std::string& piece : pieces) {
        if (piece.size() == 2 && piece[0] == '\0') {
            result.push_back(piece);
        } else {
            for (const char character : piece) result.emplace_back(1, character);
        }
    }
    return result;
}

// A console with no terminal behind it: the grid is kept, nothing is shown, no key ever comes.
// For stages that only need the break check and the screen model.
class InertDevice : public ConsoleDevice {
  public:
    bool grid_output() const override { return true; }
    void present(const Screen&, bool, CursorShape, int) override {}
    void write_stream(std::string_view) override {}
    void flush_stream() override {}
    bool stream_input() const override { return false; }
    void collect_keys(Keyboard&) override {}
    void wait_for_activity() override {}
    int read_stream_byte(bool) override { return kEndOfInput; }
    void service_signals() override {}
    bool key_prompt_wanted() const override { return false; }
    void prepare_plain_output(const Screen&) override {}
    void wait_any_key(Keyboard&) override {}
    void blank_label_row() override {}
    void restore() override {}
    void print_echo(std::string_view) override {}
    void close_printer() override {}
};

// Starts the console on an inert device (kept for the whole test binary, since the console may
// still point at it after the test).
inline void start_inert_console() {
    static InertDevice device;
    start_console_with(&device);
}

}  // namespace hemquiz::testing
