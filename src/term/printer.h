// The printer behind the console's echo: a pipe into the system's print spooler command ("lp"),
// started when the first character is echoed and closed when the echo is switched off.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace hemquiz::term {

class Printer {
  public:
    enum class Status { Ok, NotReady, WriteFault, Failed };

    // Sends bytes to the print job, starting the job first when none is open.
    Status print(std::string_view bytes);
    // Ends the print job; Failed when the spooler refused it.
    Status close();
    ~Printer();

  private:
    int pipe_fd_ = -1;
    pid_t pid_ = -1;
    Status start();
};

}  // namespace hemquiz::term
