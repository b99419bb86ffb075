#include "console/stream_device.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/wait.h"
#include "runtime/writer.h"

namespace hemquiz {
namespace {

constexpr size_t kFlushSize = 4096;

}  // namespace

bool StreamDevice::write(std::string_view bytes) {
    buffer_.append(bytes);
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
        if (n == 1) return byte;
        // A signal that came with the end of the input is acted on first.
        if (signals_pending()) return kInterrupted;
        if (n == 0) return kEndOfInput;
        if (errno == EINTR || errno == EAGAIN) continue;
        return kEndOfInput;
    }
}

}  // namespace hemquiz
