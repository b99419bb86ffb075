/*
 * Tests the Keyboard in two settings: alone, fed decoded keys through accept, and behind the
 * console, where poll_until_key shows what reaches the program. In the second setting
 * KeysOnWaitDevice hands over one scripted key for each sleep, so the order of the script is the
 * order of typing. The pause is held in two flags: paused is the state and pause_request asks to
 * flip it, so neither tells the outcome without the other. The fixture must move the console to
 * another device before the scripted one is destroyed.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "term/key_decoder.h"
#include "term/scan_codes.h"
#include "test_support.h"

namespace hemquiz {
namespace {

using Kind = term::DecodedKey::Kind;
using term::DecodedKey;
using term::scan_key;

DecodedKey key(std::string text) {
    return {Kind::Key, std::move(text)};
}
const DecodedKey kPause{Kind::Pause, {}};
const DecodedKey kBreak{Kind::Break, {}};
const DecodedKey kEcho{Kind::Echo, scan_key(term::scan::kCtrlPrintScreen)};
const DecodedKey kInsert = key(scan_key(term::scan::kInsert));

TEST(Keyboard, CombinationsBecomeRequestsAndOnlyEchoStaysAKey) {
    Keyboard kb;
    kb.accept(kBreak);
    EXPECT_TRUE(kb.break_request);
    EXPECT_FALSE(kb.has_key());
    kb.accept(kEcho);
    EXPECT_TRUE(kb.echo_request);
    EXPECT_EQ(kb.take(), kEcho.text);
    kb.accept(kPause);  // last: the keys after it would end the pause
    EXPECT_TRUE(kb.pause_request);
    EXPECT_FALSE(kb.has_key());
}

TEST(Keyboard, WhilePausedKeysAreDiscardedAndMostEndThePause) {
    struct Case {
        const char* name;
        DecodedKey typed;
        bool ends_pause;
    };
    const Case cases[] = {
        {"a letter", key("x"), true},    {"Enter", key("\r"), true},
        {"the break key", kBreak, true}, {"the echo key", kEcho, true},
        {"Insert", kInsert, false},      {"the pause key again", kPause, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard kb;
        kb.paused = true;
        kb.accept(c.typed);
        EXPECT_FALSE(kb.has_key());
        // With paused already true, a request means the flip back to running, not a new pause.
        // Insert and a second pause key must therefore leave it false.
        EXPECT_EQ(kb.pause_request, c.ends_pause);
        EXPECT_FALSE(kb.break_request);
        EXPECT_FALSE(kb.echo_request);
    }
}

TEST(Keyboard, KeysReadTogetherWithThePauseKeyCountAsTypedAfterIt) {
    // A busy program reads the pause key and the keys typed after it at once: the first of
    // those still ends the pause and is discarded, and the ones after it are keys.
    struct Case {
        const char* name;
        bool paused;
        std::vector<DecodedKey> read;
        std::vector<std::string> keys;
        bool paused_after;
    };
    const Case cases[] = {
        {"a key ends the pause", false, {key("a"), kPause, key("b"), key("c")}, {"a", "c"}, false},
        {"Insert does not", false, {kPause, kInsert, key("b"), key("c")}, {"c"}, false},
        {"paused again", false, {kPause, key("b"), kPause, key("c"), key("d")}, {"d"}, false},
        {"still paused", false, {key("a"), kPause}, {"a"}, true},
        {"paused before", true, {key("b"), key("c")}, {"c"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard kb;
        kb.paused = c.paused;
        // No break check runs between these keys, so accept has to judge each one by the requests
        // left before it. In "paused again" the pause key sets the request, b withdraws it, the
        // second pause key sets it, c withdraws it, and d alone is queued.
        for (const DecodedKey& k : c.read) kb.accept(k);
        std::vector<std::string> keys;
        while (kb.has_key()) keys.push_back(kb.take());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(kb.paused != kb.pause_request, c.paused_after);  // as the break check leaves it
    }
}

// Delivers one scripted key each time the console sleeps for input; records the printer.
class KeysOnWaitDevice : public testing::InertDevice {
  public:
    explicit KeysOnWaitDevice(std::vector<DecodedKey> keys) : keys_(keys.begin(), keys.end()) {}
    void wait_for_activity() override {
        // A console that still waits after the last key gets an exception here, so a wrong pause
        // fails the test instead of hanging it.
        if (keys_.empty()) throw ScriptEnded{};
        woke_ = true;
    }
    void collect_keys(Keyboard& keyboard) override {
        // Clearing the flag limits each sleep to one key; a collect without a sleep before it adds
        // nothing. The flag is set only when a key is left, so front() below has one to return.
        if (!std::exchange(woke_, false)) return;
        keyboard.accept(keys_.front());
        keys_.pop_front();
    }
    void print_echo(std::string_view bytes) override { printed += bytes; }
    void close_printer() override { ++printer_closes; }

    struct ScriptEnded {};
    std::string printed;
    int printer_closes = 0;

  private:
    std::deque<DecodedKey> keys_;
    bool woke_ = false;
};

class ConsoleRequests : public ::testing::Test {
  protected:
    void start(std::vector<DecodedKey> keys) {
        // The assignment destroys the device of an earlier start, so the console must have let go
        // of that one first.
        device_ = std::make_unique<KeysOnWaitDevice>(std::move(keys));
        start_console_with(device_.get());
        testing::capture_endings(&plain_);  // after the console, whose hooks it replaces
    }
    void TearDown() override {
        // The console keeps its device: leave it one that outlives the test.
        testing::start_inert_console();
    }
    std::string plain_;
    std::unique_ptr<KeysOnWaitDevice> device_;
};

TEST_F(ConsoleRequests, PauseHoldsTheProgramUntilAKeyThatIsThenDiscarded) {
    start({kPause, kInsert, key("x"), key("y")});
    EXPECT_EQ(poll_until_key(), "y");  // Insert changed nothing, x ended the pause
}

// The keys a terminal sends as these bytes, decoded as the console decodes them.
std::vector<DecodedKey> typed(std::string_view bytes) {
    term::KeyDecoder decoder;
    decoder.feed(bytes, 0);
    decoder.tick(1000);
    std::vector<DecodedKey> keys;
    while (decoder.has_key()) keys.push_back(decoder.take());
    return keys;
}

TEST_F(ConsoleRequests, KeysWithoutACodeEndAPauseButNeverArrive) {
    const struct {
        const char* name;
        std::string_view bytes;
    } cases[] = {
        {"Alt+0",
         "\x1b"
         "0"},
        {"Ctrl+Page Up", "\x1b[5;5~"},
        {"Ctrl+Up", "\x1b[1;5A"},
        {"Shift+F11", "\x1b[23;2~"},
        {"Alt+Backspace", "\x1b\x7f"},
        {"Alt+Esc", "\x1b\x1b"},
        {"superscript two", "\xc2\xb2"},
        {"euro sign", "\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DecodedKey> keys{kPause};
        for (const DecodedKey& k : typed(c.bytes)) keys.push_back(k);
        keys.push_back(key("b"));
        // A spare key for the failing case: if the bytes gave no key at all, b would end the pause
        // and c would come back, a plain mismatch.
        keys.push_back(key("c"));
        start(keys);
        EXPECT_EQ(poll_until_key(), "b");
        // Detaches the console from this row's device before the next start frees it.
        TearDown();
    }
}

TEST_F(ConsoleRequests, TerminalAnswersNeitherArriveNorEndAPause) {
    // Here b is the key that ends the pause; if an answer ended it, b would be returned instead of
    // c.
    start({kPause, {Kind::CursorStyle, "2"}, {Kind::DeviceAttributes, {}}, key("b"), key("c")});
    EXPECT_EQ(poll_until_key(), "c");
}

TEST_F(ConsoleRequests, BreakKeyWhilePausedOnlyEndsThePause) {
    start({kPause, kBreak, key("z")});
    EXPECT_EQ(poll_until_key(), "z");
}

TEST_F(ConsoleRequests, BreakRequestWhilePausedEndsTheProgram) {
    start({kPause, key("x")});
    write_text("press any key", false);
    // Set directly, because accept turns a break key typed during a pause into the end of that
    // pause and leaves no break request.
    console_keyboard().pause_request = true;
    console_keyboard().break_request = true;  // as a SIGINT would set it
    EXPECT_THROW(break_check(), testing::ProgramEnded);
    EXPECT_EQ(plain_, "*Break*");
}

TEST_F(ConsoleRequests, EchoSendsWhatIsWrittenToThePrinterUntilSwitchedOff) {
    start({kEcho, kEcho});
    EXPECT_EQ(poll_until_key(), kEcho.text);  // the echo key is a key too
    write_text("Ann", true);
    EXPECT_EQ(poll_until_key(), kEcho.text);
    // Runs with the second echo key already taken, so the switch to off has to be in effect for
    // the next write.
    break_check();
    write_text("not printed", true);
    EXPECT_EQ(device_->printed, "Ann\r\n");
    EXPECT_EQ(device_->printer_closes, 1);
}

}  // namespace
}  // namespace hemquiz
