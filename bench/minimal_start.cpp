// The yardstick for time to the first screen: a C++ program that clears the terminal and writes
// one line.
#include <unistd.h>

int main() {
    const char screen[] = "\x1b[H\x1b[2J\x1b[5;23HHEMIVANT";
    return write(STDOUT_FILENO, screen, sizeof screen - 1) < 0 ? 1 : 0;
}
