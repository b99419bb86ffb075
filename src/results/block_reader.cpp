#include "results/block_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/results.h"

namespace hemquiz::results {
namespace {

constexpr char kEndMark = 0x1A;
// A kept line with its CR.
constexpr std::size_t kMaxHeld = kMaxKeptLine + 1;

}  // namespace

int percentage_in(std::string_view line, Share share) {
    const std::string_view label = kReportLabels[share];
    if (!line.starts_with(label)) return -1;
    line.remove_prefix(label.size());
    // What the number text gives: its own blank, then the digits.
    if (line.size() < 3 || line.front() != ' ' || line.back() != '%') return -1;
    const std::string_view digits = line.substr(1, line.size() - 2);
    if (digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) return -1;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 100 ? value : -1;
}

bool verdict_in(std::string_view line, int group, Verdict& verdict) {
    const CategoryGroup& g = CategoryTable[group - 1];
    if (line == g.l_sentence) {
        verdict = Verdict::L;
    } else if (line == g.r_sentence) {
        verdict = Verdict::R;
    } else if (line == g.i_sentence) {
        verdict = Verdict::I;
    } else if (line == kInconclusive) {
        verdict = Verdict::Inconclusive;
    } else {
        return false;
    }
    return true;
}

void BlockReader::feed(std::string_view bytes) {
    if (at_end_mark_) {
        feed_after_mark(bytes);
    } else {
        feed_before_mark(bytes);
    }
}

void BlockReader::feed_before_mark(std::string_view bytes) {
    while (!bytes.empty()) {
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        const std::size_t piece_size =
            lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data();
        const std::string_view piece = bytes.substr(0, piece_size);
        if (const void* mark = std::memchr(piece.data(), kEndMark, piece.size())) {
            const std::size_t before = static_cast<const char*>(mark) - piece.data();
            const std::size_t room = kMaxHeld - current_.size();
            current_.append(piece.substr(0, std::min(before, room)));
            current_cut_ = current_cut_ || before > room;
            // The line the mark stands in; what came before the mark in it is a torn line.
            end_mark_line_ = lines_ended_ + 1;
            if (!current_.empty() || current_cut_) end_line(false);
            at_end_mark_ = true;
            feed_after_mark(bytes.substr(before + 1));
            return;
        }
        const std::size_t room = kMaxHeld - current_.size();
        if (piece.size() > room) {
            current_.append(piece.substr(0, room));
            current_cut_ = true;
        } else {
            current_.append(piece);
        }
        if (lf == nullptr) return;
        end_line(true);
        bytes.remove_prefix(piece_size + 1);
    }
}

void BlockReader::feed_after_mark(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == kEndMark) continue;  // padding of further marks is not text
        text_after_mark_ = true;
        if (c == '\n') ++line_ends_after_mark_;
        after_mark_ends_line_ = c == '\n';
    }
}

void BlockReader::end_line(bool ended_by_line_feed) {
    Line& line = window_at(window_size_);
    ++window_size_;
    line.number = ++lines_ended_;
    line.text.assign(current_);
    line.usable =
        ended_by_line_feed && !current_cut_ && !line.text.empty() && line.text.back() == '\r';
    if (line.usable) {
        line.text.pop_back();
        line.usable = line.text.find('\r') == std::string::npos;
    }
    current_.clear();
    current_cut_ = false;
    decide_window();
}

void BlockReader::decide_window() {
    while (window_size_ == window_.size()) {
        if (take_block()) return;
        skip_first_line();
    }
}

bool BlockReader::take_block() {
    for (std::size_t i = 0; i < window_size_; ++i) {
        if (!window_at(i).usable) return false;
    }
    if (window_at(1).text != kReportHeading) return false;
    RunRecord run;
    for (int share = kLeft; share < kShareCount; ++share) {
        run.percent[share] = percentage_in(window_at(2 + share).text, static_cast<Share>(share));
        if (run.percent[share] < 0) return false;
    }
    for (int group = 1; group <= kGroupCount; ++group) {
        if (!verdict_in(window_at(kReportHeadLines + group - 1).text, group,
                        run.verdicts[group - 1])) {
            return false;
        }
    }
    run.name = std::move(window_at(0).text);
    close_skipped();
    window_start_ = 0;
    window_size_ = 0;
    sink_.run_found(run);
    return true;
}

void BlockReader::skip_first_line() {
    const std::uint64_t number = window_at(0).number;
    if (skipping_ && skipped_.last + 1 == number) {
        skipped_.last = number;
    } else {
        close_skipped();
        skipping_ = true;
        skipped_ = {number, number, SkippedLines::Why::NotAWholeBlock};
    }
    window_start_ = (window_start_ + 1) % window_.size();
    --window_size_;
}

void BlockReader::close_skipped() {
    if (!skipping_) return;
    skipping_ = false;
    sink_.lines_skipped(skipped_);
}

void BlockReader::finish() {
    if (finished_) return;
    finished_ = true;
    if (!at_end_mark_ && (!current_.empty() || current_cut_)) end_line(false);
    while (window_size_ > 0) skip_first_line();
    close_skipped();
    if (text_after_mark_) {
        const std::uint64_t last =
            end_mark_line_ + line_ends_after_mark_ - (after_mark_ends_line_ ? 1 : 0);
        sink_.lines_skipped({end_mark_line_, last, SkippedLines::Why::AfterEndMark});
    }
}

}  // namespace hemquiz::results
