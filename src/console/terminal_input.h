// The terminal input: the only reader of the terminal. Its bytes go through the key decoder (with
// its Esc timer) into the keyboard; the terminal's answers to the start's questions are taken out
// wherever they arrive, in every wait, the key prompt's included.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "console/keyboard.h"
#include "term/charset.h"
#include "term/key_decoder.h"

namespace hemquiz {

class TerminalInput {
  public:
    // fd: the terminal the keys come from; -1 for none (then nothing is ever read).
    TerminalInput(int fd, unsigned char erase_char, term::Charset charset);

    bool active() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The terminal's answers (cursor style, keyboard flags, device attributes) go here.
    void on_answer(std::function<void(const term::DecodedKey&)> take) {
        take_answer_ = std::move(take);
    }

    // The questions have been sent: their answers are told from keys until the last one came.
    void await_answers();
    bool awaiting_answers() const { return decoder_.awaiting_answers(); }

    // Decodes what has arrived into the keyboard, without waiting. The break check calls it
    // before every statement, so the terminal is looked at once in a short while only, unless
    // the last wait woke for it. False once the terminal is gone (end of input or an error).
    bool collect(Keyboard& keyboard);
    // Sleeps until input comes, the decoder's Esc timer runs out, a signal is served or
    // longest_ms passed (-1: no limit); or until other_fd is ready for other_events.
    void wait(int64_t longest_ms, int other_fd = -1, short other_events = 0);

    // Bytes that were typed under the shell's modes (while the program was stopped) are taken as
    // typed: a line feed among them was Enter, translated by those modes.
    void take_typed_under_shell_modes(bool modes_translated_cr);

    // Keys typed so far are thrown away; the terminal's answers among them still count.
    void discard(Keyboard& keyboard);
    // The key prompt's wait: a short moment in which nothing is looked at, the discard, then one
    // key; the break (a SIGINT) counts as a key. The terminal's answers end nothing.
    void wait_any_key(Keyboard& keyboard);
    // At an ending: the answers still on their way are waited for a short while, so that none
    // lands in the shell.
    void wait_for_answers(int longest_ms);

  private:
    int fd_;
    term::KeyDecoder decoder_;
    std::function<void(const term::DecodedKey&)> take_answer_;
    bool woke_for_input_ = false;
    int64_t last_look_ms_ = -1000;

    bool decode_available();
    // The decoded keys to the keyboard (none: dropped), the answers to take_answer_; true when a
    // key came.
    bool take_decoded(Keyboard* keyboard);
};

}  // namespace hemquiz
