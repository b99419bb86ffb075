#include "console/terminal_input.h"

#include <poll.h>

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/wait.h"
#include "term/tty.h"

namespace hemquiz {
namespace {

// The key prompt's short moment: keys already on their way when the prompt appears do not count.
constexpr int kKeyPromptSettleMs = 150;
// The break check runs before every statement; a look at the terminal once in a short while is
// enough there, since every wait for a key looks anyway.
constexpr int64_t kLookIntervalMs = 2;

bool is_answer(const term::DecodedKey& key) {
    using Kind = term::DecodedKey::Kind;
    return key.kind == Kind::CursorStyle || key.kind == Kind::DeviceAttributes ||
           key.kind == Kind::KeyboardFlags;
}

}  // namespace

TerminalInput::TerminalInput(int fd, unsigned char erase_char, term::Charset charset)
    : fd_(fd), decoder_(erase_char, std::move(charset)) {}

void TerminalInput::await_answers() {
    decoder_.await_answers(monotonic_ms());
}

bool TerminalInput::take_decoded(Keyboard* keyboard) {
    bool key_came = false;
    while (decoder_.has_key()) {
        const term::DecodedKey key = decoder_.take();
        if (is_answer(key)) {
            if (take_answer_) take_answer_(key);
            continue;
        }
        key_came = true;
        if (keyboard != nullptr) keyboard->accept(key);
    }
    return key_came;
}

// Feeds the decoder what the terminal has sent, without waiting; false once the terminal is gone.
bool TerminalInput::decode_available() {
    char buffer[512];
    for (;;) {
        const ssize_t n = term::read_available(fd_, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        decoder_.feed(std::string_view(buffer, static_cast<size_t>(n)), monotonic_ms());
        if (static_cast<size_t>(n) < sizeof buffer) return true;  // that was all of it
    }
}

bool TerminalInput::collect(Keyboard& keyboard) {
    if (!active()) return true;
    const int64_t now = monotonic_ms();
    bool there = true;
    if (std::exchange(woke_for_input_, false) || now - last_look_ms_ >= kLookIntervalMs) {
        there = decode_available();
        last_look_ms_ = now;
    }
    take_decoded(&keyboard);
    return there;
}

// The Esc timer runs out only in a wait that found no input: bytes already waiting when the
// program looks late still complete their sequence.
void TerminalInput::wait(int64_t longest_ms, int other_fd, short other_events) {
    int64_t timeout = longest_ms;
    if (auto deadline = decoder_.deadline()) {
        const int64_t until_deadline = std::max<int64_t>(0, *deadline - monotonic_ms());
        timeout = timeout < 0 ? until_deadline : std::min(timeout, until_deadline);
    }
    switch (wait_for_either(fd_, POLLIN, other_fd, other_events, static_cast<int>(timeout))) {
        case Woke::Ready:
            woke_for_input_ = true;
            break;
        case Woke::Timeout:
            decoder_.tick(monotonic_ms());
            break;
        case Woke::Signal:
            break;
    }
}

void TerminalInput::take_typed_under_shell_modes(bool modes_translated_cr) {
    if (!active()) return;
    char buffer[512];
    for (;;) {
        const ssize_t n = term::read_available(fd_, buffer, sizeof buffer);
        if (n <= 0) return;  // an end of input is met by the next look
        std::string bytes(buffer, static_cast<size_t>(n));
        if (modes_translated_cr) std::replace(bytes.begin(), bytes.end(), '\n', '\r');
        decoder_.feed(bytes, monotonic_ms());
        if (static_cast<size_t>(n) < sizeof buffer) return;
    }
}

void TerminalInput::discard(Keyboard& keyboard) {
    if (active()) {
        decode_available();
        take_decoded(nullptr);
        decoder_.drop_pending();
    }
    keyboard.discard_all();
    keyboard.break_request = false;
}

void TerminalInput::wait_any_key(Keyboard& keyboard) {
    if (!active()) return;
    // The moment passes without looking at the input, so that waiting keys do not wake it.
    wait_until(-1, 0, monotonic_ms() + kKeyPromptSettleMs);
    discard(keyboard);
    for (;;) {
        wait(-1);
        // SIGINT is the break key, and any key will do; the terminal gone ends the wait too.
        if (std::exchange(keyboard.break_request, false)) return;
        if (!decode_available()) return;
        woke_for_input_ = false;
        if (take_decoded(nullptr)) return;
    }
}

void TerminalInput::wait_for_answers(int longest_ms) {
    if (!active()) return;
    const int64_t until = monotonic_ms() + longest_ms;
    while (decoder_.awaiting_answers()) {
        if (wait_until(fd_, POLLIN, until, Serve::None) != Woke::Ready) return;
        if (!decode_available()) return;
        take_decoded(nullptr);  // the program is ending: keys no longer count
    }
}

}  // namespace hemquiz
