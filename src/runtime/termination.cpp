#include "runtime/termination.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/platform.h"
#include "runtime/wait.h"
#include "runtime/writer.h"

namespace hemquiz {
namespace {

// A closing action may itself fail (a file that cannot be written out); the nested fatal error then
// reports and runs the closing steps again. The failed file was released first, so each round has
// less to do; the bound only guards against an action that keeps failing.
constexpr int kMaxNestedEndings = 8;

// Where the statements' locations begin; a statement's offset is its line number.
constexpr unsigned kLocationSegment = 0x0F2A;

// Once the program ends by a signal, no write waits longer than this for its reader in all.
constexpr int kSignalEndingWriteLimitMs = 1000;

void default_write(std::string_view text) {
    write_all(STDOUT_FILENO, text);  // the terminal or pipe may be gone: nothing more to show
}

struct TerminationState {
    std::vector<EndAction> closing;
    std::vector<EndAction> restoring;
    size_t next_closing = 0;
    size_t next_restoring = 0;
    EndingServices* services = nullptr;
    EndingOutput output;
    Ending ending;
    int line = 0;
    int depth = 0;
    bool ending_by_signal = false;
};

TerminationState& state() {
    static TerminationState s;
    return s;
}

void plain(std::string_view text) {
    auto& s = state();
    if (s.output.write) {
        s.output.write(text);
    } else {
        default_write(text);
    }
}

bool key_prompt_wanted() {
    auto& s = state();
    return s.services != nullptr && s.services->key_prompt_wanted();
}

void run_closing_actions() {
    auto& s = state();
    while (s.next_closing < s.closing.size()) {
        // Copied: a nested ending may run the list again while this action is on the stack.
        EndAction action = s.closing[s.next_closing];
        action();
        ++s.next_closing;
    }
}

void run_restoring_actions() {
    auto& s = state();
    while (s.next_restoring < s.restoring.size()) {
        EndAction action = s.restoring[s.next_restoring++];
        action();
    }
}

void key_prompt() {
    auto& s = state();
    plain("\r\n");
    plain("Hit any key to return to system");
    if (s.services != nullptr) s.services->wait_any_key();
    plain("\r\n");
}

[[noreturn]] void leave(int status) {
    auto& s = state();
    if (s.output.exit) s.output.exit(status);
    std::exit(status);
}

// The signal ends the process as it would have without us (tests: their own exit).
[[noreturn]] void end_by_signal(int signal_number) {
    if (state().output.exit) leave(128 + signal_number);
    ::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    _exit(128 + signal_number);
}

[[noreturn]] void closing_steps(bool with_prompt, int status) {
    auto& s = state();
    if (++s.depth <= kMaxNestedEndings) {
        run_closing_actions();
        if (with_prompt && key_prompt_wanted()) key_prompt();
    }
    run_restoring_actions();
    leave(status);
}

void before_plain_output() {
    auto& s = state();
    if (s.services != nullptr) s.services->before_plain_output();
}

void show_unfinished_entry() {
    auto& s = state();
    if (s.services != nullptr) s.services->show_unfinished_entry();
}

// The first way of ending that begins is the one recorded: a fatal error in a closing action
// does not make a completed run's ending another.
void begin_ending(EndingKind kind, int number) {
    auto& s = state();
    if (s.ending.kind == EndingKind::Running) s.ending = Ending{kind, number};
}

// Everything a crash handler writes is made before any crash can happen.
struct FaultText {
    int signal_number;
    bool overflow;
    char text[96];
    size_t size;
};
struct FaultKind {
    int signal_number;
    bool overflow;
    const char* number;
    const char* description;
};
constexpr FaultKind kFaultKinds[] = {
    {SIGSEGV, true, "R6000", "- stack overflow"},
    {SIGSEGV, false, "R6021", "- invalid memory access"},
    {SIGBUS, true, "R6000", "- stack overflow"},
    {SIGBUS, false, "R6022", "- bus error"},
    {SIGFPE, false, "R6023", "- floating-point fault"},
    {SIGABRT, false, "R6024", "- abnormal program termination"},
    {SIGILL, false, "R6025", "- illegal instruction"},
    {SIGTRAP, false, "R6026", "- breakpoint trap"},
    {SIGSYS, false, "R6027", "- bad system call"},
};
FaultText g_fault_texts[std::size(kFaultKinds)];
EmergencyRestore g_emergency_restore = nullptr;
const char* g_stack_base = nullptr;
size_t g_stack_limit = 8u << 20;

bool looks_like_stack_overflow(const void* fault_address) {
    if (g_stack_base == nullptr || fault_address == nullptr) return false;
    const char* a = static_cast<const char*>(fault_address);
    const size_t slack = 1u << 20;
    return a <= g_stack_base && static_cast<size_t>(g_stack_base - a) <= g_stack_limit + slack;
}

void crash_handler(int signal_number, siginfo_t* info, void*) {
    if (g_emergency_restore != nullptr) g_emergency_restore();
    bool overflow = platform::may_be_stack_overflow(signal_number) && info != nullptr &&
                    looks_like_stack_overflow(info->si_addr);
    for (const FaultText& t : g_fault_texts) {
        if (t.signal_number == signal_number && t.overflow == overflow) {
            write_all_from_handler(STDOUT_FILENO, std::string_view(t.text, t.size));
            break;
        }
    }
    _exit(255);
}

}  // namespace

void set_line(int line_number) {
    state().line = line_number;
}
int current_line() {
    return state().line;
}

std::string location_text(int line_number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X:%04X", kLocationSegment,
                  static_cast<unsigned>(line_number) & 0xFFFFu);
    return buf;
}

std::string fatal_report_line(int code, int line_number) {
    std::string out(error_message(code));
    out += " in line ";
    out += std::to_string(line_number);
    out += " of module ";
    out += kModuleField;
    out += " at address ";
    out += location_text(line_number);
    return out;
}

void fatal_error(int code) {
    begin_ending(EndingKind::FatalError, code);
    show_unfinished_entry();
    before_plain_output();
    plain("\r\n" + fatal_report_line(code, current_line()) + "\r\n");
    closing_steps(true, 0);
}

void end_program() {
    begin_ending(EndingKind::Completed, 0);
    before_plain_output();
    closing_steps(false, 0);
}

void break_end() {
    auto& s = state();
    begin_ending(EndingKind::Break, 0);
    if (s.services != nullptr) s.services->discard_typed_keys();
    show_unfinished_entry();
    before_plain_output();
    plain("*Break*");
    closing_steps(true, 0);
}

void signal_end(int signal_number) {
    auto& s = state();
    // A second signal while the first one's ending runs cuts that ending short.
    if (std::exchange(s.ending_by_signal, true)) {
        if (g_emergency_restore != nullptr) g_emergency_restore();
        end_by_signal(signal_number);
    }
    begin_ending(EndingKind::Signal, signal_number);
    limit_write_waits(kSignalEndingWriteLimitMs);
    before_plain_output();
    ++s.depth;
    run_closing_actions();
    run_restoring_actions();
    end_by_signal(signal_number);
}

void serve_signals_mid_statement() {
    serve_noted_signals();
    auto& s = state();
    if (s.services != nullptr && s.services->take_break_request()) break_end();
}

void register_closing_action(EndAction action) {
    state().closing.push_back(std::move(action));
}
void register_restoring_action(EndAction action) {
    state().restoring.push_back(std::move(action));
}

void write_plain(std::string_view text) {
    plain(text);
}

void set_ending_services(EndingServices* services) {
    state().services = services;
}

void set_ending_output(EndingOutput output) {
    state().output = std::move(output);
}

Ending current_ending() {
    return state().ending;
}

void reset_termination() {
    auto& s = state();
    s = TerminationState{};
}

void set_emergency_restore(EmergencyRestore restore) {
    g_emergency_restore = restore;
}

void note_stack_base(const void* address) {
    g_stack_base = static_cast<const char*>(address);
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        g_stack_limit = limit.rlim_cur;
    }
}

std::string fault_report(int signal_number, bool stack_overflow) {
    for (const FaultKind& k : kFaultKinds) {
        if (k.signal_number == signal_number && k.overflow == stack_overflow) {
            return std::string("\r\nrun-time error ") + k.number + "\r\n" + k.description + "\r\n";
        }
    }
    return "\r\nrun-time error R6099\r\n- unexpected fault\r\n";
}

void install_crash_handlers() {
    size_t i = 0;
    for (const FaultKind& k : kFaultKinds) {
        FaultText& t = g_fault_texts[i++];
        std::string text = fault_report(k.signal_number, k.overflow);
        t.signal_number = k.signal_number;
        t.overflow = k.overflow;
        t.size = std::min(text.size(), sizeof t.text);
        std::memcpy(t.text, text.data(), t.size);
    }
    // A stack overflow leaves no stack to run the handler on.
    static char alternate_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alternate_stack;
    ss.ss_size = sizeof alternate_stack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (const SignalRule& rule : kSignalRules) {
        if (rule.action == SignalAction::Fault) sigaction(rule.signal_number, &sa, nullptr);
    }
}

void startup_failure(StartupFailure kind) {
    plain("\r\n");
    plain(kind == StartupFailure::OutOfMemory ? "Out of memory"
                                              : "Error during run-time initialization");
    plain("\r\n");
    leave(0);
}

}  // namespace hemquiz
