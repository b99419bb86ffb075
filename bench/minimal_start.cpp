// The yardstick for time to the first screen: a C++ program that clears the terminal and writes
// the title screen's three lines, the least a program can do to draw it.
#include <unistd.h>

int main() {
    const char screen[] =
        "\x1b[H\x1b[2J\x1b[5;23HHEMIVANT\x1b[6;33HBY TARNOVELL\x1b[23;27Hpress any key to continue";
    return write(STDOUT_FILENO, screen, sizeof screen - 1) < 0 ? 1 : 0;
}
