// The keyboard side of the console: the buffer of typed keys and the break, pause and echo
// requests. Keys arrive decoded (see term/key_decoder.h); the requests are single atomic flags so
// that a signal handler may set the break request too.
#pragma once

#include <atomic>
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
    // Removes the first waiting key that is key; false when none is.
    bool take_first(std::string_view key);
    void discard_all() { keys_.clear(); }

    // Set by the keyboard side, cleared by the break check.
    std::atomic<bool> break_request{false};
    std::atomic<bool> pause_request{false};
    std::atomic<bool> echo_request{false};
    std::atomic<bool> paused{false};

    bool any_request() const {
        return break_request.load() || pause_request.load() || echo_request.load();
    }

  private:
    std::deque<std::string> keys_;
};

}  // namespace hemquiz
