#include "results/source.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "files/file_lock.h"
#include "results/split_reading.h"
#include "runtime/platform.h"
#include "runtime/wait.h"
#include "runtime/writer.h"

namespace hemquiz::results {
namespace {

constexpr std::size_t kPiece = 1 << 16;
const std::string kStandardInput = "standard input";

std::vector<char>& piece_buffer() {
    static std::vector<char> buffer(kPiece);
    return buffer;
}

// One read(), again after a signal: the bytes read, or -1 with errno.
ssize_t read_some(int fd, char* buffer, std::size_t wanted) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// A regular file read ahead of its reader, on a thread of its own, into a few buffers that go
// round: the kernel's copying of the file and the taking apart of what it copied go on side by
// side, and a reading takes about the longer of the two instead of both.
// The pieces come in the file's order, so the reader sees exactly what read() in turn would give.
// Either side sleeps only when it has to, and the reading side, once every buffer is full, until
// half of them are free again: a wake-up costs more than a piece.
class ReadAhead {
  public:
    ReadAhead(int fd, off_t left) : fd_(fd), left_(left) {
        for (std::vector<char>& buffer : buffers_) buffer.resize(kPiece);
        // On a single processor the two sides would only take turns, with a switch between them
        // for every piece.
        if (platform::usable_processors() < 2) return;
        try {
            thread_ = std::thread([this] { read_all(); });
        } catch (const std::system_error&) {
            // No thread to be had (the user's processes at their limit, as on a busy shared
            // machine): the pieces are read in turn, as a pipe's are.
        }
    }
    ~ReadAhead() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        can_read_.notify_one();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next piece, which stays valid until the next call; empty at the end. False when a read
    // failed: `error` is its errno.
    bool next(std::string_view& piece, int& error) {
        if (!thread_.joinable()) return next_in_turn(piece, error);
        std::unique_lock<std::mutex> lock(mutex_);
        if (given_ > 0) {
            ++given_back_;  // the piece given last is done with
            if (reading_waits_ && read_ - given_back_ <= kBuffers / 2) can_read_.notify_one();
        }
        taking_waits_ = true;
        can_take_.wait(lock, [this] { return read_ > given_ || ended_; });
        taking_waits_ = false;
        if (read_ > given_) {
            const std::size_t at = given_++ % kBuffers;
            piece = std::string_view(buffers_[at].data(), sizes_[at]);
            return true;
        }
        piece = {};
        error = error_;
        return error_ == 0;
    }

  private:
    static constexpr std::size_t kBuffers = 8;
    int fd_;
    off_t left_;
    std::array<std::vector<char>, kBuffers> buffers_;
    std::array<std::size_t, kBuffers> sizes_{};
    std::mutex mutex_;
    std::condition_variable can_read_;
    std::condition_variable can_take_;
    bool reading_waits_ = false;
    bool taking_waits_ = false;
    std::size_t read_ = 0;        // pieces read so far
    std::size_t given_ = 0;       // pieces given to the reader
    std::size_t given_back_ = 0;  // of those, the ones it is done with
    bool ended_ = false;          // no more pieces: the end, or a failure (error_)
    int error_ = 0;
    bool stopping_ = false;  // the reader is gone
    std::thread thread_;     // started last, when all the above is there

    // The next piece read here and now, into the first buffer.
    bool next_in_turn(std::string_view& piece, int& error) {
        piece = {};
        const ssize_t got = read_some(fd_, buffers_[0].data(), wanted());
        if (got < 0) {
            error = errno;
            return false;
        }
        left_ -= got;
        piece = std::string_view(buffers_[0].data(), static_cast<std::size_t>(got));
        return true;
    }

    // The bytes the next read asks for: a buffer's worth, or what is left of the file.
    std::size_t wanted() const {
        return static_cast<std::size_t>(std::min<off_t>(left_, static_cast<off_t>(kPiece)));
    }

    void read_all() {
        for (;;) {
            std::size_t at = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (read_ - given_back_ == kBuffers) {
                    reading_waits_ = true;
                    can_read_.wait(
                        lock, [this] { return stopping_ || read_ - given_back_ <= kBuffers / 2; });
                    reading_waits_ = false;
                }
                if (stopping_) return;
                at = read_ % kBuffers;
            }
            // The buffer at `at` is the reader's no longer: it is read into without the lock.
            const ssize_t got = read_some(fd_, buffers_[at].data(), wanted());
            const int error = got < 0 ? errno : 0;
            const std::lock_guard<std::mutex> lock(mutex_);
            if (got <= 0) {
                ended_ = true;
                error_ = error;
            } else {
                left_ -= got;
                sizes_[at] = static_cast<std::size_t>(got);
                ++read_;
            }
            if (taking_waits_) can_take_.notify_one();
            if (ended_) return;
        }
    }
};

}  // namespace

std::optional<off_t> settled_size(int fd, const std::string& name) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // A shared lock, taken and let go at once, waits for a block being appended to be whole, and so
    // does the lock file that hemquiz makes beside the file before it (on a share, the one lock
    // that other machines see). Neither is kept while reading, which would keep the next run
    // waiting. Without both in time (or on a file system without locks) the size is what it is.
    constexpr std::int64_t kPatienceMs = 2000;
    constexpr std::int64_t kPollMs = 10;
    const std::int64_t deadline = monotonic_ms() + kPatienceMs;
    for (;;) {
        const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (!locked && errno == EINTR) continue;
        // A file system without kernel locks refuses them with another error: none to wait for.
        const bool kernel_locks_free = locked || errno != EWOULDBLOCK;
        if (kernel_locks_free && (name.empty() || !files::lock_file_held(name))) break;
        if (locked) ::flock(fd, LOCK_UN);
        if (monotonic_ms() >= deadline) break;
        // No signal is served here: the program has no signal handlers of its own.
        wait_until(-1, 0, std::min(deadline, monotonic_ms() + kPollMs), Serve::None);
    }
    const bool known = ::fstat(fd, &status) == 0;
    ::flock(fd, LOCK_UN);
    if (!known) return std::nullopt;
    return status.st_size;
}

Source::~Source() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
    if (spool_fd_ >= 0) ::close(spool_fd_);
}

const std::string& Source::shown_name() const {
    return name_ == "-" ? kStandardInput : name_;
}

bool Source::fail(int error_number, bool spooling) {
    error_ = std::strerror(error_number);
    if (spooling) error_ += " (a copy kept for the second reading, in " + spool_folder_ + ")";
    return false;
}

bool Source::read_piece(int fd, char* buffer, std::size_t wanted, std::size_t& got) {
    const ssize_t n = read_some(fd, buffer, wanted);
    if (n < 0) return fail(errno);
    got = static_cast<std::size_t>(n);
    return true;
}

bool Source::open() {
    if (name_ == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return fail(errno);
        own_fd_ = true;
    }
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) return fail(EISDIR);
    size_ = settled_size(fd_, name_ == "-" ? std::string() : name_);
    if (!size_ && twice_ && !make_spool()) return false;
    // The first bytes tell the kind of file.
    first_.resize(std::min<std::size_t>(kPiece, size_ ? static_cast<std::size_t>(*size_) : kPiece));
    std::size_t held = 0;
    while (held < first_.size()) {
        std::size_t got = 0;
        if (!read_piece(fd_, first_.data() + held, first_.size() - held, got)) return false;
        if (got == 0) break;
        held += got;
        if (std::string_view(first_.data(), held).find('\n') != std::string_view::npos) break;
    }
    first_.resize(held);
    kind_ =
        std::string_view(first_).starts_with(kRecordStart) ? FileKind::Record : FileKind::Results;
    return true;
}

bool Source::make_spool() {
    const char* tmpdir = std::getenv("TMPDIR");
    spool_folder_ = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string path = spool_folder_ + "/hemquiz-results-XXXXXX";
    spool_fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (spool_fd_ < 0) return fail(errno, true);
    ::unlink(path.c_str());  // gone with the descriptor, whatever way the program ends
    return true;
}

bool Source::spool(std::string_view bytes) {
    if (spool_fd_ < 0) return true;
    const int error = write_all(spool_fd_, bytes);
    return error == 0 || fail(error, true);
}

bool Source::read(const PieceTaker& take) {
    if (!spool(first_)) return false;
    if (!first_.empty()) take(first_);
    std::optional<off_t> left;
    if (size_) left = *size_ - static_cast<off_t>(first_.size());
    first_.clear();
    first_.shrink_to_fit();
    return pieces(fd_, left, true, take);
}

bool Source::read_again(const PieceTaker& take) {
    const int fd = size_ ? fd_ : spool_fd_;
    if (fd < 0) return true;
    if (::lseek(fd, 0, SEEK_SET) < 0) return fail(errno, !size_);
    return pieces(fd, size_, false, take);
}

bool Source::read_in_stretches(SplitSink& sink, bool& stretched) {
    stretched = false;
    if (!size_ || kind_ != FileKind::Results || !worth_splitting(*size_)) return true;
    if (!stretches_) stretches_ = std::make_unique<StretchReading>(fd_, *size_);
    const SplitOutcome outcome = stretches_->read(sink);
    stretched = outcome.read;
    if (stretched) {
        first_.clear();
        first_.shrink_to_fit();
    }
    // After the last reading its threads end: they are not kept while other files are read.
    ++stretched_readings_;
    if (stretched_readings_ == (twice_ ? 2 : 1)) stretches_.reset();
    return outcome.error == 0 || fail(outcome.error);
}

bool Source::pieces(int fd, std::optional<off_t> left, bool copy, const PieceTaker& take) {
    // A regular file (its size known, so never copied aside) is read ahead; a pipe piece by
    // piece as it comes.
    if (left) {
        ReadAhead ahead(fd, *left);
        std::string_view piece;
        int error = 0;
        while (ahead.next(piece, error) && !piece.empty()) take(piece);
        return error == 0 || fail(error);
    }
    std::vector<char>& buffer = piece_buffer();
    for (;;) {
        std::size_t got = 0;
        if (!read_piece(fd, buffer.data(), buffer.size(), got)) return false;
        if (got == 0) break;
        const std::string_view piece(buffer.data(), got);
        if (copy && !spool(piece)) return false;
        take(piece);
    }
    return true;
}

}  // namespace hemquiz::results
