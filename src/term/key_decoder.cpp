#include "term/key_decoder.h"

#include <algorithm>
#include <utility>

#include "term/kitty_keys.h"
#include "term/legacy_keys.h"

namespace hemquiz::term {
namespace {

// ---- Terminal answers ----------------------------------------------------------------------

// The answer to the device attributes question: CSI ? ... c. Every terminal gives one, and it
// comes after the answers to the questions sent before it.
bool is_device_attributes(const ControlSequence& seq) {
    return seq.introducer == '[' && seq.final_byte == 'c' && seq.intermediates.empty() &&
           !seq.parameters.empty() && seq.parameters[0] == '?';
}

// The answer to the keyboard protocol question: CSI ? flags u.
std::optional<DecodedKey> keyboard_flags_answer(const ControlSequence& seq) {
    if (seq.introducer != '[' || seq.final_byte != 'u' || !seq.intermediates.empty() ||
        seq.parameters.size() < 2 || seq.parameters.size() > 4 || seq.parameters[0] != '?') {
        return std::nullopt;
    }
    const std::string_view flags = seq.parameters.substr(1);
    if (!std::all_of(flags.begin(), flags.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return DecodedKey{DecodedKey::Kind::KeyboardFlags, std::string(flags)};
}

// ---- A whole control sequence: an answer, a kitty key or a legacy key ------------------------

// What the decoder knows of the terminal, for the sequences whose meaning depends on it.
struct Context {
    bool awaiting_answers;  // Esc P opens an answer string
    bool kitty_keys;        // the kitty keyboard protocol is on: CSI P is F1, not st's Delete
    const Charset& charset;
};

// alt: the sequence came right after an Esc of its own (Alt held with the key).
std::optional<DecodedKey> interpret(const ControlSequence& seq, bool alt, const Context& context) {
    if (is_device_attributes(seq)) return request_key(DecodedKey::Kind::DeviceAttributes);
    if (std::optional<DecodedKey> answer = keyboard_flags_answer(seq)) return answer;
    if (!seq.intermediates.empty()) return std::nullopt;
    const std::optional<Parameters> p = parse_parameters(seq.parameters);
    if (!p) return std::nullopt;
    if (seq.introducer == '[' && seq.final_byte == 'u') return kitty_key(*p, alt);
    return legacy_key(seq, *p, alt, context.kitty_keys);
}

// ---- Units: the bytes of one key -----------------------------------------------------------

struct Unit {
    std::size_t length;             // bytes taken from the front of the pending bytes
    std::optional<DecodedKey> key;  // nothing: the bytes are dropped
};
// A decoder step: nothing while the front bytes are the beginning of a unit not yet complete.
using Step = std::optional<Unit>;

// The Linux console's F1 to F5: CSI [ A to CSI [ E.
Step decode_linux_function_key(std::string_view bytes, bool alt) {
    if (bytes.size() < 4) return std::nullopt;
    const auto c = static_cast<unsigned char>(bytes[3]);
    if (c < 0x20 || c > 0x7E) return Unit{3, std::nullopt};  // cut off: the byte starts anew
    return Unit{4, linux_function_key(c, alt)};
}

// bytes: Esc, then '[' or 'O', then parameters, intermediates and the final byte. alt: an Esc of
// its own came before (and is not in bytes).
Step decode_control_sequence(std::string_view bytes, bool alt, const Context& context) {
    const char introducer = bytes[1];
    if (introducer == '[' && bytes.size() > 2 && bytes[2] == '[') {
        return decode_linux_function_key(bytes, alt);
    }
    std::size_t end_of_parameters = 2;
    while (end_of_parameters < bytes.size() &&
           is_parameter_byte(static_cast<unsigned char>(bytes[end_of_parameters]))) {
        ++end_of_parameters;
    }
    for (std::size_t i = end_of_parameters; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (is_final_byte(c)) {
            const ControlSequence seq{introducer, bytes.substr(2, end_of_parameters - 2),
                                      bytes.substr(end_of_parameters, i - end_of_parameters),
                                      char(c)};
            return Unit{i + 1, interpret(seq, alt, context)};
        }
        // A parameter byte after an intermediate is malformed; it stays in the intermediates,
        // which no key of ours has, so the whole sequence is dropped.
        if (is_intermediate_byte(c) || is_parameter_byte(c)) continue;
        // Any other byte cuts the sequence off; it is dropped, and the byte starts anew.
        // Esc O cut off right away was Alt+Shift+O.
        if (introducer == 'O' && i == 2) return Unit{2, alt ? uncoded_key() : alt_key('O')};
        return Unit{i, std::nullopt};
    }
    return std::nullopt;
}

// A character typed in the terminal's character set; one without a code page 437 code (or bytes
// that are no character of the set) is a key without a code.
Step decode_character(std::string_view bytes, const Charset& charset,
                      Charset::Rest rest = Charset::Rest::MayFollow) {
    const std::optional<TypedCharacter> typed = charset.decode(bytes, rest);
    if (!typed) return std::nullopt;
    // 253 has no key text of its own and is dropped like a character without a code.
    if (typed->code <= 0 || typed->code == 253) return Unit{typed->length, uncoded_key()};
    return Unit{typed->length, char_key(static_cast<unsigned char>(typed->code))};
}

// A status answer: Esc P, the answer, then the string terminator Esc \. The only one asked for is
// the cursor style: "1$r" then the style's number and " q" (a "0$r" answer: not known).
Step decode_device_control_string(std::string_view bytes) {
    constexpr std::string_view kStyleAnswer = "1$r", kStyleEnd = " q";
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        if (bytes[i] != char(kEsc)) continue;
        if (i + 1 == bytes.size()) return std::nullopt;
        if (bytes[i + 1] != '\\') return Unit{i, std::nullopt};  // cut off: the Esc starts anew
        std::string_view answer = bytes.substr(2, i - 2);
        if (!answer.starts_with(kStyleAnswer) || !answer.ends_with(kStyleEnd)) {
            return Unit{i + 2, std::nullopt};
        }
        answer = answer.substr(kStyleAnswer.size(),
                               answer.size() - kStyleAnswer.size() - kStyleEnd.size());
        const bool is_number =
            !answer.empty() && answer.size() <= 2 &&
            std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!is_number) return Unit{i + 2, std::nullopt};
        return Unit{i + 2, DecodedKey{DecodedKey::Kind::CursorStyle, std::string(answer)}};
    }
    return std::nullopt;
}

// bytes: Esc Esc and what follows so far. Esc with another key typed right after it is that key
// with Alt, and Alt with Esc has no code; Esc Esc [ and Esc Esc O are Alt with a key sequence.
Step decode_alt_escape(std::string_view bytes, const Context& context) {
    if (bytes.size() < 3) return std::nullopt;
    if (bytes[2] == '[' || bytes[2] == 'O') {
        const Step sequence = decode_control_sequence(bytes.substr(1), true, context);
        if (!sequence) return std::nullopt;
        return Unit{1 + sequence->length, sequence->key};
    }
    return Unit{2, uncoded_key()};  // the byte after the two starts anew
}

// bytes: Esc and what follows it so far.
Step decode_escape(std::string_view bytes, const Context& context) {
    if (bytes.size() < 2) return std::nullopt;
    const auto c = static_cast<unsigned char>(bytes[1]);
    if (c == '[' || c == 'O') return decode_control_sequence(bytes, false, context);
    if (c == 'P' && context.awaiting_answers) {
        if (bytes.size() == 2) return std::nullopt;
        return decode_device_control_string(bytes);
    }
    if (c == kEsc) return decode_alt_escape(bytes, context);
    // The Linux console's back tab (its terminfo kcbt).
    if (c == '\t') return Unit{2, scan_code_key(scan::kShiftTab)};
    if (c >= 0x80) {
        // Alt with a character beyond ASCII has no code; the whole character goes with it.
        const Step character = decode_character(bytes.substr(1), context.charset);
        if (!character) return std::nullopt;
        return Unit{1 + character->length, uncoded_key()};
    }
    return Unit{2, alt_key(c)};
}

}  // namespace

KeyDecoder::KeyDecoder(unsigned char erase_char, Charset charset)
    : erase_char_(erase_char), charset_(std::move(charset)) {}

void KeyDecoder::feed(std::string_view bytes, int64_t now_ms) {
    // Only tick() decides what is pending: bytes read late, after the deadline, still complete a
    // sequence whose first bytes came before it.
    for (char byte : bytes) {
        last_byte_ms_ = now_ms;
        accept_byte(static_cast<unsigned char>(byte));
    }
}

void KeyDecoder::await_answers(int64_t now_ms) {
    awaiting_answers_ = true;
    answers_deadline_ = now_ms + kAnswersGiveUpMs;
}

// While answers are awaited, the first bytes of one may be all that has come of it yet.
bool KeyDecoder::pending_may_be_answer() const {
    return awaiting_answers_ && (pending_ == "\x1b" || pending_ == "\x1b[" ||
                                 pending_.starts_with("\x1bP") || pending_.starts_with("\x1b[?"));
}

int64_t KeyDecoder::pending_deadline() const {
    return pending_may_be_answer() ? answers_deadline_ : last_byte_ms_ + kEscTimeoutMs;
}

void KeyDecoder::tick(int64_t now_ms) {
    if (awaiting_answers_ && now_ms >= answers_deadline_) awaiting_answers_ = false;  // given up
    if (pending_.empty() && skipping_ == Skipping::Nothing) return;
    if (now_ms < pending_deadline()) return;
    skipping_ = Skipping::Nothing;
    if (pending_ == "\x1b") {
        keys_.push_back(char_key(kEsc));
    } else if (pending_ == "\x1bO" || pending_ == "\x1bP") {
        keys_.push_back(alt_key(static_cast<unsigned char>(pending_[1])));
    } else if (pending_.starts_with("\x1b\x1b")) {
        keys_.push_back(uncoded_key());  // Alt with Esc, or with a sequence cut off
    } else if (!pending_.empty() && static_cast<unsigned char>(pending_[0]) >= 0x80) {
        take_cut_off_character();
        return;
    }
    // Anything else pending is a sequence that was cut off: dropped.
    pending_.clear();
}

// What the first bytes of a character cut off stand for on their own: in the C locale a Latin-1
// letter, elsewhere nothing (a key without a code is dropped with them). The bytes after them
// start anew.
void KeyDecoder::take_cut_off_character() {
    Step step = decode_character(pending_, charset_, Charset::Rest::CutOff);
    if (step->key && !step->key->text.empty()) push_key(std::move(*step->key));
    pending_.erase(0, step->length);
    decode_pending();
}

std::optional<int64_t> KeyDecoder::deadline() const {
    std::optional<int64_t> due;
    if (!pending_.empty() || skipping_ != Skipping::Nothing) due = pending_deadline();
    if (awaiting_answers_) due = std::min(due.value_or(answers_deadline_), answers_deadline_);
    return due;
}

void KeyDecoder::drop_pending() {
    pending_.clear();
    skipping_ = Skipping::Nothing;
}

void KeyDecoder::push_key(DecodedKey key) {
    // Whatever its flags, the answer says the terminal has the protocol, and the program switches
    // it on at once.
    if (key.kind == DecodedKey::Kind::KeyboardFlags) kitty_keys_ = true;
    if (key.kind == DecodedKey::Kind::DeviceAttributes) awaiting_answers_ = false;
    keys_.push_back(std::move(key));
}

DecodedKey KeyDecoder::take() {
    if (keys_.empty()) return {};
    DecodedKey key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

void KeyDecoder::accept_byte(unsigned char byte) {
    if (skipping_ != Skipping::Nothing && skip_byte(byte)) return;
    pending_.push_back(char(byte));
    decode_pending();
}

// The tail of an overlong control sequence: its parameters, intermediates and final byte.
bool KeyDecoder::skip_byte(unsigned char byte) {
    if (is_final_byte(byte)) {
        if (skipping_ == Skipping::DeviceAttributes && byte == 'c') {
            push_key(request_key(DecodedKey::Kind::DeviceAttributes));
        }
        skipping_ = Skipping::Nothing;
        return true;
    }
    if (is_intermediate_byte(byte) || is_parameter_byte(byte)) return true;
    skipping_ = Skipping::Nothing;
    return false;
}

std::optional<DecodedKey> KeyDecoder::single_byte_key(unsigned char byte) const {
    const bool is_erase = byte == erase_char_ && erase_char_ != 0 && erase_char_ != kEsc;
    if (byte == kBackspace || is_erase) return char_key(kBackspace);
    if (byte == 0) return scan_code_key(scan::kCtrl2);  // Ctrl+Space, Ctrl+@, Ctrl+2
    return char_key(byte);
}

void KeyDecoder::decode_pending() {
    while (!pending_.empty()) {
        const auto first = static_cast<unsigned char>(pending_[0]);
        Step step;
        if (first == kEsc) {
            step = decode_escape(pending_, Context{awaiting_answers_, kitty_keys_, charset_});
        } else if (first < 0x80) {
            step = Unit{1, single_byte_key(first)};
        } else {
            step = decode_character(pending_, charset_);
        }
        if (!step) {
            // Only a control sequence can still be growing here: past the limit it is dropped,
            // and its remaining bytes are swallowed as they come.
            if (pending_.size() >= kMaxSequenceBytes) {
                skipping_ = pending_.starts_with("\x1b[?") ? Skipping::DeviceAttributes
                                                           : Skipping::ControlSequence;
                pending_.clear();
            }
            return;
        }
        if (step->key) push_key(std::move(*step->key));
        pending_.erase(0, step->length);
    }
}

}  // namespace hemquiz::term
