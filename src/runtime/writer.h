// The one writer: every byte the program writes, to any descriptor (the terminal, the stream
// output, the printer pipe, the termination report, the files), goes through write_all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace hemquiz {

// Writes all of bytes: short writes are finished, EINTR retried, EAGAIN waited out in the one wait
// (for POLLOUT, serving the signals that end the program meanwhile). Returns 0, or the errno of
// the failure: EPIPE when nobody reads any more, ENOSPC for a write that took nothing.
int write_all(int fd, std::string_view bytes);
// The same, adding to *written each byte the descriptor takes as it goes, so that whoever undoes
// a failed write, even from an ending served in the middle of it, knows how much there is.
int write_all(int fd, std::string_view bytes, std::size_t* written);

// As write_all, where the reader may stall (the printer's spooler): EAGAIN is waited out by
// wait(fd, deadline_ms), which may serve more than the endings (read keys, say) and returns false
// to stop the write (ECANCELED); at deadline_ms the write gives up (ETIMEDOUT).
using WriteWait = std::function<bool(int fd, int64_t deadline_ms)>;
int write_all_waiting(int fd, std::string_view bytes, int64_t deadline_ms, const WriteWait& wait);

// The same from inside a signal handler: async-signal-safe calls only, and EAGAIN waits a short
// while at most.
int write_all_from_handler(int fd, std::string_view bytes);

// From now on every write waits for its descriptor at most this long in all, then gives up with
// ETIMEDOUT: the program is ending and must not hang on a reader that never reads.
void limit_write_waits(int total_ms);

}  // namespace hemquiz
