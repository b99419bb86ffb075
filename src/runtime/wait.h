// The one wait of the program and the signals it serves.
//
// Signal handlers only note the signal (one flag per action) and write a byte to a self-pipe.
// Every wait of the program sleeps in wait_for(), in poll() on what it needs plus that pipe; the
// pipe is drained whenever it is readable, so the flags alone say what is noted. Noted signals are
// handed to the one signal server (the console's device installs it), which acts on them by
// kSignalRules.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace hemquiz {

// What a noted signal makes the program do.
enum class SignalAction {
    Break,       // the break request (while paused: the end of the pause)
    Suspend,     // give the terminal back, stop as the job-control convention asks
    Resume,      // take the terminal back and redraw
    Resize,      // read the size again and redraw
    Terminate,   // end as the signal would end us, files closed and terminal restored first
    ChildEnded,  // nothing but a wake-up: a waited-for child (the print spooler) may have ended
    Ignore,      // not noted at all: a write past the file-size limit or to a closed pipe fails
    Fault,       // a low-level fault: its crash handler reports it at once (runtime/termination.h)
};
inline constexpr std::size_t kNotedActions = 6;  // Break to ChildEnded

struct SignalRule {
    int signal_number;
    SignalAction action;
};

// The one table of what each signal does: every signal that stops or ends a process by default
// has its rule, so that no way of ending leaves the terminal as the program set it.
inline constexpr SignalRule kSignalRules[] = {
    {SIGINT, SignalAction::Break},
    {SIGTSTP, SignalAction::Suspend},
    {SIGCONT, SignalAction::Resume},
    {SIGWINCH, SignalAction::Resize},
    {SIGCHLD, SignalAction::ChildEnded},
    {SIGPIPE, SignalAction::Ignore},
    {SIGXFSZ, SignalAction::Ignore},
    // Asked to end: as the signal would end us, files closed and the terminal handed back first.
    {SIGTERM, SignalAction::Terminate},
    {SIGHUP, SignalAction::Terminate},
    {SIGQUIT, SignalAction::Terminate},
    {SIGXCPU, SignalAction::Terminate},
    {SIGUSR1, SignalAction::Terminate},
    {SIGUSR2, SignalAction::Terminate},
    {SIGALRM, SignalAction::Terminate},
    {SIGVTALRM, SignalAction::Terminate},
    {SIGPROF, SignalAction::Terminate},
#ifdef SIGPOLL
    {SIGPOLL, SignalAction::Terminate},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, SignalAction::Terminate},
#endif
#ifdef SIGPWR
    {SIGPWR, SignalAction::Terminate},
#endif
    // The faults: the program cannot go on, so nothing is closed; the terminal is handed back.
    {SIGSEGV, SignalAction::Fault},
    {SIGBUS, SignalAction::Fault},
    {SIGFPE, SignalAction::Fault},
    {SIGABRT, SignalAction::Fault},
    {SIGILL, SignalAction::Fault},
    {SIGTRAP, SignalAction::Fault},
    {SIGSYS, SignalAction::Fault},
};

// The signals noted since they were last taken: for each action, the number of the first signal
// noted for it, or 0.
struct NotedSignals {
    std::array<int, kNotedActions> by_action{};
    int of(SignalAction action) const { return by_action[static_cast<std::size_t>(action)]; }
    bool has(SignalAction action) const { return of(action) != 0; }
    bool any() const;
};

// Installs the handlers of kSignalRules. False when the self-pipe cannot be made.
bool install_signal_handlers();
bool signals_pending();
// Stops the process by SIGTSTP's default action, so that the shell sees the job stopped and a
// pipeline stops together; returns once continued, with the handler back in place.
void stop_by_job_control();

// Acts on noted signals. While it runs, and while any write waits, only Terminate is served, so
// that a redraw is never started inside a redraw; the rest stays noted for the next wait.
using SignalServer = std::function<void(const NotedSignals&)>;
void set_signal_server(SignalServer server);

enum class Serve {
    All,      // every noted signal
    Endings,  // only those that end the program
    None,     // nothing: the program is ending already
};
enum class Woke { Ready, Signal, Timeout };

// Sleeps until fd is ready for events (POLLIN or POLLOUT; fd -1: only signals and the clock), a
// noted signal was served, or timeout_ms passed (-1: no limit). Noted signals are served before
// the descriptor is looked at, and before sleeping.
Woke wait_for(int fd, short events, int timeout_ms, Serve serve = Serve::All);
// The same for two descriptors: Ready when either is (the printer's pipe and the terminal's keys).
Woke wait_for_either(int fd, short events, int other_fd, short other_events, int timeout_ms,
                     Serve serve = Serve::All);
// Sleeps until fd is ready or the clock (monotonic_ms) reaches deadline_ms (-1: never), serving
// noted signals meanwhile without waking for them: Ready or Timeout. The one "sleep until then".
Woke wait_until(int fd, short events, int64_t deadline_ms, Serve serve = Serve::All);
// Serves what is noted without sleeping; true when anything was served.
bool serve_noted_signals(Serve serve = Serve::All);

int64_t monotonic_ms();

// Each of the descriptors 0, 1 and 2 that is closed is opened on /dev/null, so that no descriptor
// the program opens later is taken for standard input or output. Call before anything else
// opens a descriptor.
void open_missing_standard_descriptors();

}  // namespace hemquiz
