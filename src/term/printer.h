// The printer behind the console's echo: a pipe into the system's print spooler command ("lp"),
// started when the first character is echoed and closed when the echo is switched off.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

namespace hemquiz::term {

class Printer {
  public:
    enum class Status { Ok, NotReady, WriteFault, Failed };

    // Sends bytes to the print job, starting the job first when none is open. A spooler that
    // takes nothing keeps it waiting, but never deaf to the signals that end the program.
    Status print(std::string_view bytes);
    // Ends the print job and waits for the spooler's verdict, serving signals meanwhile; Failed
    // when the spooler refused the job. Stops waiting (Ok) once give_up() says so.
    Status close(const std::function<bool()>& give_up);
    // Ends the print job without waiting for the spooler (at the end of the program).
    void abandon();
    ~Printer();

  private:
    int pipe_fd_ = -1;
    pid_t pid_ = -1;
    Status start();
};

}  // namespace hemquiz::term
