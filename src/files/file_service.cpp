// The table of open files by number, each with its buffer, its lock and, for appending, what
// puts it back as it was; the names are checked, completed and matched in file_names.h.
#include "files/file_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <variant>

#include "files/file_names.h"
#include "files/item_reader.h"
#include "runtime/errors.h"
#include "runtime/platform.h"
#include "runtime/termination.h"
#include "runtime/wait.h"
#include "runtime/writer.h"

namespace hemquiz {
namespace {

using files::kBufferSize;

constexpr int kLastFileNumber = 255;
// Appending looks for an end mark only this far back from the end, so that it costs the same
// whatever the size of the file.
constexpr std::size_t kTailLength = 128;
constexpr unsigned char kEndOfFileMark = 0x1A;
constexpr std::string_view kLineEnd = "\r\n";

// How long another program may keep a file locked before the open gives up, and how often the
// lock is tried in the meantime.
constexpr int64_t kLockWaitMs = 2000;
constexpr int kLockPollMs = 20;

enum class Mode { Input, Append };

struct ErrnoMapping {
    int errno_value;
    int code;
};

// Refusals at the open. A missing file or directory is told apart by open_error().
constexpr ErrnoMapping kOpenErrors[] = {
    {EACCES, err::kPathFileAccessError},
    {EPERM, err::kPathFileAccessError},
    {EROFS, err::kPathFileAccessError},
    {EISDIR, err::kPathFileAccessError},
    {ETXTBSY, err::kPermissionDenied},
    {EAGAIN, err::kPermissionDenied},
    {EMFILE, err::kTooManyFiles},
    {ENFILE, err::kTooManyFiles},
    // No room for one more entry: the file cannot be created.
    {ENOSPC, err::kTooManyFiles},
    {EDQUOT, err::kTooManyFiles},
    {ENOTDIR, err::kPathNotFound},
    {ENAMETOOLONG, err::kBadFileName},
    {ENOMEM, err::kOutOfMemory},
    {ENXIO, err::kDeviceUnavailable},
    {ENODEV, err::kDeviceUnavailable},
};

// Failures of reads, writes and the final sync; anything else is a refused access.
constexpr ErrnoMapping kTransferErrors[] = {
    {ENOSPC, err::kDiskFull},   {EDQUOT, err::kDiskFull},         {EFBIG, err::kDiskFull},
    {EIO, err::kDeviceIoError}, {EAGAIN, err::kPermissionDenied},
};

int mapped(std::span<const ErrnoMapping> table, int errno_value, int otherwise) {
    for (const ErrnoMapping& m : table) {
        if (m.errno_value == errno_value) return m.code;
    }
    return otherwise;
}

int transfer_error(int errno_value) {
    return mapped(kTransferErrors, errno_value, err::kPathFileAccessError);
}

struct AppendState {
    std::array<unsigned char, kBufferSize> buffer{};
    std::size_t held = 0;
    // Set by keep_whole_until_closed: any ending but close_file() puts the file back.
    bool keep_whole = false;
    // A block has gone to the file since the open, so putting it back has something to undo.
    bool written = false;
    off_t size_at_open = 0;
    off_t write_start = 0;
    // The bytes from write_start to the old end, which the new lines overwrite.
    std::array<unsigned char, kTailLength> overwritten{};
    std::size_t overwritten_size = 0;
};

struct OpenFile {
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { close_handle(); }

    void close_handle() {
        if (fd >= 0) ::close(fd);  // also lets go of the lock
        fd = -1;
    }

    int number = 0;
    std::string full_name;
    int fd = -1;
    bool regular = false;
    // Made by this open: its folder is synced too when the file is.
    bool created = false;
    std::string path;
    std::variant<AppendState, files::InputBuffer> side;
};

std::array<std::unique_ptr<OpenFile>, kLastFileNumber + 1> g_files;

bool valid_number(int number) {
    return number >= 1 && number <= kLastFileNumber;
}

OpenFile* find(int number) {
    return valid_number(number) ? g_files[number].get() : nullptr;
}

OpenFile& open_record(int number) {
    OpenFile* file = find(number);
    if (file == nullptr) fatal_error(err::kBadFileNameOrNumber);
    return *file;
}

bool open_under_any_number(const std::string& full_name) {
    return std::any_of(g_files.begin(), g_files.end(),
                       [&](const auto& file) { return file && file->full_name == full_name; });
}

bool write_all(int fd, const unsigned char* data, std::size_t size, int* error) {
    const int failure =
        hemquiz::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size));
    if (failure == 0) return true;
    *error = transfer_error(failure);
    return false;
}

// The one way to the disk: 0, or the errno of the failure. A descriptor that cannot be synced
// (EINVAL: a pipe or a device) has nothing to sync.
int sync_to_disk(int fd) {
    if (platform::sync_to_disk(fd) == 0 || errno == EINVAL) return 0;
    return errno;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file's bytes, and for a file this open created, its entry in the folder too.
bool sync_file_and_entry(const OpenFile& file, int* error) {
    if (!file.regular) return true;
    int failure = sync_to_disk(file.fd);
    if (failure == 0 && file.created) {
        const int folder = ::open(folder_of(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            failure = sync_to_disk(folder);
            ::close(folder);
        }
    }
    if (failure == 0) return true;
    *error = transfer_error(failure);
    return false;
}

// Best effort: this runs on the way out, and a failure here has nobody left to report to.
void put_back_as_opened(OpenFile& file, AppendState& append) {
    if (!append.written) return;
    if (::ftruncate(file.fd, append.size_at_open) != 0) return;
    if (::lseek(file.fd, append.write_start, SEEK_SET) < 0) return;
    int ignored = 0;
    if (!write_all(file.fd, append.overwritten.data(), append.overwritten_size, &ignored)) return;
    sync_file_and_entry(file, &ignored);
}

void release(int number) {
    g_files[number].reset();
}

// A failed write: the file is let go (put back first when it is kept whole) before the report, so
// that the closing action does not meet it again.
[[noreturn]] void fail_and_release(OpenFile& file, int code) {
    if (auto* append = std::get_if<AppendState>(&file.side); append && append->keep_whole) {
        put_back_as_opened(file, *append);
    }
    release(file.number);
    fatal_error(code);
}

// The buffer counts as emptied as the write begins: after a failure its text is gone.
void flush(OpenFile& file, AppendState& append) {
    std::size_t held = std::exchange(append.held, 0);
    if (held == 0) return;
    append.written = true;
    int error = 0;
    if (!write_all(file.fd, append.buffer.data(), held, &error)) fail_and_release(file, error);
}

void put(OpenFile& file, AppendState& append, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), kBufferSize - append.held);
        std::memcpy(append.buffer.data() + append.held, bytes.data(), n);
        append.held += n;
        bytes.remove_prefix(n);
        if (append.held == kBufferSize) flush(file, append);
    }
}

void commit(OpenFile& file) {
    if (auto* append = std::get_if<AppendState>(&file.side)) {
        flush(file, *append);
        int error = 0;
        if (!sync_file_and_entry(file, &error)) fail_and_release(file, error);
    }
    release(file.number);
}

[[noreturn]] void refuse_open(OpenFile& file, int code) {
    file.close_handle();
    fatal_error(code);
}

int open_error(int errno_value, const std::string& path, Mode mode) {
    if (errno_value == ENOENT) {
        // With O_CREAT only a missing directory (or a link into one) is not found.
        if (mode == Mode::Append || files::directory_missing(path)) return err::kPathNotFound;
        return err::kFileNotFound;
    }
    int otherwise = mode == Mode::Input ? err::kFileNotFound : err::kPathFileAccessError;
    return mapped(kOpenErrors, errno_value, otherwise);
}

enum class Lock { Taken, HeldByAnother, NotKept };

Lock try_whole_file_lock(int fd, bool exclusive) {
    for (;;) {
        const platform::Lock kind = exclusive ? platform::Lock::Exclusive : platform::Lock::Shared;
        if (platform::try_lock(fd, kind) == 0) return Lock::Taken;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? Lock::HeldByAnother : Lock::NotKept;
    }
}

Lock try_record_lock(int fd, bool exclusive) {
    struct flock whole {};
    whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file, however long it grows
    for (;;) {
        if (::fcntl(fd, F_SETLK, &whole) == 0) return Lock::Taken;
        if (errno == EINTR) continue;
        return errno == EACCES || errno == EAGAIN ? Lock::HeldByAnother : Lock::NotKept;
    }
}

// Other programs lock a file in either of two ways, which do not see each other: both are
// taken. A holder of either is waited for a short while, serving signals; a file system that
// keeps no locks of a kind does not stop the open.
bool take_lock(int fd, bool exclusive) {
    const int64_t deadline = monotonic_ms() + kLockWaitMs;
    bool whole_file_done = false;
    bool record_done = false;
    for (;;) {
        if (!whole_file_done) {
            whole_file_done = try_whole_file_lock(fd, exclusive) != Lock::HeldByAnother;
        }
        if (whole_file_done && !record_done) {
            record_done = try_record_lock(fd, exclusive) != Lock::HeldByAnother;
        }
        if (whole_file_done && record_done) return true;
        if (monotonic_ms() >= deadline) return false;
        wait_for(-1, 0, kLockPollMs);
        serve_signals_mid_statement();
    }
}

// Writing starts at the first end mark among the last bytes of the file, or else at its end.
int position_for_append(OpenFile& file, AppendState& append, off_t size) {
    append.size_at_open = size;
    append.write_start = size;
    if (size == 0) return 0;
    off_t tail = std::min<off_t>(size, kTailLength);
    ssize_t got;
    do {
        got = ::pread(file.fd, append.overwritten.data(), static_cast<std::size_t>(tail),
                      size - tail);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return transfer_error(errno);
    auto begin = append.overwritten.begin();
    auto mark = std::find(begin, begin + got, kEndOfFileMark);
    append.overwritten_size = static_cast<std::size_t>((begin + got) - mark);
    std::copy(mark, begin + got, begin);
    append.write_start = size - tail + (mark - begin);
    if (::lseek(file.fd, append.write_start, SEEK_SET) < 0) return err::kPathFileAccessError;
    return 0;
}

// Between blocks the signals are served, so that no file, however long or endless, keeps the
// program deaf; a pipe with nothing in it yet is waited for in the one wait.
files::Refill refill_from(const OpenFile* file) {
    return [file](std::span<unsigned char> into) -> files::FillResult {
        for (;;) {
            serve_signals_mid_statement();
            const ssize_t n = ::read(file->fd, into.data(), into.size());
            if (n >= 0) return {static_cast<std::size_t>(n), 0};
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return {0, transfer_error(errno)};
            wait_for(file->fd, POLLIN, -1);
        }
    };
}

void open_for_input(OpenFile& file, const std::string& path) {
    // Not waiting in the open: a FIFO with no writer would hold the program there for good, deaf
    // to every signal. Its reads then find the end of the data at once; a writer that is slow is
    // waited for in the one wait, since the reads do not block either.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) fatal_error(open_error(errno, path, Mode::Input));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) refuse_open(file, err::kPathFileAccessError);
    if (S_ISDIR(info.st_mode)) refuse_open(file, err::kPathFileAccessError);
    file.regular = S_ISREG(info.st_mode);
    if (!take_lock(file.fd, false)) refuse_open(file, err::kPermissionDenied);
    file.side.emplace<files::InputBuffer>(refill_from(&file));
}

// A FIFO opened for reading and writing is its own reader: the block would vanish into its
// buffer. It is opened again for writing alone, without waiting, which fails when no other
// program reads it.
void reopen_fifo_for_writing(OpenFile& file, const std::string& path) {
    file.close_handle();
    file.fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        fatal_error(errno == ENXIO ? err::kPathFileAccessError
                                   : open_error(errno, path, Mode::Append));
    }
}

// New lines go to the end of the file with O_APPEND, so that two runs never write at one offset
// even where locks are not kept; only where an end mark is written over do they go where it was.
void write_at_the_end(OpenFile& file, const AppendState& append) {
    if (append.write_start != append.size_at_open) return;
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags | O_APPEND) != 0) {
        refuse_open(file, err::kPathFileAccessError);
    }
}

// Read and write both: a file that may be written but not read is refused all the same.
void open_for_append(OpenFile& file, const std::string& path) {
    struct stat before {};
    file.created = ::stat(path.c_str(), &before) != 0 && errno == ENOENT;
    file.path = path;
    file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (file.fd < 0) fatal_error(open_error(errno, path, Mode::Append));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) refuse_open(file, err::kPathFileAccessError);
    if (S_ISFIFO(info.st_mode)) reopen_fifo_for_writing(file, path);
    if (!take_lock(file.fd, true)) refuse_open(file, err::kPermissionDenied);
    file.regular = S_ISREG(info.st_mode);
    AppendState& append = file.side.emplace<AppendState>();
    if (!file.regular) return;  // a device or a pipe: written from where it stands
    // The size once the lock is held: another run may have appended while it was waited for.
    if (::fstat(file.fd, &info) != 0) refuse_open(file, err::kPathFileAccessError);
    if (int code = position_for_append(file, append, info.st_size)) refuse_open(file, code);
    write_at_the_end(file, append);
}

void open_in_mode(std::string_view name, int file_number, Mode mode) {
    if (!valid_number(file_number)) fatal_error(err::kBadFileNameOrNumber);
    if (g_files[file_number]) fatal_error(err::kFileAlreadyOpen);
    if (int code = files::name_error(name)) fatal_error(code);
    std::string full_name = files::complete_name(name);
    if (mode == Mode::Append && open_under_any_number(full_name)) {
        fatal_error(err::kFileAlreadyOpen);
    }
    // The record holds the buffer, so it is made before the file is touched: running out of
    // memory leaves nothing created.
    std::unique_ptr<OpenFile> file(new (std::nothrow) OpenFile);
    if (!file) fatal_error(err::kOutOfMemory);
    file->number = file_number;
    file->full_name = std::move(full_name);
    std::string path = files::matching_name(name);
    if (mode == Mode::Input) {
        open_for_input(*file, path);
    } else {
        open_for_append(*file, path);
    }
    g_files[file_number] = std::move(file);
}

// Modes 2, 4 and 32 and their letters belong to no file of this program.
[[noreturn]] void unsupported_mode() {
    fatal_error(err::kBadFileMode);
}

}  // namespace

void start_file_service() {
    register_closing_action(close_all_files);
}

void open_file(std::string_view name, int file_number, int mode_code) {
    if (mode_code == kInputMode) return open_in_mode(name, file_number, Mode::Input);
    if (mode_code == kAppendMode) return open_in_mode(name, file_number, Mode::Append);
    unsupported_mode();
}

void open_file(std::string_view name, int file_number, char mode_letter) {
    if (mode_letter == 'I' || mode_letter == 'i') {
        return open_in_mode(name, file_number, Mode::Input);
    }
    if (mode_letter == 'A' || mode_letter == 'a') {
        return open_in_mode(name, file_number, Mode::Append);
    }
    unsupported_mode();
}

std::string read_item(int file_number) {
    OpenFile& file = open_record(file_number);
    auto* input = std::get_if<files::InputBuffer>(&file.side);
    if (input == nullptr) fatal_error(err::kInputPastEnd);
    files::ItemResult item;
    try {
        item = files::read_item_from(*input);
    } catch (const std::bad_alloc&) {
        fatal_error(err::kOutOfStringSpace);
    }
    if (item.error != 0) fatal_error(item.error);
    return std::move(item.text);
}

void write_line(int file_number, std::string_view text) {
    OpenFile& file = open_record(file_number);
    auto* append = std::get_if<AppendState>(&file.side);
    if (append == nullptr) fatal_error(err::kBadFileMode);
    put(file, *append, text);
    put(file, *append, kLineEnd);
}

void close_file(int file_number) {
    if (OpenFile* file = find(file_number)) commit(*file);
}

void close_all_files() {
    // A failure here is a nested fatal error whose closing steps run this again; the failed file
    // is gone from the table by then, so each round starts with what is left.
    for (int number = 1; number <= kLastFileNumber; ++number) {
        OpenFile* file = find(number);
        if (file == nullptr) continue;
        auto* append = std::get_if<AppendState>(&file->side);
        if (append != nullptr && append->keep_whole) {
            put_back_as_opened(*file, *append);
            release(number);
        } else {
            commit(*file);
        }
    }
}

void keep_whole_until_closed(int file_number) {
    OpenFile& file = open_record(file_number);
    auto* append = std::get_if<AppendState>(&file.side);
    if (append == nullptr) fatal_error(err::kBadFileMode);
    append->keep_whole = true;
}

}  // namespace hemquiz
