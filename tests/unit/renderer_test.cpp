#include "term/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "term/cp437.h"
#include "term/tty.h"

namespace hemquiz::term {
namespace {

constexpr int kColumns = kGridColumns;
constexpr int kRows = kGridRows;

// Decodes one UTF-8 character at text[pos], advancing pos; returns 0xFFFD on a bad sequence.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    int continuation = 0;
    char32_t value = lead;
    if (lead >= 0xF0) {
        continuation = 3;
        value = lead & 0x07;
    } else if (lead >= 0xE0) {
        continuation = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xC0) {
        continuation = 1;
        value = lead & 0x1F;
    } else if (lead >= 0x80) {
        return 0xFFFD;
    }
    for (int i = 0; i < continuation; ++i) {
        if (pos >= text.size()) return 0xFFFD;
        const auto next = static_cast<unsigned char>(text[pos++]);
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        value = (value << 6) | (next & 0x3F);
    }
    return value;
}

char32_t symbol_of(unsigned char code) {
    const std::string_view bytes = cp437_utf8(code == 0 ? ' ' : code);
    std::size_t pos = 0;
    return decode_utf8(bytes, pos);
}

// A tiny terminal that understands exactly what the renderer may send and fails the test on
// anything else: a stray control byte, an unknown sequence, text written while a wrap is
// pending (terminals differ there, so the renderer must position after column 80), or the cursor
// placed below its last row. It has 25 rows or fewer; a row it lacks keeps its X forever.
class TestTerminal {
  public:
    explicit TestTerminal(int rows = kRows) : rows_(rows) {
        cells_.fill(U'X');  // whatever stood there before the program
    }

    // The window resized: the rows kept keep what they show.
    void set_rows(int rows) { rows_ = rows; }
    int rows() const { return rows_; }

    void feed(std::string_view bytes) {
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[pos]);
            if (byte == 0x1b) {
                pos = sequence(bytes, pos + 1);
            } else if (byte == 0x07) {
                ++bells;
                ++pos;
            } else if (byte < 0x20 || byte == 0x7f) {
                ADD_FAILURE() << "control byte " << int(byte) << " at " << pos;
                ++pos;
            } else {
                print(decode_utf8(bytes, pos));
            }
        }
    }

    char32_t at(int row, int column) const { return cells_[(row - 1) * kColumns + column - 1]; }
    std::u32string row_text(int row) const {
        return std::u32string(&cells_[(row - 1) * kColumns], kColumns);
    }

    int row = 1, column = 1;
    bool wrap_pending = false;
    bool cursor_visible = true;
    int cursor_style = 0;  // the DECSCUSR parameter
    int bells = 0;

  private:
    int rows_;
    std::array<char32_t, kColumns * kRows> cells_{};

    void print(char32_t symbol) {
        if (symbol == 0xFFFD || symbol < 0x20 || (symbol >= 0x7f && symbol < 0xa0)) {
            ADD_FAILURE() << "control or broken character U+" << std::hex << int(symbol);
        }
        if (wrap_pending) ADD_FAILURE() << "text after column 80 without positioning";
        cells_[(row - 1) * kColumns + column - 1] = symbol;
        if (column == kColumns) {
            wrap_pending = true;
        } else {
            ++column;
        }
    }

    // Parses CSI [?] params [SP] final, starting after the ESC; returns the position after it.
    std::size_t sequence(std::string_view bytes, std::size_t pos) {
        if (pos >= bytes.size() || bytes[pos] != '[') {
            ADD_FAILURE() << "ESC not followed by [";
            return pos;
        }
        ++pos;
        const bool private_mode = pos < bytes.size() && bytes[pos] == '?';
        if (private_mode) ++pos;
        std::vector<int> params{0};
        bool any_digit = false;
        while (pos < bytes.size() &&
               (std::isdigit(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == ';')) {
            if (bytes[pos] == ';') {
                params.push_back(0);
            } else {
                params.back() = params.back() * 10 + (bytes[pos] - '0');
                any_digit = true;
            }
            ++pos;
        }
        const bool space = pos < bytes.size() && bytes[pos] == ' ';
        if (space) ++pos;
        if (pos >= bytes.size()) {
            ADD_FAILURE() << "sequence cut off";
            return pos;
        }
        act(bytes[pos], private_mode, space, params, any_digit);
        return pos + 1;
    }

    void act(char final, bool private_mode, bool space, const std::vector<int>& params,
             bool any_digit) {
        if (!private_mode && !space && final == 'H' && params.size() <= 2) {
            const int to_row = params[0] == 0 ? 1 : params[0];
            const int to_column = params.size() < 2 || params[1] == 0 ? 1 : params[1];
            if (to_row > rows_ || to_column > kColumns) {
                ADD_FAILURE() << "CUP off the terminal: " << to_row << ";" << to_column;
            }
            row = std::min(to_row, rows_);
            column = std::min(to_column, kColumns);
            wrap_pending = false;
        } else if (!private_mode && !space && final == 'J' && params == std::vector<int>{2}) {
            std::fill_n(cells_.begin(), rows_ * kColumns, U' ');
        } else if (!private_mode && !space && final == 'm' && params == std::vector<int>{0}) {
            // attributes reset: the grid has no colours of its own
        } else if (private_mode && !space && params == std::vector<int>{25} &&
                   (final == 'h' || final == 'l')) {
            cursor_visible = final == 'h';
        } else if (!private_mode && space && final == 'q' && any_digit && params.size() == 1) {
            cursor_style = params[0];
        } else {
            ADD_FAILURE() << "unexpected sequence ending in '" << final << "'";
        }
    }
};

Frame frame_of(Screen& screen, bool visible = false, CursorShape shape = CursorShape::Underline,
               int shown_rows = kRows) {
    Frame frame;
    frame.shown_rows = shown_rows;
    frame.cells = &screen.cells();
    frame.cursor_row = screen.row();
    frame.cursor_column = screen.visible_column();
    frame.cursor_visible = visible;
    frame.cursor_shape = shape;
    frame.bells = screen.take_bells();
    return frame;
}

// The rows that the frame shows are on the terminal; the rows it lacks hold what they held.
void expect_shows(const TestTerminal& terminal, const Frame& frame) {
    for (int row = 1; row <= frame.shown_rows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const unsigned char code = (*frame.cells)[(row - 1) * kColumns + column - 1];
            ASSERT_EQ(terminal.at(row, column), symbol_of(code))
                << "row " << row << ", column " << column << ", code " << int(code);
        }
    }
    EXPECT_FALSE(terminal.wrap_pending);
    if (frame.cursor_row > frame.shown_rows) {
        // On a row the terminal lacks: hidden, on its last row.
        EXPECT_EQ(terminal.row, frame.shown_rows);
        EXPECT_FALSE(terminal.cursor_visible);
        return;
    }
    EXPECT_EQ(terminal.row, frame.cursor_row);
    EXPECT_EQ(terminal.column, frame.cursor_column);
    EXPECT_EQ(terminal.cursor_visible, frame.cursor_visible);
    if (frame.cursor_visible) {
        EXPECT_EQ(terminal.cursor_style, frame.cursor_shape == CursorShape::HalfBlock ? 2 : 4);
    }
}

class RendererTest : public ::testing::Test {
  protected:
    Screen screen;
    Renderer renderer;
    TestTerminal terminal;

    // The window resized to rows.
    void resize(int rows) { terminal.set_rows(rows); }

    // Shows the model on the test terminal; returns what was sent.
    std::string present(bool visible = false, CursorShape shape = CursorShape::Underline) {
        const Frame frame = frame_of(screen, visible, shape, terminal.rows());
        std::string sent = renderer.update(frame);
        terminal.feed(sent);
        expect_shows(terminal, frame);
        return sent;
    }
};

// One random edit of the model, through its public operations.
void random_edit(Screen& screen, std::mt19937& random) {
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2: {
            std::string text(static_cast<std::size_t>(pick(0, 120)), ' ');
            for (char& ch : text) ch = static_cast<char>(pick(0, 255));
            screen.write_text(text, pick(0, 1) == 1);
            break;
        }
        case 3: {
            std::string text(static_cast<std::size_t>(pick(1, 30)), ' ');
            for (char& ch : text) ch = static_cast<char>(pick('A', 'z'));
            screen.write_text(text, false);
            break;
        }
        case 4:
            screen.locate(pick(1, screen.labels_on() ? 24 : 25), pick(1, 80));
            break;
        case 5:
            screen.write_shown(static_cast<unsigned char>(pick(0, 255)));
            break;
        case 6:
            screen.cursor_back();
            break;
        case 7:
            screen.set_labels(!screen.labels_on());
            break;
        case 8:
            if (pick(0, 5) == 0) screen.clear();
            break;
        default:
            screen.line_end();
            break;
    }
}

struct TerminalRows {
    const char* name;
    int (*rows_at)(int step);  // the terminal's rows at each step
};

constexpr TerminalRows kTerminalRows[] = {
    {"25 rows", [](int) { return 25; }},
    {"24 rows", [](int) { return 24; }},
    {"resized between 24 and 25 rows", [](int step) { return step / 37 % 2 == 0 ? 25 : 24; }},
};

TEST(Renderer, RandomEditsKeepTheTerminalShowingTheModel) {
    for (const TerminalRows& size : kTerminalRows) {
        SCOPED_TRACE(size.name);
        Screen screen;
        Renderer renderer;
        TestTerminal terminal(size.rows_at(0));
        std::mt19937 random(20240517);
        int bells_sent = 0;
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            random_edit(screen, random);
            terminal.set_rows(size.rows_at(step));
            if (random() % 50 == 0) {
                renderer.invalidate();
                terminal = TestTerminal(terminal.rows());  // others wrote over it
                bells_sent = 0;
            }
            const bool visible = random() % 3 == 0;
            const CursorShape shape =
                random() % 2 == 0 ? CursorShape::Underline : CursorShape::HalfBlock;
            const Frame frame = frame_of(screen, visible, shape, terminal.rows());
            bells_sent += frame.bells;
            terminal.feed(renderer.update(frame));
            expect_shows(terminal, frame);
            EXPECT_EQ(terminal.bells, bells_sent);
            EXPECT_EQ(renderer.update(frame_of(screen, visible, shape, terminal.rows())), "");
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST_F(RendererTest, FirstUpdateClearsAndDrawsOnlyWhatIsNotBlank) {
    screen.locate(3, 5);
    screen.write_text("hi", false);
    const std::string sent = present();
    EXPECT_EQ(sent.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << sent;
    EXPECT_EQ(sent.find(' '), std::string::npos) << "blanks are not drawn";
}

TEST_F(RendererTest, UnchangedFrameSendsNothing) {
    screen.write_text("some text", true);
    present(true, CursorShape::HalfBlock);
    EXPECT_EQ(present(true, CursorShape::HalfBlock), "");
}

TEST_F(RendererTest, ChangedCellsAreSentInRuns) {
    present();
    screen.locate(10, 40);
    screen.write_text("Q", false);
    EXPECT_LE(present().size(), 12u);

    screen.locate(3, 5);
    screen.write_text("hello", false);
    EXPECT_EQ(present(), "\x1b[3;5Hhello");
}

TEST_F(RendererTest, ZeroAndBlankLookTheSame) {
    present();
    screen.write_shown(0);
    // Only the cursor moves: over the blank, which is cheaper than a jump.
    EXPECT_EQ(present(), " ");
}

TEST_F(RendererTest, PositionsAfterTheLastColumn) {
    present();
    screen.locate(3, 78);
    screen.write_text("abcdef", false);  // wraps from row 3 into row 4
    present();
    screen.locate(25, 80);
    screen.write_text("z", false);  // pending wrap on the label row: nothing scrolls
    present();
    EXPECT_EQ(terminal.at(25, 80), U'z');
}

TEST_F(RendererTest, CellCodesNeverBecomeControlBytes) {
    present();
    screen.locate(2, 1);
    screen.write_text("\x1b[2J", false);
    screen.locate(5, 1);
    for (unsigned char code : {7, 27, 155, 10, 127, 255}) screen.write_shown(code);
    const std::string sent = present();
    EXPECT_EQ(terminal.row_text(2).substr(0, 4), U"←[2J");
    EXPECT_EQ(sent.find('\a'), std::string::npos);
    EXPECT_EQ(terminal.bells, 0);
}

TEST_F(RendererTest, BellsAreSentOncePerBell) {
    present();
    screen.write_text("\a\a", false);
    EXPECT_EQ(present(), "\a\a");
    EXPECT_EQ(terminal.bells, 2);
}

TEST_F(RendererTest, InvalidateLeadsToAFullRedraw) {
    screen.write_text("first line", true);
    screen.write_text("second line", false);
    present(true, CursorShape::HalfBlock);

    renderer.invalidate();
    terminal = TestTerminal();
    const std::string sent = present(true, CursorShape::HalfBlock);
    EXPECT_EQ(sent.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << sent;
}

// A terminal of 24 rows shows the window; the label row (row 25) stays in the model.
TEST_F(RendererTest, ATerminalOf24RowsGetsNothingBelowRow24) {
    resize(24);
    present();
    screen.set_labels(true);
    screen.locate(24, 75);
    screen.write_text("bottom", false);  // up to column 80 of row 24: a pending wrap
    screen.locate(24, 1);
    screen.write_text("last", false);
    const std::string sent = present(true);
    EXPECT_EQ(terminal.row_text(24).substr(0, 4), U"last");
    EXPECT_EQ(terminal.row_text(25), std::u32string(kColumns, U'X')) << "the label row drawn";
    EXPECT_EQ(sent.find("\x1b[25;"), std::string::npos) << sent;
}

TEST_F(RendererTest, ACursorOnTheMissingRowIsHiddenOnTheLastOne) {
    resize(24);
    present();
    screen.locate(25, 10);
    screen.write_text("label row", false);
    const std::string sent = present(true);
    EXPECT_EQ(sent.find("label row"), std::string::npos) << sent;
    EXPECT_FALSE(terminal.cursor_visible);
    EXPECT_EQ(terminal.row, 24);
    screen.locate(13, 5);
    present(true);  // checks the cursor shown at 13, 5
}

TEST_F(RendererTest, RowsThatComeOrGoLeadToAFullRedraw) {
    screen.set_labels(true);
    screen.locate(3, 1);
    screen.write_text("kept", false);
    present();
    for (int rows : {24, 25, 24}) {
        SCOPED_TRACE(rows);
        resize(rows);
        const std::string sent = present();
        EXPECT_EQ(sent.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << sent;
        EXPECT_EQ(present(), "");
    }
    // Back at 25 rows the labels were drawn: the loop's present checked row 25 as well.
}

struct CursorStep {
    bool visible;
    CursorShape shape;
    const char* expected;  // the cursor bytes of the update (the cursor does not move)
};

constexpr CursorStep kCursorSteps[] = {
    {false, CursorShape::HalfBlock, ""},
    {true, CursorShape::HalfBlock, "\x1b[?25h\x1b[2 q"},
    {true, CursorShape::HalfBlock, ""},
    {true, CursorShape::Underline, "\x1b[4 q"},
    {false, CursorShape::HalfBlock, "\x1b[?25l"},
    {true, CursorShape::Underline, "\x1b[?25h"},
};

TEST_F(RendererTest, CursorVisibilityAndShapeAreSentOnlyWhenTheyChange) {
    present(false, CursorShape::Underline);
    for (const CursorStep& step : kCursorSteps) {
        SCOPED_TRACE(step.expected);
        EXPECT_EQ(present(step.visible, step.shape), step.expected);
    }
}

// Every mode the program switches on is switched off again: the terminal shows the cursor in
// its own default shape afterwards, as it did before the program.
}  // namespace
}  // namespace hemquiz::term
