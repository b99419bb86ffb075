// Terminal bytes through the key decoder, fed in data-driven pieces with data-driven clock steps.
//
// Input layout: the erase character (its high bit: answers awaited), then operations of one byte
// each, op & 3 saying which and op >> 2 (0 to 63) giving its size:
//   0  feed the next size + 1 bytes of the input at the current time
//   1  advance the clock by size milliseconds and tick
//   2  advance the clock by size milliseconds without a tick (bytes read late: only a tick
//      decides what is pending)
//   3  take the decoded keys; with an odd size, then tick exactly at the deadline
//
// Checked: every key text is one character other than 0, or 0 and a scan code; Break and Pause
// have no text; the bytes held for an unfinished key never exceed kMaxSequenceBytes; after a tick
// the deadline, if any, lies in the future, and after a tick at the deadline there is none; no
// more keys come out than bytes went in; and a second decoder given all the bytes of one moment
// in a single piece decodes the same keys, so where the reads split the bytes changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/key_decoder.h"

namespace {

using hemquiz::term::DecodedKey;
using hemquiz::term::KeyDecoder;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_key_decoder: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

void check_key(const DecodedKey& key) {
    switch (key.kind) {
        case DecodedKey::Kind::Key:
            if (key.text.empty()) break;  // a key without a code
            [[fallthrough]];
        case DecodedKey::Kind::Echo:
            check((key.text.size() == 1 && key.text[0] != '\0') ||
                      (key.text.size() == 2 && key.text[0] == '\0'),
                  "a key text that is neither one character nor 0 and a scan code");
            break;
        case DecodedKey::Kind::CursorStyle:
            check(!key.text.empty() && key.text.size() <= 2, "a cursor style of no number");
            break;
        case DecodedKey::Kind::DeviceAttributes:
            check(key.text.empty(), "device attributes with a text");
            break;
        case DecodedKey::Kind::KeyboardFlags:
            check(!key.text.empty() && key.text.size() <= 3 &&
                      key.text.find_first_not_of("0123456789") == std::string::npos,
                  "keyboard flags of no number");
            break;
        case DecodedKey::Kind::Break:
        case DecodedKey::Kind::Pause:
            check(key.text.empty(), "Break or Pause with a key text");
            break;
        default:
            fail("a key of no known kind");
    }
}

class Harness {
  public:
    Harness(unsigned char erase_char, bool awaiting_answers)
        : decoder_(erase_char), whole_(erase_char) {
        if (!awaiting_answers) return;
        decoder_.await_answers(0);
        whole_.await_answers(0);
    }

    void feed(std::string_view bytes) {
        decoder_.feed(bytes, now_);
        same_moment_.append(bytes);
        fed_ += bytes.size();
        after_step(false);
    }

    void advance(int64_t ms) {
        flush();
        now_ += ms;
    }

    void tick() {
        flush();
        decoder_.tick(now_);
        whole_.tick(now_);
        after_step(true);
    }

    void tick_at_deadline() {
        const std::optional<int64_t> due = decoder_.deadline();
        if (!due) return;
        // After a step of the clock without a tick the deadline may have passed: tick now.
        if (*due > now_) advance(*due - now_);
        tick();
        // Two timers may run (the Esc timer and the wait for the answers): the one due is done.
        const std::optional<int64_t> next = decoder_.deadline();
        check(!next || *next > *due, "the deadline did not move on after the tick at it");
    }

    void take_keys() {
        while (decoder_.has_key()) {
            DecodedKey key = decoder_.take();
            check_key(key);
            keys_.push_back(std::move(key));
        }
        check(keys_.size() <= fed_, "more keys than bytes");
    }

    // Time runs out for whatever is pending; then both decoders must have given the same keys.
    void finish() {
        advance(KeyDecoder::kAnswersGiveUpMs + 1000);
        tick();
        check(!decoder_.deadline() && !whole_.deadline(), "a deadline left after every timeout");
        take_keys();
        std::vector<DecodedKey> whole_keys;
        while (whole_.has_key()) whole_keys.push_back(whole_.take());
        check(keys_ == whole_keys, "the keys depend on where the bytes were split");
    }

  private:
    void flush() {
        if (same_moment_.empty()) return;
        whole_.feed(same_moment_, now_);
        same_moment_.clear();
    }

    void after_step(bool ticked) {
        check(decoder_.pending_bytes() <= KeyDecoder::kMaxSequenceBytes, "too many bytes pending");
        const std::optional<int64_t> due = decoder_.deadline();
        check(!ticked || !due || *due > now_, "a deadline that has passed survived the tick");
        const int64_t longest =
            decoder_.awaiting_answers() ? KeyDecoder::kAnswersGiveUpMs : KeyDecoder::kEscTimeoutMs;
        check(!due || *due <= now_ + longest, "a deadline too far ahead");
    }

    KeyDecoder decoder_;
    KeyDecoder whole_;  // the same bytes, all of one moment in one piece
    std::string same_moment_;
    int64_t now_ = 1'000'000;
    std::size_t fed_ = 0;
    std::vector<DecodedKey> keys_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: the erase character (below 128), and whether answers are awaited.
    Harness harness(data[0] & 0x7F, (data[0] & 0x80) != 0);
    std::size_t at = 1;
    while (at < size) {
        const unsigned op = data[at++];
        const unsigned arg = op >> 2;
        switch (op & 3) {
            case 0: {
                const std::size_t n = std::min<std::size_t>(arg + 1, size - at);
                harness.feed({reinterpret_cast<const char*>(data) + at, n});
                at += n;
                break;
            }
            case 1:
                harness.advance(arg);
                harness.tick();
                break;
            case 2:
                harness.advance(arg);
                break;
            default:
                harness.take_keys();
                if ((arg & 1) != 0) harness.tick_at_deadline();
                break;
        }
    }
    harness.finish();
    return 0;
}
