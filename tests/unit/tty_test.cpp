// The terminal modes as a real terminal (a pseudo-terminal) receives them: switched on at the
// start, off again at the end, the last first, with the cursor style handed back.
#include "term/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pseudo_terminal.h"

namespace hemquiz::term {
namespace {

using testing::PseudoTerminal;

bool keeps_signal_keys(int fd) {
    struct termios modes {};
    tcgetattr(fd, &modes);
    return (modes.c_lflag & ISIG) != 0;
}

constexpr std::string_view kModesOn = "\x1b[?25l\x1b[?1h\x1b=\x1b[?1036s\x1b[?1036h";
constexpr std::string_view kKittyPush = "\x1b[>1u";
constexpr std::string_view kKittyPop = "\x1b[<u";

TEST(TerminalModes, EachModeSwitchedOnIsSwitchedOffAgainTheLastFirst) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    Tty tty;
    ASSERT_TRUE(tty.open(pty.slave(), pty.slave()));
    ASSERT_TRUE(tty.switch_modes_on(Tty::When::Start));
    EXPECT_FALSE(pty.echoes());
    EXPECT_FALSE(keeps_signal_keys(pty.slave()));
    EXPECT_EQ(pty.written(), kModesOn);
    tty.answered_on();  // the terminal answered the keyboard protocol's question
    EXPECT_EQ(pty.written(), kKittyPush);

    Tty::keep_cursor_style("2");  // the terminal reported a steady block
    tty.switch_modes_off();
    EXPECT_TRUE(pty.echoes());
    EXPECT_EQ(pty.written(), std::string(kKittyPop) + "\x1b[?1036r\x1b[?1l\x1b>\x1b[2 q\x1b[?25h");
    tty.switch_modes_off();  // idempotent
    EXPECT_EQ(pty.written(), "");

    // A resume switches them all on again, the answered mode with them.
    ASSERT_TRUE(tty.switch_modes_on(Tty::When::Resume));
    EXPECT_EQ(pty.written(), std::string(kModesOn) + std::string(kKittyPush));
    Tty::keep_cursor_style("1");  // kitty's answer for its user's own cursor: its default
    tty.switch_modes_off();
    EXPECT_EQ(pty.written(), std::string(kKittyPop) + "\x1b[?1036r\x1b[?1l\x1b>\x1b[0 q\x1b[?25h");
}

// konsole takes the kitty protocol's pop for "restore cursor": a terminal that never said it has
// the protocol gets neither its push nor its pop, at the start, a resume or the end.
TEST(TerminalModes, TheKeyboardProtocolOnlyForATerminalThatAnswered) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    Tty tty;
    ASSERT_TRUE(tty.open(pty.slave(), pty.slave()));
    ASSERT_TRUE(tty.switch_modes_on(Tty::When::Start));
    tty.switch_modes_off();
    ASSERT_TRUE(tty.switch_modes_on(Tty::When::Resume));
    tty.switch_modes_off();
    const std::string written = pty.written();
    EXPECT_EQ(written.find(kKittyPush), std::string::npos) << written;
    EXPECT_EQ(written.find(kKittyPop), std::string::npos) << written;
}

// Keys from elsewhere (a pipe): the terminal that shows the grid keeps its signal keys, so that
// Ctrl+C typed there is still the break.
TEST(TerminalModes, AnOutputOnlyTerminalKeepsItsSignalKeys) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    Tty tty;
    ASSERT_TRUE(tty.open(-1, pty.slave()));
    ASSERT_TRUE(tty.switch_modes_on(Tty::When::Start));
    EXPECT_FALSE(pty.echoes());
    EXPECT_TRUE(keeps_signal_keys(pty.slave()));
    tty.switch_modes_off();
    pty.written();
}

}  // namespace
}  // namespace hemquiz::term
