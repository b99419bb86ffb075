#include "console/line_input.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "term/key_decoder.h"
#include "term/scan_codes.h"
#include "test_support.h"

namespace hemquiz {
namespace {

using term::scan_key;
using testing::capture_endings;
using testing::ProgramEnded;

const std::string kHome = scan_key(term::scan::kHome);
const std::string kUp = scan_key(term::scan::kUp);
const std::string kLeft = scan_key(term::scan::kLeft);
const std::string kEnd = scan_key(term::scan::kEnd);
const std::string kIns = scan_key(term::scan::kInsert);
const std::string kDel = scan_key(term::scan::kDelete);

using testing::keys;

// Raised when the program waits for a key the script does not have.
struct ScriptEnded {};

enum class Typing {
    OneByOne,   // each key arrives while the program waits for it
    TypedAhead  // every key is waiting before the first is taken
};

// Feeds scripted key texts through the keyboard, or their bytes as a standard input stream.
class ScriptedDevice : public testing::InertDevice {
  public:
    ScriptedDevice(std::vector<std::string> keys, Typing typing, bool streams)
        : keys_(std::move(keys)), typing_(typing), streams_(streams) {
        for (const std::string& key : keys_) stream_bytes_ += key;
    }

    int bells() const { return bells_; }
    const std::string& stream_output() const { return stream_output_; }

    bool grid_output() const override { return !streams_; }
    void present(const Screen&, bool, CursorShape, int bells) override { bells_ += bells; }
    void write_stream(std::string_view bytes) override { stream_output_ += bytes; }

    bool stream_input() const override { return streams_; }
    void collect_keys(Keyboard& keyboard) override {
        if (typing_ == Typing::TypedAhead) {
            while (next_key_ < keys_.size()) feed_next(keyboard);
        } else if (std::exchange(woke_, false)) {
            feed_next(keyboard);
        }
    }
    // One key comes with each wait.
    void wait_for_activity() override {
        if (next_key_ == keys_.size()) throw ScriptEnded{};
        woke_ = true;
    }
    int read_stream_byte(bool) override {
        if (next_byte_ == stream_bytes_.size()) return kEndOfInput;
        return static_cast<unsigned char>(stream_bytes_[next_byte_++]);
    }

  private:
    std::vector<std::string> keys_;
    Typing typing_;
    bool streams_;
    std::size_t next_key_ = 0;
    bool woke_ = false;
    std::string stream_bytes_;
    std::size_t next_byte_ = 0;
    int bells_ = 0;
    std::string stream_output_;

    void feed_next(Keyboard& keyboard) {
        keyboard.accept({term::DecodedKey::Kind::Key, keys_[next_key_++]});
    }
};

std::string padded(std::string text) {
    text.resize(Screen::kWidth, ' ');
    return text;
}

const std::string kBlankRow = padded("");
const std::string kFirstName = "Type your 1st name";  // with "? ": 20 columns
const std::string kLastName = "Type your last name";

class ConsoleTest : public ::testing::Test {
  protected:
    void start(std::vector<std::string> script, Typing typing, bool streams) {
        device_ = std::make_unique<ScriptedDevice>(std::move(script), typing, streams);
        start_console_with(device_.get());
        capture_endings(&plain_output_);
        clear_screen();
    }
    static std::string row(int number) { return console_screen().row_text(number); }
    static int cursor_row() { return console_screen().row(); }
    static int cursor_column() { return console_screen().column(); }

    // Static: the console keeps pointing at the last device after the test has ended.
    static inline std::unique_ptr<ScriptedDevice> device_;
    std::string plain_output_;
};

// Every screen case runs with keys arriving one by one and with keys typed ahead in groups.
class PromptedInputTest : public ConsoleTest, public ::testing::WithParamInterface<Typing> {
  protected:
    void start(std::vector<std::string> script) {
        ConsoleTest::start(std::move(script), GetParam(), false);
    }
};

TEST_P(PromptedInputTest, PlainNameOnOneRow) {
    start(keys({kUp, "Ann\r"}));
    EXPECT_EQ(prompted_input(kFirstName), "Ann");
    EXPECT_EQ(row(1), padded("Type your 1st name? Ann"));
    EXPECT_EQ(row(2), kBlankRow);
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 1);
    update_display();  // hands over the bells still pending
    EXPECT_EQ(device_->bells(), 1);
}

TEST_P(PromptedInputTest, CommaEntryIsRefusedAndAskedAgain) {
    start(keys({"Lee, Ann\r", "  Lee  \r"}));
    EXPECT_EQ(prompted_input(kLastName), "Lee");
    EXPECT_EQ(row(1), padded("Type your last name? Lee, Ann"));
    EXPECT_EQ(row(2), kBlankRow);
    EXPECT_EQ(row(3), padded("Redo from start"));
    EXPECT_EQ(row(4), padded("Type your last name?   Lee  "));
    EXPECT_EQ(cursor_row(), 5);
    EXPECT_EQ(cursor_column(), 1);
}

TEST_P(PromptedInputTest, EscInALongEntryBlanksItsCells) {
    const std::string long_entry(70, 'x');  // 20 + 70 columns: 10 on the second row
    start(keys({long_entry, kLeft, kLeft, kLeft, "\x1b", "Bo\r"}));
    EXPECT_EQ(prompted_input(kFirstName), "Bo");
    EXPECT_EQ(row(1), padded("Type your 1st name? Bo"));
    EXPECT_EQ(row(2), kBlankRow);
    EXPECT_EQ(cursor_row(), 2);
}

TEST_P(PromptedInputTest, EditsCarryAcrossTheWrap) {
    std::string entry;
    for (int i = 0; i < 70; ++i) entry += static_cast<char>('a' + i % 26);
    // Insert at the front pushes the last character of row 1 onto row 2; Del takes it back.
    start(keys({entry, kHome, kIns, "#", kDel, kEnd, "\r"}));
    const std::string expected = '#' + entry.substr(1);
    EXPECT_EQ(prompted_input(kFirstName), expected);
    EXPECT_EQ(row(1), padded(kFirstName + "? " + expected.substr(0, 60)));
    EXPECT_EQ(row(2), padded(expected.substr(60)));
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_column(), 1);
}

TEST_P(PromptedInputTest, WrappedEntryOnTheLastRowScrollsAndStaysEditable) {
    const std::string entry(70, 'y');
    start(keys({entry, kHome, "z", kEnd, "\b\r"}));
    locate(24, 1);
    EXPECT_EQ(prompted_input(kFirstName), 'z' + entry.substr(1, 68));
    // The wrap scrolled the window once and the line end once more.
    EXPECT_EQ(row(22), padded(kFirstName + "? z" + entry.substr(0, 59)));
    EXPECT_EQ(row(23), padded(entry.substr(0, 9)));
    EXPECT_EQ(row(24), kBlankRow);
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_column(), 1);
}

// Typed ahead, the 16 blanks arrive as one group that would pass 255 characters: all are refused.
// One by one, 15 of them fit and the 16th alone is refused.
TEST_P(PromptedInputTest, LengthLimitRefusesATypedAheadGroupAsAWhole) {
    const std::string before(240, 'a');
    start(keys({before, std::string(16, 'b'), "\r"}));
    const std::string typed_one_by_one = before + std::string(15, 'b');
    EXPECT_EQ(prompted_input(kFirstName),
              GetParam() == Typing::TypedAhead ? before : typed_one_by_one);
    update_display();
    EXPECT_EQ(device_->bells(), 1);
}

// The line end is made from the row the cursor stands on, even inside a wrapped entry.
TEST_P(PromptedInputTest, EnterOnTheFirstRowOfAWrappedEntryEndsThatRow) {
    const std::string entry(70, 'w');
    start(keys({entry, kHome, "\r"}));
    EXPECT_EQ(prompted_input(kFirstName), entry);
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(row(2), padded(entry.substr(60)));
}

TEST_P(PromptedInputTest, CtrlCPutsTheCursorAtTheEndAndBreaks) {
    start(keys({"abc", kHome, "\x03"}));
    try {
        prompted_input(kFirstName);
        FAIL() << "prompted_input returned";
    } catch (const ProgramEnded& end) {
        EXPECT_EQ(end.status, 0);
    }
    EXPECT_EQ(plain_output_, "*Break*");
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_column(), 24);
}

// Stream input and output: nothing is drawn while editing, the line is written out at Enter,
// and the line feed after a carriage return is ignored.
TEST_F(ConsoleTest, PromptedInputStreamTranscript) {
    start(keys({"Lee, Ann\r\n", "Le", "\b", "ee\r\n"}), Typing::OneByOne, true);
    EXPECT_EQ(prompted_input(kLastName), "Lee");
    EXPECT_EQ(
        device_->stream_output(),
        "Type your last name? Lee, Ann\r\n\r\nRedo from start\r\nType your last name? Lee\r\n");
}

INSTANTIATE_TEST_SUITE_P(Typing, PromptedInputTest,
                         ::testing::Values(Typing::OneByOne, Typing::TypedAhead),
                         [](const ::testing::TestParamInfo<Typing>& info) {
                             return info.param == Typing::OneByOne ? "OneByOne" : "TypedAhead";
                         });

}  // namespace
}  // namespace hemquiz
