// A pseudo-terminal for the tests of what reads and writes a terminal: the program's side is the
// slave, the test's the master, which records what was written and types what the keys send.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace hemquiz::testing {

class PseudoTerminal {
  public:
    explicit PseudoTerminal(int columns = 80, int rows = 25) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        resize(columns, rows);
    }
    void resize(int columns, int rows) {
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &size);
    }
    // The modes the program sets: bytes as typed, output as written.
    void make_raw() {
        struct termios modes {};
        tcgetattr(slave_, &modes);
        cfmakeraw(&modes);
        tcsetattr(slave_, TCSANOW, &modes);
    }
    // Bytes as the keys send them, into what the program reads.
    void type(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    // The terminal window closed: the program's reads and writes fail from now on.
    void close_master() {
        ::close(master_);
        master_ = -1;
    }
    ~PseudoTerminal() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    bool ready() const { return slave_ >= 0; }
    int slave() const { return slave_; }

    // What the program wrote to the terminal so far.
    std::string written() {
        std::string bytes;
        char buffer[256];
        struct pollfd look {
            master_, POLLIN, 0
        };
        while (::poll(&look, 1, 0) > 0 && (look.revents & POLLIN) != 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }
    bool echoes() const {
        struct termios modes {};
        tcgetattr(slave_, &modes);
        return (modes.c_lflag & ECHO) != 0;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace hemquiz::testing
