// The printer behind the console's echo: a pipe into the system's print spooler command ("lp"),
// started when the first character is echoed and closed when the echo is switched off.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "runtime/writer.h"

namespace hemquiz::term {

class Printer {
  public:
    // Interrupted: the wait said to stop (a break), and what was left of the text is dropped.
    enum class Status { Ok, NotReady, WriteFault, Failed, Interrupted };

    // How long a spooler may take nothing, and how long its verdict is waited for.
    static constexpr int kStallLimitMs = 3000;
    explicit Printer(int stall_limit_ms = kStallLimitMs) : stall_limit_ms_(stall_limit_ms) {}

    // Every wait of the printer goes through wait(fd, deadline_ms): the pipe to become writable
    // (fd -1: only the spooler's end, which a SIGCHLD tells), while the caller reads the keys and
    // serves the signals; false stops the wait.
    //
    // Sends bytes to the print job, starting the job first when none is open. A spooler that
    // takes none of them within the stall limit is a write fault.
    Status print(std::string_view bytes, const WriteWait& wait);
    // Ends the print job and waits for the spooler's verdict: Failed when it refused the job.
    // A verdict that does not come within the stall limit, or a wait that stops, is not waited for
    // any longer (Ok): the spooler finishes on its own.
    Status close(const WriteWait& wait);
    // Ends the print job without waiting for the spooler (at the end of the program).
    void abandon();
    ~Printer();

  private:
    int stall_limit_ms_;
    int pipe_fd_ = -1;
    pid_t pid_ = -1;
    Status start();
};

}  // namespace hemquiz::term
