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

// What an ending needs from the console above the runtime: the console implements it and hands
// it over at start-up. Without one, an ending has no terminal to care for.
class EndingServices {
  public:
    virtual ~EndingServices() = default;
    // Before plain output: the terminal shows the model, its cursor where the model's stands.
    virtual void before_plain_output() = 0;
    // The break and a fatal error end an entry as Enter would: what was typed is shown first.
    virtual void show_unfinished_entry() = 0;
    // Standard input and output both the terminal.
    virtual bool key_prompt_wanted() = 0;
    virtual void discard_typed_keys() = 0;
    // The key prompt's wait: the short moment, the discard, one key.
    virtual void wait_any_key() = 0;
    // A break asked for (by SIGINT) and not yet acted on; taken.
    virtual bool take_break_request() = 0;
};
void set_ending_services(EndingServices* services);

// Where plain output goes and how the process ends: standard output and std::exit, unless tests
// record the one and throw from the other.
struct EndingOutput {
    std::function<void(std::string_view)> write;
    std::function<void(int status)> exit;
};
void set_ending_output(EndingOutput output);
// Back to a fresh state: empty action lists, no services, the default output, line 0 (tests).
void reset_termination();

// How the program is ending, for the closing actions that keep a record of it.
enum class EndingKind { Running, Completed, Break, FatalError, Signal };
struct Ending {
    EndingKind kind = EndingKind::Running;
    int number = 0;  // the error code of a fatal error, the signal of a signal's ending
};
Ending current_ending();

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
