// One file that hemquiz-results reads (or its standard input): opened, told apart by its first
// bytes (a results.txt, or a record that hemquiz --record wrote), and read in pieces once or, for
// the forms that show the figures of all runs before the runs themselves, twice. A regular file is
// simply read again; only a pipe or a terminal is copied aside, into a file in TMPDIR that has no
// name, for the second reading.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "results/split_reading.h"

namespace hemquiz::results {

enum class FileKind { Results, Record };

// How a record file begins: each of its lines is a JSON object with this first member.
inline constexpr std::string_view kRecordStart = "{\"record\":\"hemquiz";

using PieceTaker = std::function<void(std::string_view)>;

class Source {
  public:
    // `name` is a file name, or "-" for standard input. `twice`: it will be read a second time.
    Source(std::string name, bool twice) : name_(std::move(name)), twice_(twice) {}
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Opens it and reads its first bytes. False when it cannot be read (see error()).
    bool open();
    // The whole file, piece by piece; then, with read_again(), once more. False on a failure.
    bool read(const PieceTaker& take);
    bool read_again(const PieceTaker& take);
    // Either reading of a large regular results.txt, in stretches read side by side (see
    // split_reading.h). `stretched` false: it is no such file, or no thread could be had, and
    // nothing was read (read() or read_again() then). False on a failure.
    bool read_in_stretches(SplitSink& sink, bool& stretched);

    FileKind kind() const { return kind_; }
    // The name for messages: the file's, or "standard input".
    const std::string& shown_name() const;
    // What failed: "Permission denied", "No space left on device (TMPDIR: /tmp)".
    const std::string& error() const { return error_; }

  private:
    std::string name_;
    bool twice_;
    int fd_ = -1;
    bool own_fd_ = false;
    std::optional<off_t> size_;  // a regular file: the size it had when no run was appending
    std::string first_;          // the first bytes, read at the open
    int spool_fd_ = -1;          // a pipe's copy for the second reading
    std::string spool_folder_;
    std::unique_ptr<StretchReading> stretches_;  // made at the first reading in stretches
    int stretched_readings_ = 0;
    FileKind kind_ = FileKind::Results;
    std::string error_;

    bool fail(int error_number, bool spooling = false);
    bool pieces(int fd, std::optional<off_t> left, bool copy, const PieceTaker& take);
    bool read_piece(int fd, char* buffer, std::size_t wanted, std::size_t& got);
    bool make_spool();
    bool spool(std::string_view bytes);
};

// The size to read a regular file up to: hemquiz locks results.txt while its block goes in, and
// the size once that lock could be had leaves a block added meanwhile out. On a share the kernel's
// locks may stay inside each machine: the lock file beside `name` (results.txt.lock) is waited for
// too. Nothing for a pipe.
std::optional<off_t> settled_size(int fd, const std::string& name);

}  // namespace hemquiz::results
