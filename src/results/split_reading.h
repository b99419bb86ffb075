// A results.txt of known size read by a few threads at once: the file is cut into stretches, each
// taken apart by a BlockReader of its own, and what each found is handed on in the file's order.
// The result is exactly what one reader fed the whole file gives: the same runs in the same order,
// the same skipped lines with the same numbers.
//
// A stretch's reading begins at the first line in it that a block could begin with (the line after
// it is the heading) and ends where the next stretch's begins. Where the reading before truly stops
// between blocks there, the stretch's reading is the one the whole file would have had. Where it
// does not (a block torn across that line, a skipped stretch still open), the file is read on in
// one from there, and the stretches are taken up again once that reading stops between blocks
// where one begins.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "results/block_reader.h"

namespace hemquiz::results {

// What a stretch's thread gathers from its runs, handed on in the file's order.
class RunGatherer {
  public:
    virtual ~RunGatherer() = default;
    // On the thread that reads the stretch.
    virtual void gather(const RunRecord& run) = 0;
    // On one thread at a time (not always the main one), in the file's order; the gatherer is
    // empty again afterwards.
    virtual void hand_on() = 0;
    // What was gathered is forgotten: the stretch was read in one instead (as hand_on() is called).
    virtual void drop() = 0;
};

// Where a reading in stretches goes. Runs reach gatherers made here, or run_found() where the file
// is read in one; lines skipped reach lines_skipped() in order, numbered as in the file. All of
// these are called by one thread at a time, as hand_on() is.
class SplitSink : public BlockSink {
  public:
    virtual std::unique_ptr<RunGatherer> make_gatherer() = 0;
    // Some run handed on had lines ended by LF alone.
    virtual void saw_line_feeds_alone() = 0;
};

struct SplitShape {
    std::size_t stretch = std::size_t{1} << 15;  // bytes; at least kSmallestStretch
    unsigned threads = 0;  // besides the main one; 0: one fewer than the processors, at most four
};

inline constexpr std::size_t kSmallestStretch = 4096;

// Whether a file of `size` bytes is read in stretches: it has two at least, and there is a thread
// to read them besides the main one (the machine has more than one processor, or `shape` asks).
bool worth_splitting(off_t size, const SplitShape& shape = {});

// What StretchReading::read() tells: all read, a read failed (its errno), or no thread could be
// started (nothing was read then; the file is for reading in one).
struct SplitOutcome {
    bool read = false;
    int error = 0;
};

// The first `size` bytes of the results file open at `fd`, read in stretches (pread(), so the
// file's offset stays), as often as asked. The threads start at the first reading and stay for
// the next.
class StretchReading {
  public:
    StretchReading(int fd, off_t size, const SplitShape& shape = {});
    ~StretchReading();
    StretchReading(const StretchReading&) = delete;
    StretchReading& operator=(const StretchReading&) = delete;

    SplitOutcome read(SplitSink& sink);

  private:
    class Pool;
    int fd_;
    off_t size_;
    SplitShape shape_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace hemquiz::results
