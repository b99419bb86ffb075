// Sequential text files under file numbers 1 to 255: opened for input and read item by item, or
// opened for appending and written line by line, each through a 512-byte buffer. Every failure is
// a numbered fatal error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hemquiz {

inline constexpr int kInputMode = 1;    // "I"
inline constexpr int kOutputMode = 2;   // "O", not part of this program
inline constexpr int kRandomMode = 4;   // "R", not part of this program
inline constexpr int kAppendMode = 8;   // "A"
inline constexpr int kBinaryMode = 32;  // "B", not part of this program

struct FileServiceSettings {
    // How long another program may keep a file locked before the open gives up.
    std::int64_t lock_wait_ms = 2000;
};

// Registers close_all_files as a closing action.
void start_file_service(FileServiceSettings settings = {});

void open_file(std::string_view name, int file_number, int mode_code);
void open_file(std::string_view name, int file_number, char mode_letter);
std::string read_item(int file_number);
void write_line(int file_number, std::string_view text);
void close_file(int file_number);
void close_all_files();

// A file open for appending whose lines must land whole or not at all: they wait in memory until
// close_file(), which writes them in one piece, syncs them and reads them back. Any other ending
// (a fatal error, a break, a terminating signal, a failed write) puts the file back byte for byte
// as it was at the open, and removes it if the open made it; a block that reads back wrong is a
// failed write ("Device I/O error").
void keep_whole_until_closed(int file_number);

// Up to `size` bytes from `offset` into `into` (pread(), again after a signal), fewer only at the
// end of the file: how many, or -1 with errno set. The file's offset stays.
ssize_t read_at(int fd, char* into, std::size_t size, off_t offset);

}  // namespace hemquiz
