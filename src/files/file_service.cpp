// Names on a file system that tells capitals from small letters: a file with exactly the name
// given is taken; failing that, the one entry of its directory whose name differs in case only;
// failing that (no such entry, or several), the name as given, which a new file is also created as.
#include "files/file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <variant>

#include "files/file_names.h"
#include "files/item_reader.h"
#include "runtime/errors.h"
#include "runtime/platform.h"
#include "runtime/termination.h"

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
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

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
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = transfer_error(errno);
            return false;
        }
        if (n == 0) {
            *error = err::kDiskFull;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sync_to_disk(const OpenFile& file, int* error) {
    if (!file.regular || platform::sync_to_disk(file.fd) == 0 || errno == EINVAL) return true;
    *error = transfer_error(errno);
    return false;
}

// Best effort: this runs on the way out, and a failure here has nobody left to report to.
void put_back_as_opened(OpenFile& file, AppendState& append) {
    if (!append.written) return;
    if (::ftruncate(file.fd, append.size_at_open) != 0) return;
    if (::lseek(file.fd, append.write_start, SEEK_SET) < 0) return;
    int ignored = 0;
    if (!write_all(file.fd, append.overwritten.data(), append.overwritten_size, &ignored)) return;
    sync_to_disk(file, &ignored);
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
        if (!sync_to_disk(file, &error)) fail_and_release(file, error);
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

// Another program's lock is waited for a short while. A file system that keeps no locks at all
// does not stop the open.
bool take_lock(int fd, platform::Lock lock) {
    auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (platform::try_lock(fd, lock) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kLockPoll);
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

files::Refill refill_from(const OpenFile* file) {
    return [file](std::span<unsigned char> into) -> files::FillResult {
        for (;;) {
            ssize_t n = ::read(file->fd, into.data(), into.size());
            if (n >= 0) return {static_cast<std::size_t>(n), 0};
            if (errno != EINTR) return {0, transfer_error(errno)};
        }
    };
}

void open_for_input(OpenFile& file, const std::string& path) {
    // Not waiting in the open: a FIFO with no writer would hold the program there for good, deaf
    // to every signal. Its reads then find the end of the data at once.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) fatal_error(open_error(errno, path, Mode::Input));
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        refuse_open(file, err::kPathFileAccessError);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) refuse_open(file, err::kPathFileAccessError);
    if (S_ISDIR(info.st_mode)) refuse_open(file, err::kPathFileAccessError);
    file.regular = S_ISREG(info.st_mode);
    if (!take_lock(file.fd, platform::Lock::Shared)) refuse_open(file, err::kPermissionDenied);
    file.side.emplace<files::InputBuffer>(refill_from(&file));
}

// Read and write both: a file that may be written but not read is refused all the same.
void open_for_append(OpenFile& file, const std::string& path) {
    file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (file.fd < 0) fatal_error(open_error(errno, path, Mode::Append));
    if (!take_lock(file.fd, platform::Lock::Exclusive)) refuse_open(file, err::kPermissionDenied);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) refuse_open(file, err::kPathFileAccessError);
    file.regular = S_ISREG(info.st_mode);
    AppendState& append = file.side.emplace<AppendState>();
    if (!file.regular) return;  // a device or a pipe: written from where it stands
    if (int code = position_for_append(file, append, info.st_size)) refuse_open(file, code);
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
