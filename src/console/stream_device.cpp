#include "console/stream_device.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "runtime/wait.h"
#include "runtime/writer.h"

namespace hemquiz {
namespace {

constexpr size_t kFlushSize = 4096;

}  // namespace

bool StreamDevice::write(std::string_view codes) {
    codec_.encode(codes, buffer_);
    return buffer_.size() < kFlushSize || flush();
}

bool StreamDevice::flush() {
    if (buffer_.empty() || output_fd_ < 0) return true;
    const int error = hemquiz::write_all(output_fd_, buffer_);
    buffer_.clear();
    return error != EPIPE;
}

int StreamDevice::read_byte(bool wait) {
    for (;;) {
        if (const std::optional<unsigned char> code = codec_.next_code(false)) return *code;
        switch (wait_for(input_fd_, POLLIN, wait ? -1 : 0)) {
            case Woke::Signal:
                return kInterrupted;
            case Woke::Timeout:
                return kNothingYet;
            case Woke::Ready:
                break;
        }
        unsigned char byte = 0;
        const ssize_t n = ::read(input_fd_, &byte, 1);
        if (n == 1) {
            codec_.feed(byte);
            continue;
        }
        // A signal that came with the end of the input is acted on first.
        if (signals_pending()) return kInterrupted;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The end: the bytes of a character cut off by it still count.
        if (const std::optional<unsigned char> code = codec_.next_code(true)) return *code;
        return kEndOfInput;
    }
}

}  // namespace hemquiz
