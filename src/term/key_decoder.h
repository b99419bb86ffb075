// Terminal bytes to key texts: a push parser with no I/O. Feed it bytes and the time, tell it when
// time has passed, and take the decoded keys out in the order typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace hemquiz::term {

struct DecodedKey {
    enum class Kind {
        Key,    // an ordinary key: text is its key text
        Break,  // the break combination (never a key text)
        Pause,  // the pause combination (never a key text)
        Echo,   // the echo combination; text is still the key text of Ctrl+Print Screen
    };
    Kind kind = Kind::Key;
    // One character (code 1-255), or two: code 0 and the PC scan code.
    std::string text;

    bool operator==(const DecodedKey&) const = default;
};

// Key texts of the keys without a character, as poll_key gives them.
inline std::string scan_key(unsigned char scan_code) {
    return std::string{'\0', char(scan_code)};
}

class KeyDecoder {
  public:
    // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
    static constexpr int64_t kEscTimeoutMs = 30;

    // Longer control sequences are dropped whole, and nothing longer is ever held.
    static constexpr std::size_t kMaxSequenceBytes = 32;

    // erase_char: the terminal's erase character (termios VERASE), taken as Backspace like 0x08.
    // Only a character below 128 counts; 0 (no erase character) and Esc never do.
    explicit KeyDecoder(unsigned char erase_char = 0x7F);

    // Bytes as read from the terminal; now_ms is a monotonic clock in milliseconds.
    void feed(std::string_view bytes, int64_t now_ms);
    // Time has passed with no byte coming: a pending Esc (or Esc prefix) whose timer has run out
    // is decided now. Call it only after a wait that found no input.
    void tick(int64_t now_ms);
    // When tick() must be called to decide what is pending, if anything is.
    std::optional<int64_t> deadline() const;

    bool has_key() const { return !keys_.empty(); }
    DecodedKey take();

  private:
    // Bytes of a key that is not complete yet: an Esc sequence or a UTF-8 character.
    std::string pending_;
    // Set while the rest of an overlong control sequence is being swallowed.
    bool skipping_ = false;
    int64_t last_byte_ms_ = 0;
    unsigned char erase_char_;
    std::deque<DecodedKey> keys_;

    std::optional<DecodedKey> single_byte_key(unsigned char byte) const;
    void accept_byte(unsigned char byte);
    bool skip_byte(unsigned char byte);
    void decode_pending();
};

}  // namespace hemquiz::term
