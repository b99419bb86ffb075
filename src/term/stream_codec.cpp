/*
 * Converts between code page 437 codes and the locale's bytes. Output is encoded code by code,
 * while input keeps state: feed() queues bytes and next_code() takes codes off the front of that
 * queue, so one fed byte may release several codes.
 */
#include "term/stream_codec.h"

#include <utility>

namespace hemquiz::term {

StreamCodec::StreamCodec(Charset charset) : charset_(std::move(charset)), passes_bytes_() {}

bool StreamCodec::passes_bytes() const {
    if (!passes_bytes_) passes_bytes_ = charset_.c_locale() || charset_.fell_back();
    return *passes_bytes_;
}

void StreamCodec::encode(std::string_view codes, std::string& out) const {
    if (passes_bytes()) {
        out.append(codes);
        return;
    }
    for (const char c : codes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20) {
            out.push_back(c);
        } else {
            out.append(charset_.glyph(code));
        }
    }
}

std::optional<unsigned char> StreamCodec::next_code(bool input_ended) {
    while (!pending_.empty()) {
        const auto first = static_cast<unsigned char>(pending_[0]);
        if (first < 0x80 || passes_bytes()) {
            pending_.erase(0, 1);
            return first;
        }
        const Charset::Rest rest = input_ended ? Charset::Rest::CutOff : Charset::Rest::MayFollow;
        const std::optional<TypedCharacter> typed = charset_.decode(pending_, rest);
        if (!typed) return std::nullopt;
        // Only the first byte is given up; those behind it stay queued and are decoded afresh.
        if (!typed->character) {
            pending_.erase(0, 1);
            return first;
        }
        pending_.erase(0, typed->length);
        // A character without a code is already consumed here, and the loop tries the next.
        if (typed->code > 0) return static_cast<unsigned char>(typed->code);
    }
    return std::nullopt;
}

}  // namespace hemquiz::term
