// The stream form: the console's output as a byte stream and its keys as bytes of another
// stream, where standard output or standard input is no terminal.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "term/stream_codec.h"

namespace hemquiz {

class StreamDevice {
  public:
    // input_fd: the stream the keys come from; output_fd: the stream the text goes to. Either
    // may be -1 (that side is a terminal). codec: the character set both streams are in.
    StreamDevice(int input_fd, int output_fd, term::StreamCodec codec = term::StreamCodec())
        : input_fd_(input_fd), output_fd_(output_fd), codec_(std::move(codec)) {}

    // Output: code page 437 codes, buffered in the streams' set, written out at flush() and
    // whenever the buffer is large. Both are false when nobody reads the output any more (EPIPE).
    bool write(std::string_view codes);
    bool flush();

    // Input: the next code; kEndOfInput at its end, kInterrupted when a signal was served while
    // waiting, and without wait kNothingYet when none is there yet.
    static constexpr int kEndOfInput = -1;
    static constexpr int kInterrupted = -2;
    static constexpr int kNothingYet = -3;
    int read_byte(bool wait);

  private:
    int input_fd_;
    int output_fd_;
    term::StreamCodec codec_;
    std::string buffer_;  // in the streams' set
};

}  // namespace hemquiz
