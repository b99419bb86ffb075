// The reading side of a file open for input: a 512-byte buffer refilled from a byte source, and
// the rules that cut its bytes into items. Nothing here touches a file or ends the program, so the
// item rules can be tested and fuzzed over any bytes.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace hemquiz::files {

inline constexpr std::size_t kBufferSize = 512;
// The longest text there can be; a longer item is error 5.
inline constexpr std::size_t kMaxTextLength = 32767;

// What one refill brought: up to the buffer's size of bytes (none at the end of the file), or
// the numbered error of a failed read.
struct FillResult {
    std::size_t count = 0;
    int error = 0;
};
using Refill = std::function<FillResult(std::span<unsigned char> into)>;

// Bytes one at a time from the buffer, with the end of data and the read-back of the last byte.
class InputBuffer {
  public:
    static constexpr int kEndOfData = -1;

    explicit InputBuffer(Refill refill) : refill_(std::move(refill)) {}

    // The next byte (0 to 255), or kEndOfData once for good: the end of the file, a byte 0x1A,
    // or a failed read. Inline for the bytes already in the buffer, which are nearly all.
    int next() {
        if (more_data_ && position_ < count_ && bytes_[position_] != kEndOfFileMark) {
            return bytes_[position_++];
        }
        return next_with_refill();
    }
    // The byte that next() delivered last is delivered again by the next call.
    void read_back();
    // The error of the read that failed, or 0.
    int failure() const { return failure_; }

  private:
    static constexpr unsigned char kEndOfFileMark = 0x1A;

    // next() where the buffer is used up, the data has ended or the end-of-file mark comes.
    int next_with_refill();

    Refill refill_;
    std::array<unsigned char, kBufferSize> bytes_{};
    std::size_t count_ = 0;
    std::size_t position_ = 0;
    bool more_data_ = true;
    int failure_ = 0;
};

// One item, or the error that reading it met (then text is empty).
struct ItemResult {
    std::string text;
    int error = 0;
};

ItemResult read_item_from(InputBuffer& input);

}  // namespace hemquiz::files
