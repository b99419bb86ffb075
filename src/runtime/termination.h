// How the program ends: the normal end, a fatal error, a break, a terminating signal and a crash.
// Every way of ending runs the closing actions (files) and then the restoring actions (terminal).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hemquiz {

using EndAction = std::function<void()>;

// The module field of the report: seven letters and one blank.
inline constexpr std::string_view kModuleField = "HEMQUIZ ";

void set_line(int line_number);
int current_line();

[[noreturn]] void fatal_error(int code);
[[noreturn]] void end_program();
[[noreturn]] void break_end();
// A terminating signal (SIGTERM, SIGHUP, SIGQUIT) noted by the main loop: the files are closed and
// the terminal restored, then the signal ends the process as it would have without us.
[[noreturn]] void signal_end(int signal_number);

// In the middle of a long statement (reading qfile.txt): the noted signals are served, and a
// break asked for meanwhile ends the program by the break termination at once.
void serve_signals_mid_statement();

void register_closing_action(EndAction action);
void register_restoring_action(EndAction action);

// Plain output: straight to standard output, outside the console's grid.
void write_plain(std::string_view text);

// "<message> in line <n> of module HEMQUIZ  at address XXXX:XXXX", without the line ends.
std::string fatal_report_line(int code, int line_number);
// The location of a statement: four upper-case hex digits, a colon, four more.
std::string location_text(int line_number);

// What the runtime needs from the layers above it. The console installs these at start-up;
// tests install their own (an exit that throws, a write that records).
struct TerminationHooks {
    std::function<void(std::string_view)> write;  // plain output; default: standard output
    std::function<void()> before_plain_output;    // bring the terminal up to date first
    // The break and a fatal error end an entry as Enter would: what was typed is shown first.
    std::function<void()> show_unfinished_entry;
    std::function<bool()> key_prompt_wanted;  // standard input and output both the terminal
    std::function<void()> discard_typed_keys;
    std::function<void()> wait_any_key;        // the short moment, discard, one key
    std::function<bool()> take_break_request;  // a break asked for (by SIGINT) and not yet acted on
    std::function<void(int status)> exit;      // default: std::exit
};
void set_termination_hooks(TerminationHooks hooks);
// Back to a fresh state: empty action lists, default hooks, line 0 (for tests).
void reset_termination();

// Crash handling. The restorer must be async-signal-safe: it runs inside a signal handler.
using EmergencyRestore = void (*)();
void set_emergency_restore(EmergencyRestore restore);
void install_crash_handlers();
// The low-level fault form: a line end, "run-time error R6xxx", a line end, "- <description>",
// a line end (CR LF each).
std::string fault_report(int signal_number, bool stack_overflow);
// Where the stack of the main thread begins, for telling a stack overflow from another fault.
void note_stack_base(const void* address);

// Before the program's first step: "Out of memory" or "Error during run-time initialization",
// between line ends, no location, no key prompt, exit status 0.
enum class StartupFailure { OutOfMemory, Initialization };
[[noreturn]] void startup_failure(StartupFailure kind);

}  // namespace hemquiz
