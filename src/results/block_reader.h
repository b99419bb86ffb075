// Reading results.txt back: its bytes, fed in pieces of any size, become the runs of the whole
// 11-line blocks, and every stretch of lines that is not part of one is named by its line numbers.
// Memory stays the same whatever the size of the file: at most one block's lines are held.
//
// The end of the file is where hemquiz would go on writing: at the first byte 0x1A among its last
// 128 bytes, or else at its end. A 0x1A anywhere before (a name typed with Ctrl+Z) is a byte like
// any other. Lines end with CR LF as hemquiz writes them, or with LF alone (a file that passed
// through dos2unix or an editor).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/tables.h"

namespace hemquiz::results {

// A group's verdict: its L, R or I sentence, or the inconclusive one.
enum class Verdict : unsigned char { L, R, I, Inconclusive };

// The three overall percentages, in this order.
enum Share : int { kLeft = 0, kRight = 1, kMixed = 2, kShareCount = 3 };

// How a run ended, as a record tells it.
inline constexpr std::string_view kCompleted = "completed";

struct RunRecord {
    // Line 1 as it stands in results.txt: code page 437 bytes; from a record, UTF-8 (name_utf8).
    std::string name;
    bool name_utf8 = false;
    std::array<int, kShareCount> percent{};
    std::array<Verdict, kGroupCount> verdicts{};
    bool line_feeds_alone = false;  // some of its lines end with LF alone

    // What only a record (hemquiz --record) tells: when the run was made and how it ended.
    bool dated = false;
    std::string start;  // ISO 8601 with the offset, as recorded
    std::string end;
    std::int64_t seconds = 0;       // from the start to the end
    std::string ended{kCompleted};  // "completed", "break", "error" or "signal"
    std::string ending;             // "Disk full in line 1520", "SIGTERM"; empty otherwise
    std::string answers;            // the letters given, in order

    bool finished() const { return ended == kCompleted; }
};

// Lines first to last (counting from 1) were skipped.
struct SkippedLines {
    enum class Why { NotAWholeBlock, AfterEndMark, NotARecordedRun };
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    Why why = Why::NotAWholeBlock;
};

class BlockSink {
  public:
    virtual ~BlockSink() = default;
    virtual void run_found(const RunRecord& run) = 0;
    virtual void lines_skipped(const SkippedLines& skipped) = 0;
};

// How far from the end of the file hemquiz looks for an end mark to write over.
inline constexpr std::size_t kEndMarkTail = 128;

// The longest line kept whole. A name line is at most two entries of 255 and a blank; a longer
// line can only have been written by hand, so only its length is noted.
inline constexpr std::size_t kMaxKeptLine = 1024;

class BlockReader {
  public:
    explicit BlockReader(BlockSink& sink);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next bytes of the file.
    void feed(std::string_view bytes);
    // The end of the file: what is still held is decided and reported.
    void finish();

    // For a file read in stretches, each by a reader of its own (see split_reading.h).
    // Starts again as if at the start of a file, but with `lines_before` lines before it.
    void restart(std::uint64_t lines_before);
    // The next bytes, known to lie before the file's last kEndMarkTail bytes: nothing of them
    // can turn out to be after the end mark, so they are read at once.
    void feed_settled(std::string_view bytes);
    // Nothing is held or open: the bytes fed so far ended with a whole block (or a skipped stretch
    // already reported), and what follows is read as it would be at the start of a file.
    bool between_blocks() const;
    // The lines read so far, with those before (see restart()).
    std::uint64_t lines_read() const { return lines_ended_; }

  private:
    struct Line {
        std::string text;     // without its line end; cut at kMaxKeptLine
        bool usable = false;  // ended by CR LF or LF, no other CR, not cut
        bool line_feed_alone = false;
        std::uint64_t number = 0;
    };

    class VerdictLines;

    BlockSink& sink_;
    std::unique_ptr<VerdictLines> verdict_lines_;
    // The last bytes fed: whether an end mark among them ends the file is known only at the end.
    std::string tail_;
    RunRecord run_;  // the run being reported, kept so that its name's room is reused
    std::array<Line, kReportLines> window_;  // a ring of the lines not yet decided
    std::size_t window_start_ = 0;
    std::size_t window_size_ = 0;

    std::string current_;       // the line being read
    bool current_cut_ = false;  // it grew past kMaxKeptLine
    std::uint64_t lines_ended_ = 0;

    bool skipping_ = false;  // a stretch of skipped lines is open
    SkippedLines skipped_;

    bool finished_ = false;

    void read_lines(std::string_view bytes);
    std::size_t take_whole_block_at(std::string_view bytes);
    std::size_t take_crlf_block_at(std::string_view bytes);
    std::size_t take_any_block_at(std::string_view bytes);
    void report_block(std::string_view name, bool line_feeds_alone);
    void report_after_mark(std::uint64_t mark_line, std::string_view after);
    void end_line(bool ended_by_line_feed);
    Line& window_at(std::size_t index) { return window_[(window_start_ + index) % window_.size()]; }
    void decide_window();
    bool take_block();
    void skip_first_line();
    void close_skipped();
};

// Report lines 3 to 5: the label of `share`, a blank, a whole number from 0 to 100 written
// without leading zeros, and "%". The number, or -1 when the line is not such a line.
int percentage_in(std::string_view line, Share share);

// Report line 5 + group: the group's verdict, or nothing when the line is not one of its
// sentences or the inconclusive one.
bool verdict_in(std::string_view line, int group, Verdict& verdict);

// Where the end mark of a file's last bytes is, as hemquiz finds it when it appends: the first
// 0x1A among the last kEndMarkTail bytes, or npos.
std::size_t end_mark_in(std::string_view last_bytes);

}  // namespace hemquiz::results
