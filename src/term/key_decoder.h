// Terminal bytes to key texts: a push parser with no I/O. Feed it bytes and the time, tell it when
// time has passed, and take the decoded keys out in the order typed. This is the framing: which
// bytes make one key, the pending bytes, the Esc timer, the terminal's answers and overlong
// sequences; what a sequence means is in legacy_keys.h and kitty_keys.h, the PC's key texts in
// pc_keys.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "term/charset.h"
#include "term/pc_keys.h"

namespace hemquiz::term {

class KeyDecoder {
  public:
    // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
    static constexpr int64_t kEscTimeoutMs = 30;

    // Longer control sequences are dropped whole, and nothing longer is ever held.
    static constexpr std::size_t kMaxSequenceBytes = 32;

    // erase_char: the terminal's erase character (termios VERASE), taken as Backspace like 0x08.
    // Only a character below 128 counts; 0 (no erase character) and Esc never do. charset: the
    // character set that typed characters arrive in.
    explicit KeyDecoder(unsigned char erase_char = 0x7F, Charset charset = Charset::named("UTF-8"));

    // Bytes as read from the terminal; now_ms is a monotonic clock in milliseconds.
    void feed(std::string_view bytes, int64_t now_ms);
    // Time has passed with no byte coming: a pending Esc (or Esc prefix) whose timer has run out
    // is decided now. Call it only after a wait that found no input.
    void tick(int64_t now_ms);
    // When tick() must be called to decide what is pending, if anything is.
    std::optional<int64_t> deadline() const;

    // How long the answers to the questions are waited for: a terminal that never answers its
    // device attributes is given up on, as terminal multiplexers do with theirs.
    static constexpr int64_t kAnswersGiveUpMs = 3000;

    // Questions were sent to the terminal at now_ms: until its device attributes come back, or
    // until the wait is given up, Esc P opens the answer string of a status request instead of
    // being Alt+Shift+P, and the first bytes of an answer wait for the rest as long.
    void await_answers(int64_t now_ms);
    bool awaiting_answers() const { return awaiting_answers_; }
    // Whether the terminal has said that it has the kitty keyboard protocol (CSI ? flags u): the
    // program switches the protocol on as that answer comes.
    bool kitty_keys() const { return kitty_keys_; }

    // Bytes of a key not yet complete are thrown away (what was typed is being discarded).
    void drop_pending();

    // How many bytes are held for a key that is not complete yet: never above kMaxSequenceBytes.
    std::size_t pending_bytes() const { return pending_.size(); }

    bool has_key() const { return !keys_.empty(); }
    DecodedKey take();

  private:
    // Bytes of a key that is not complete yet: an Esc sequence or a UTF-8 character.
    std::string pending_;
    // What the bytes being swallowed belong to: the rest of an overlong control sequence, or of
    // an overlong answer to the device attributes question (which still ends the questions).
    enum class Skipping { Nothing, ControlSequence, DeviceAttributes };
    Skipping skipping_ = Skipping::Nothing;
    bool awaiting_answers_ = false;
    int64_t answers_deadline_ = 0;
    // The terminal answered the keyboard protocol's question.
    bool kitty_keys_ = false;
    int64_t last_byte_ms_ = 0;
    unsigned char erase_char_;
    Charset charset_;
    std::deque<DecodedKey> keys_;

    std::optional<DecodedKey> single_byte_key(unsigned char byte) const;
    void accept_byte(unsigned char byte);
    void take_cut_off_character();
    void push_key(DecodedKey key);
    bool pending_may_be_answer() const;
    int64_t pending_deadline() const;
    bool skip_byte(unsigned char byte);
    void decode_pending();
};

}  // namespace hemquiz::term
