// The console's device in its three pieces, each on descriptors of its own: the terminal input
// and the terminal display over a pseudo-terminal, the stream device over pipes.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console/screen.h"
#include "console/stream_device.h"
#include "console/terminal_display.h"
#include "console/terminal_input.h"
#include "pseudo_terminal.h"
#include "runtime/wait.h"
#include "term/scan_codes.h"

namespace hemquiz {
namespace {

using testing::PseudoTerminal;
using Kind = term::DecodedKey::Kind;
using term::CursorShape;

const term::Charset kUtf8 = term::Charset::named("UTF-8");

// Keys waiting in the keyboard, oldest first.
std::vector<std::string> taken(Keyboard& keyboard) {
    // Taking a key removes it, so a second call returns only the keys that came after the first.
    std::vector<std::string> keys;
    while (keyboard.has_key()) keys.push_back(keyboard.take());
    return keys;
}

// Joins a TerminalInput to the slave side of a pseudo-terminal. What a test types on the master
// side ends up either as keys in keyboard_ or, through the callback set in SetUp, as terminal
// answers in answers_.
class TerminalInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ready());
        pty_.make_raw();
        ASSERT_TRUE(install_signal_handlers());
        input_.on_answer([this](const term::DecodedKey& answer) { answers_.push_back(answer); });
    }
    // Waits until what was typed has been read.
    void read_all() {
        input_.wait(1000);
        ASSERT_TRUE(input_.collect(keyboard_));
    }

    PseudoTerminal pty_;
    // Must stay declared after pty_: members are initialised in the order of their declaration,
    // and this one needs the slave descriptor.
    TerminalInput input_{pty_.slave(), 0x7F, kUtf8};
    Keyboard keyboard_;
    std::vector<term::DecodedKey> answers_;
};

TEST_F(TerminalInputTest, KeysComeDecodedAndTheAnswersAreTakenOutWhereverTheyArrive) {
    input_.await_answers();
    // One run of bytes mixes three keys with two answers: a, a cursor style report holding 2, the
    // Up key, b, and the device attributes. The keys must keep their order although an answer
    // stood between the first two.
    pty_.type("a\x1bP1$r2 q\x1b\\\x1b[Ab\x1b[?62;22c");
    read_all();
    EXPECT_EQ(taken(keyboard_),
              (std::vector<std::string>{"a", term::scan_key(term::scan::kUp), "b"}));
    ASSERT_EQ(answers_.size(), 2u);
    EXPECT_EQ(answers_[0], (term::DecodedKey{Kind::CursorStyle, "2"}));
    EXPECT_EQ(answers_[1].kind, Kind::DeviceAttributes);
    EXPECT_FALSE(input_.awaiting_answers());
}

TEST_F(TerminalInputTest, ALoneEscIsTheEscKeyOnceItsTimerRunsOut) {
    pty_.type("\x1b");
    read_all();
    // An Esc byte could also begin a longer sequence such as ESC [ A, so the first collect must
    // hold it back and give no key.
    EXPECT_TRUE(taken(keyboard_).empty());
    input_.wait(1000);  // no more input: the timer decides
    input_.collect(keyboard_);
    EXPECT_EQ(taken(keyboard_), std::vector<std::string>{"\x1b"});
}

// Typed while the program was stopped, under the shell's modes, which turn Enter into a line
// feed as it is typed.
TEST_F(TerminalInputTest, ALineFeedTypedUnderTheShellsModesIsEnter) {
    // The same bytes are read under both settings: with true the closing line feed becomes a
    // carriage return, with false it stays a line feed. The letters before it are unchanged either
    // way.
    for (const bool translated : {true, false}) {
        SCOPED_TRACE(translated ? "modes with ICRNL" : "modes without");
        pty_.type("Ann\n");
        input_.wait(1000);
        input_.take_typed_under_shell_modes(translated);
        input_.collect(keyboard_);
        EXPECT_EQ(taken(keyboard_),
                  (std::vector<std::string>{"A", "n", "n", translated ? "\r" : "\n"}));
    }
}

TEST_F(TerminalInputTest, TheDiscardThrowsKeysAwayButTakesTheAnswers) {
    input_.await_answers();
    pty_.type("xy\x1bP1$r4 q\x1b\\z");
    input_.wait(1000);
    // Set beforehand so that the check below shows the discard clearing a pending break along with
    // the keys x, y and z.
    keyboard_.break_request = true;
    input_.discard(keyboard_);
    EXPECT_TRUE(taken(keyboard_).empty());
    EXPECT_FALSE(keyboard_.break_request);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0], (term::DecodedKey{Kind::CursorStyle, "4"}));
}

TEST_F(TerminalInputTest, TheTerminalGoneEndsTheInput) {
    // With the master side closed no more input can come, and collect reports this by returning
    // false.
    pty_.close_master();
    input_.wait(1000);
    EXPECT_FALSE(input_.collect(keyboard_));
}

class TerminalDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ready());
        pty_.make_raw();
    }
    PseudoTerminal pty_;
    TerminalDisplay display_{pty_.slave(), kUtf8};
    Screen screen_;
};

TEST_F(TerminalDisplayTest, ShowsTheModelAndBlanksTheLabelRowInPlace) {
    ASSERT_TRUE(display_.large_enough());
    // Row and column count from 1 and go unchanged into the cursor sequence, here ESC [ 3 ; 5 H.
    screen_.locate(3, 5);
    screen_.write_text("hello", false);
    // The last argument asks for the bell: 1 here puts a BEL into the output, while the 0 in the
    // next call, with the same screen, leaves nothing to write.
    display_.show(screen_, false, CursorShape::Underline, 1);
    const std::string drawn = pty_.written();
    EXPECT_NE(drawn.find("\x1b[3;5Hhello"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find('\a'), std::string::npos);
    display_.show(screen_, false, CursorShape::Underline, 0);
    EXPECT_EQ(pty_.written(), "");  // nothing changed
    display_.blank_label_row();
    // The literal is split after each \x1b because a hex escape takes in every hex digit that
    // follows, so the 7 and the 8 would become part of it. The sequence saves the cursor, clears
    // row 25 and restores the cursor.
    EXPECT_EQ(pty_.written(),
              "\x1b"
              "7\x1b[25;1H\x1b[2K\x1b"
              "8");
    display_.leave_below();
    EXPECT_EQ(pty_.written(), "\x1b[25;1H\r\n");
}

TEST_F(TerminalDisplayTest, TwentyFourRowsShowTheWindowWithoutTheLabelRow) {
    pty_.resize(80, 24);
    display_.invalidate();
    ASSERT_TRUE(display_.large_enough());
    display_.show(screen_, false, CursorShape::Underline, 0);
    // Takes the drawing out of the way, so that the next check sees only what blank_label_row
    // writes. With 24 rows it must write nothing, and leave_below then starts from row 24.
    pty_.written();
    display_.blank_label_row();
    EXPECT_EQ(pty_.written(), "");
    display_.leave_below();
    EXPECT_EQ(pty_.written(), "\x1b[24;1H\r\n");
}

TEST_F(TerminalDisplayTest, ATooSmallWindowShowsTheNoticeOncePerSize) {
    pty_.resize(60, 20);
    display_.invalidate();
    EXPECT_FALSE(display_.large_enough());
    display_.show_size_notice();
    EXPECT_NE(pty_.written().find("this one has 60x20"), std::string::npos);
    // The size is still 60x20, so the second call stays silent.
    display_.show_size_notice();
    EXPECT_EQ(pty_.written(), "");
    pty_.resize(80, 25);
    display_.invalidate();  // as a SIGWINCH does
    EXPECT_TRUE(display_.large_enough());
}

TEST(StreamDevice, WritesWhenFlushedAndTellsAReaderGone) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_TRUE(install_signal_handlers());  // SIGPIPE ignored: the write fails with EPIPE
    StreamDevice stream(-1, pipe_fds[1], term::StreamCodec());
    EXPECT_TRUE(stream.write("ab"));
    EXPECT_TRUE(stream.flush());
    char got[4] = {};
    EXPECT_EQ(read(pipe_fds[0], got, sizeof got), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    close(pipe_fds[0]);
    // Writing only gathers the text, so it succeeds even with the read end closed; the flush is
    // what meets the error.
    EXPECT_TRUE(stream.write("c"));
    EXPECT_FALSE(stream.flush());
    close(pipe_fds[1]);
}

TEST(StreamDevice, ReadsKeysAsBytesUntilTheEnd) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    StreamDevice stream(pipe_fds[0], -1, term::StreamCodec());
    // The pipe is empty but its write end is still open, which must read as nothing yet and not as
    // the end.
    EXPECT_EQ(stream.read_byte(false), StreamDevice::kNothingYet);
    ASSERT_EQ(write(pipe_fds[1], "\x03z", 2), 2);
    // Closed before the reads that wait: the two bytes stay readable in the pipe, and the third
    // read then finds the end of input instead of an open, empty pipe.
    close(pipe_fds[1]);
    EXPECT_EQ(stream.read_byte(true), 3);  // a byte 3 is a key like any other here
    EXPECT_EQ(stream.read_byte(true), 'z');
    EXPECT_EQ(stream.read_byte(true), StreamDevice::kEndOfInput);
    close(pipe_fds[0]);
}

}  // namespace
}  // namespace hemquiz
