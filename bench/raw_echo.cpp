// The yardstick for key-to-screen latency: the least a raw-mode program can do with a key is read
// it and write it back.
#include <termios.h>
#include <unistd.h>

int main() {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    const char ready[] = "READY";
    if (write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) return 1;
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != 'q') {
        if (write(STDOUT_FILENO, &c, 1) < 0) break;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return 0;
}
