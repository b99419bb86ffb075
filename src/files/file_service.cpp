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

#include "files/file_lock.h"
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

// An existing file is opened without O_CREAT; one that turns out to be missing is made with
// O_EXCL. Both are tried this often before a link to nothing is taken for what it is.
constexpr int kOpenTries = 3;
constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY;

FileServiceSettings g_settings;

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
    // Set by keep_whole_until_closed: any ending but close_file() puts the file back, and every
    // line waits in `block` until the close writes them in one piece, so that no kill or power
    // cut between two writes can leave half a block.
    bool keep_whole = false;
    std::string block;
    // How much of the block the file has taken: what putting it back has to undo.
    std::size_t landed = 0;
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

    // Also lets go of the kernel's locks; the lock file goes with the record.
    void close_handle() {
        if (write_fd >= 0) ::close(write_fd);
        if (fd >= 0) ::close(fd);
        fd = -1;
        write_fd = -1;
    }

    // Where the lines go: the end-mark descriptor where there is one.
    int out() const { return write_fd >= 0 ? write_fd : fd; }

    int number = 0;
    std::string full_name;
    files::LockFile lock_file;  // destroyed after the descriptors are closed
    int fd = -1;
    // Without O_APPEND, for writing over an end mark; `fd` keeps the locks.
    int write_fd = -1;
    bool regular = false;
    // Made by this open: its folder is synced too when the file is.
    bool created = false;
    std::string path;
    std::variant<AppendState, files::InputBuffer> side;
};

std::array<std::unique_ptr<OpenFile>, kLastFileNumber + 1> g_files;
// The record of a file being opened: an ending meanwhile (a fatal error, a signal served while a
// lock is waited for) lets go of what the open has taken so far.
std::unique_ptr<OpenFile> g_opening;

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

// The file's bytes, and for a file this open created, its entry in the folder too.
bool sync_file_and_entry(const OpenFile& file, int* error) {
    if (!file.regular) return true;
    int failure = sync_to_disk(file.fd);
    if (failure == 0 && file.created) {
        const int folder =
            ::open(files::folder_of(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            failure = sync_to_disk(folder);
            ::close(folder);
        }
    }
    if (failure == 0) return true;
    *error = transfer_error(failure);
    return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still leads to the file open as `info`.
bool still_named(const std::string& path, const struct stat& info) {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && same_file(now, info);
}

// A file this run made goes again, if the name still leads to it.
void remove_created(const OpenFile& file) {
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !still_named(file.path, info)) return;
    if (::unlink(file.path.c_str()) != 0) return;
    const int folder =
        ::open(files::folder_of(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        sync_to_disk(folder);
        ::close(folder);
    }
}

// Whether the file holds the first `count` bytes of the block at `offset`.
bool block_at(const OpenFile& file, const AppendState& append, off_t offset, std::size_t count) {
    if (offset < 0) return false;
    std::string back(count, '\0');
    return read_at(file.fd, back.data(), back.size(), offset) == static_cast<ssize_t>(count) &&
           std::string_view(append.block).substr(0, count) == back;
}

// Appended with O_APPEND: what landed is at the end of the file, wherever the server put it. It
// is cut off only once it reads back as this run's own: a size from a share's cache could
// otherwise cut off another machine's block.
void take_back_appended(OpenFile& file, const AppendState& append) {
    std::int64_t size = 0;
    if (platform::fresh_size(file.fd, &size) != 0) return;
    const off_t start = static_cast<off_t>(size) - static_cast<off_t>(append.landed);
    if (start < 0 || !block_at(file, append, start, append.landed)) return;
    if (file.created && start == 0) return remove_created(file);
    if (append.landed == 0 || ::ftruncate(file.fd, start) != 0) return;
    int ignored = 0;
    sync_file_and_entry(file, &ignored);
}

// Written over an end mark: the old end and the bytes from the mark on come back.
void write_over_again(OpenFile& file, const AppendState& append) {
    if (append.landed == 0 || !block_at(file, append, append.write_start, append.landed)) return;
    if (::ftruncate(file.write_fd, append.size_at_open) != 0) return;
    if (::lseek(file.write_fd, append.write_start, SEEK_SET) < 0) return;
    int ignored = 0;
    if (!write_all(file.write_fd, append.overwritten.data(), append.overwritten_size, &ignored)) {
        return;
    }
    sync_file_and_entry(file, &ignored);
}

// Best effort: this runs on the way out, and a failure here has nobody left to report to.
void put_back_as_opened(OpenFile& file, AppendState& append) {
    if (!file.regular) return;
    if (file.write_fd >= 0) return write_over_again(file, append);
    take_back_appended(file, append);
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
    int error = 0;
    if (!write_all(file.out(), append.buffer.data(), held, &error)) fail_and_release(file, error);
}

void put(OpenFile& file, AppendState& append, std::string_view bytes) {
    if (append.keep_whole) {
        try {
            append.block += bytes;
        } catch (const std::bad_alloc&) {
            fatal_error(err::kOutOfMemory);
        }
        return;
    }
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), kBufferSize - append.held);
        std::memcpy(append.buffer.data() + append.held, bytes.data(), n);
        append.held += n;
        bytes.remove_prefix(n);
        if (append.held == kBufferSize) flush(file, append);
    }
}

// The whole block in one write.
void write_block(OpenFile& file, AppendState& append) {
    if (append.block.empty()) return;
    if (int failure = hemquiz::write_all(file.out(), append.block, &append.landed)) {
        fail_and_release(file, transfer_error(failure));
    }
}

// A share may drop a write or place it elsewhere and still report success: the block is read
// back from the file system, its size asked afresh first so that the client does not cut the
// read at the size it saw before, and must be there as written. With O_APPEND the server puts it
// at its own end, which a share's cached size may have placed too early: the end is looked at
// too.
void check_read_back(OpenFile& file, AppendState& append) {
    if (!file.regular || append.block.empty()) return;
    std::int64_t size = 0;
    if (platform::fresh_size(file.fd, &size) != 0) fail_and_release(file, transfer_error(errno));
    const std::size_t length = append.block.size();
    if (block_at(file, append, append.write_start, length)) return;
    const off_t end_start = static_cast<off_t>(size) - static_cast<off_t>(length);
    if (file.write_fd < 0 && block_at(file, append, end_start, length)) return;
    fail_and_release(file, err::kDeviceIoError);
}

void commit(OpenFile& file) {
    if (auto* append = std::get_if<AppendState>(&file.side)) {
        if (append->keep_whole) {
            write_block(file, *append);
        } else {
            flush(file, *append);
        }
        int error = 0;
        if (!sync_file_and_entry(file, &error)) fail_and_release(file, error);
        if (append->keep_whole) check_read_back(file, *append);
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
    const int64_t deadline = monotonic_ms() + g_settings.lock_wait_ms;
    if (!files::take_kernel_locks(file.fd, false, deadline)) {
        refuse_open(file, err::kPermissionDenied);
    }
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

// A folder that its group (or everyone) may write gives the file made in it the same, read and
// write, whatever the umask, as a shared repository does: the next account of a class appends to
// it.
void share_as_its_folder(int fd, const std::string& path) {
    struct stat folder {};
    struct stat made {};
    if (::stat(files::folder_of(path).c_str(), &folder) != 0 || ::fstat(fd, &made) != 0) return;
    const mode_t had = made.st_mode & 07777;
    mode_t mode = had;
    if ((folder.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
    if ((folder.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
    if (mode != had) ::fchmod(fd, mode);
}

// New lines go to the end of the file with O_APPEND given to open() itself, which a share's
// client passes on to its server (a later fcntl is not), so that two runs never write at one
// offset even where the locks are not seen. An existing file is opened as it is, without O_CREAT,
// which a sticky folder such as /tmp refuses for another account's file; only a missing one is
// made, with O_EXCL, so that the run knows that the file is its own.
void open_or_create(OpenFile& file, const std::string& path) {
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        file.fd = ::open(path.c_str(), kAppendFlags);
        if (file.fd >= 0) return;
        if (errno != ENOENT) fatal_error(open_error(errno, path, Mode::Append));
        file.fd = ::open(path.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0666);
        if (file.fd >= 0) {
            file.created = true;
            share_as_its_folder(file.fd, path);
            return;
        }
        if (errno != EEXIST) fatal_error(open_error(errno, path, Mode::Append));
    }
    // There and not there: a link to nothing, whose target is made, as it always was.
    file.fd = ::open(path.c_str(), kAppendFlags | O_CREAT, 0666);
    if (file.fd < 0) fatal_error(open_error(errno, path, Mode::Append));
}

// The one case without O_APPEND: the new lines start on an end mark, so a second descriptor
// writes there, while the first keeps the locks.
void open_for_writing_over_the_mark(OpenFile& file, const std::string& path,
                                    const AppendState& append, const struct stat& info) {
    file.write_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (file.write_fd < 0) refuse_open(file, open_error(errno, path, Mode::Append));
    struct stat other {};
    if (::fstat(file.write_fd, &other) != 0 || !same_file(info, other) ||
        ::lseek(file.write_fd, append.write_start, SEEK_SET) < 0) {
        refuse_open(file, err::kPathFileAccessError);
    }
}

// Read and write both: a file that may be written but not read is refused all the same.
void open_for_append(OpenFile& file, const std::string& path) {
    file.path = path;
    const int64_t deadline = monotonic_ms() + g_settings.lock_wait_ms;
    // The lock file first: on a share it is the one lock that the other machines see, and a file
    // opened after it shows the size that the server has.
    if (!files::take_lock_file(path, deadline, &file.lock_file)) {
        fatal_error(err::kPermissionDenied);
    }
    struct stat info {};
    for (int attempt = 1;; ++attempt) {
        open_or_create(file, path);
        if (::fstat(file.fd, &info) != 0) refuse_open(file, err::kPathFileAccessError);
        if (S_ISFIFO(info.st_mode)) reopen_fifo_for_writing(file, path);
        if (!files::take_kernel_locks(file.fd, true, deadline)) {
            refuse_open(file, err::kPermissionDenied);
        }
        // A program that made the file and failed removes it again: one that opened it meanwhile
        // and waited for the lock opens the name afresh.
        if (!S_ISREG(info.st_mode) || still_named(path, info) || attempt == kOpenTries) break;
        file.close_handle();
        file.created = false;
    }
    file.regular = S_ISREG(info.st_mode);
    AppendState& append = file.side.emplace<AppendState>();
    if (!file.regular) return;  // a device or a pipe: written from where it stands
    // The size once the locks are held, from the server itself: another run may have appended
    // while they were waited for, on this machine or another.
    std::int64_t size = 0;
    if (platform::fresh_size(file.fd, &size) != 0) refuse_open(file, err::kPathFileAccessError);
    if (int code = position_for_append(file, append, static_cast<off_t>(size))) {
        refuse_open(file, code);
    }
    if (append.write_start != append.size_at_open) {
        open_for_writing_over_the_mark(file, path, append, info);
    }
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
    g_opening = std::move(file);
    if (mode == Mode::Input) {
        open_for_input(*g_opening, path);
    } else {
        open_for_append(*g_opening, path);
    }
    g_files[file_number] = std::move(g_opening);
}

// Modes 2, 4 and 32 and their letters belong to no file of this program.
[[noreturn]] void unsupported_mode() {
    fatal_error(err::kBadFileMode);
}

}  // namespace

void start_file_service(FileServiceSettings settings) {
    g_settings = settings;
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
    g_opening.reset();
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
    append->block.assign(reinterpret_cast<const char*>(append->buffer.data()), append->held);
    append->held = 0;
}

ssize_t read_at(int fd, char* into, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace hemquiz
