// The real terminal: raw mode, the size, reading and writing bytes, waiting without spinning, and
// the signals that concern a terminal program. Signal handlers only note the signal and write a
// byte to a self-pipe; the waiting loop wakes and the console acts on what was noted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace hemquiz::term {

// Signals noted since the last take_noted_signals().
struct NotedSignals {
    bool interrupt = false;  // SIGINT
    bool suspend = false;    // SIGTSTP
    bool resume = false;     // SIGCONT
    bool resize = false;     // SIGWINCH
    int terminate = 0;       // SIGTERM, SIGHUP or SIGQUIT (the first noted), 0 when none
    bool any() const { return interrupt || suspend || resume || resize || terminate != 0; }
};

// Installs the handlers (and ignores SIGPIPE, so that a closed output is an error, not an end).
// Returns false when the self-pipe cannot be made.
bool install_signal_handlers();
NotedSignals take_noted_signals();
// Cheap check, for loops that only need to know whether to look closer.
bool signals_pending();

int64_t monotonic_ms();

class Tty {
  public:
    // input_fd: the terminal the keys come from (or -1); output_fd: where the grid goes (or -1).
    // The terminal modes are saved from whichever of the two is a terminal.
    bool open(int input_fd, int output_fd);
    bool enter_raw_mode();
    // Leaves raw mode and gives the cursor back (visible, the user's shape). Idempotent.
    void restore();
    // The same from a crash handler: async-signal-safe calls only.
    static void emergency_restore();

    bool size(int& columns, int& rows) const;
    unsigned char erase_char() const { return erase_char_; }
    // Writes everything; after a hang-up, errors are no errors.
    void write_all(std::string_view bytes);
    void set_hung_up() { hung_up_ = true; }
    bool hung_up() const { return hung_up_; }

    enum class Wake { Input, Signal, Timeout };
    // Sleeps until input is readable, a signal was noted, or timeout_ms passed (-1: no limit).
    Wake wait(int timeout_ms) const;
    // The same for another descriptor (standard input in the stream form).
    static Wake wait_on(int fd, int timeout_ms);
    // Reads what is there without waiting; 0 when nothing, -1 at end or error.
    ssize_t read_available(char* buffer, size_t size);
    // Reads when the bytes are known to be there (after a wake for input); same results.
    ssize_t read_now(char* buffer, size_t size);

  private:
    int input_fd_ = -1;
    int output_fd_ = -1;
    int mode_fd_ = -1;
    unsigned char erase_char_ = 0x7F;
    bool hung_up_ = false;
};

}  // namespace hemquiz::term
