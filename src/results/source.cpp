#include "results/source.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

}  // namespace

std::optional<off_t> settled_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // A shared lock, taken and let go at once, waits for a block being appended to be whole. It
    // is not kept while reading, which would keep the next run waiting. Without a lock in time
    // (or on a file system without locks) the size is what it is now.
    constexpr std::int64_t kPatienceMs = 2000;
    constexpr std::int64_t kPollMs = 10;
    const std::int64_t deadline = monotonic_ms() + kPatienceMs;
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || monotonic_ms() >= deadline) break;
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
    for (;;) {
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) return fail(errno);
    }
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
    size_ = settled_size(fd_);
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

bool Source::pieces(int fd, std::optional<off_t> left, bool copy, const PieceTaker& take) {
    std::vector<char>& buffer = piece_buffer();
    for (;;) {
        std::size_t wanted = buffer.size();
        if (left) {
            if (*left <= 0) break;
            wanted = static_cast<std::size_t>(std::min<off_t>(*left, static_cast<off_t>(wanted)));
        }
        std::size_t got = 0;
        if (!read_piece(fd, buffer.data(), wanted, got)) return false;
        if (got == 0) break;
        if (left) *left -= static_cast<off_t>(got);
        const std::string_view piece(buffer.data(), got);
        if (copy && !spool(piece)) return false;
        take(piece);
    }
    return true;
}

}  // namespace hemquiz::results
