// Reading results.txt back: its bytes, fed in pieces of any size, become the runs of the whole
// 11-line blocks, and every stretch of lines that is not part of one is named by its line numbers.
// Memory stays the same whatever the size of the file: at most one block's lines are held.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/tables.h"

namespace hemquiz::results {

// A group's verdict: its L, R or I sentence, or the inconclusive one.
enum class Verdict : unsigned char { L, R, I, Inconclusive };

// The three overall percentages, in this order.
enum Share : int { kLeft = 0, kRight = 1, kMixed = 2, kShareCount = 3 };

struct RunRecord {
    std::string name;  // line 1 as it stands in the file: code page 437 bytes
    std::array<int, kShareCount> percent{};
    std::array<Verdict, kGroupCount> verdicts{};
};

// Lines first to last (counting from 1) were skipped.
struct SkippedLines {
    enum class Why { NotAWholeBlock, AfterEndMark };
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

// The longest line kept whole. A name line is at most two entries of 255 and a blank; a longer
// line can only have been written by hand, so only its length is noted.
inline constexpr std::size_t kMaxKeptLine = 1024;

class BlockReader {
  public:
    explicit BlockReader(BlockSink& sink) : sink_(sink) {}

    // The next bytes of the file.
    void feed(std::string_view bytes);
    // The end of the file: what is still held is decided and reported.
    void finish();

  private:
    struct Line {
        std::string text;     // without its line end; cut at kMaxKeptLine
        bool usable = false;  // ended by CR LF, no other CR, not cut
        std::uint64_t number = 0;
    };

    BlockSink& sink_;
    std::array<Line, kReportLines> window_;  // a ring of the lines not yet decided
    std::size_t window_start_ = 0;
    std::size_t window_size_ = 0;

    std::string current_;       // the line being read
    bool current_cut_ = false;  // it grew past kMaxKeptLine
    std::uint64_t lines_ended_ = 0;

    bool skipping_ = false;  // a stretch of skipped lines is open
    SkippedLines skipped_;

    bool at_end_mark_ = false;  // a byte 0x1A has been read: the rest is not part of the file
    std::uint64_t end_mark_line_ = 0;
    bool text_after_mark_ = false;
    std::uint64_t line_ends_after_mark_ = 0;
    bool after_mark_ends_line_ = false;
    bool finished_ = false;

    void feed_before_mark(std::string_view bytes);
    void feed_after_mark(std::string_view bytes);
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

}  // namespace hemquiz::results
