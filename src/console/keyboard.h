// The keyboard side of the console: the buffer of typed keys and the break, pause and echo
// requests. Keys arrive decoded (see term/key_decoder.h). The program has one thread, and a
// signal reaches the keyboard only through the wait that serves it, so the requests are plain
// flags.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "term/key_decoder.h"

namespace hemquiz {

// Ctrl+C from the terminal, which stands for the break key.
inline constexpr std::string_view kCtrlCKey = "\x03";

class Keyboard {
  public:
    // A key as it is typed: applies the pause rules and the key combinations.
    void accept(const term::DecodedKey& key);
    // The oldest waiting key, or the empty text.
    std::string take();
    // The oldest waiting key without taking it, or the empty text.
    const std::string& peek() const;
    bool has_key() const { return !keys_.empty(); }
    void discard_all() { keys_.clear(); }

    // Ctrl+C from the terminal stands for the break key wherever no entry is typed (an entry's
    // editor has it as its own key). Leading: only a Ctrl+C that is the next key, as a poll
    // meets it; Anywhere: the first among the waiting keys, where nothing takes keys (the size
    // notice). True when a Ctrl+C was taken.
    enum class CtrlC { Leading, Anywhere };
    bool take_ctrl_c_as_break(CtrlC where);

    // Set by the keyboard side, cleared by the break check.
    bool break_request = false;
    bool pause_request = false;
    bool echo_request = false;
    bool paused = false;

    bool any_request() const { return break_request || pause_request || echo_request; }

  private:
    std::deque<std::string> keys_;
};

}  // namespace hemquiz
