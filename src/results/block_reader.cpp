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

std::size_t end_mark_in(std::string_view last_bytes) {
    const std::size_t from =
        last_bytes.size() > kEndMarkTail ? last_bytes.size() - kEndMarkTail : 0;
    return last_bytes.find(kEndMark, from);
}

void BlockReader::feed(std::string_view bytes) {
    if (finished_) return;
    if (tail_.size() + bytes.size() <= kEndMarkTail) {
        tail_.append(bytes);
        return;
    }
    // Only the last kEndMarkTail bytes may still turn out to lie after the end mark.
    if (bytes.size() >= kEndMarkTail) {
        read_lines(tail_);
        tail_.clear();
        read_lines(bytes.substr(0, bytes.size() - kEndMarkTail));
        tail_.assign(bytes.substr(bytes.size() - kEndMarkTail));
        return;
    }
    const std::size_t settled = tail_.size() + bytes.size() - kEndMarkTail;
    read_lines(std::string_view(tail_).substr(0, settled));
    tail_.erase(0, settled);
    tail_.append(bytes);
}

void BlockReader::read_lines(std::string_view bytes) {
    while (!bytes.empty()) {
        // Between blocks a whole block is read where it lies; anything else line by line.
        if (window_size_ == 0 && current_.empty() && !current_cut_) {
            const std::size_t taken = take_whole_block_at(bytes);
            if (taken > 0) {
                bytes.remove_prefix(taken);
                continue;
            }
        }
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        const std::size_t piece_size =
            lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data();
        const std::string_view piece = bytes.substr(0, piece_size);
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

namespace {

// The line that starts at `at`, without its line end, when the line end is among the bytes; `at`
// then moves past it. A CR just before the LF belongs to the line end.
bool next_line(std::string_view bytes, std::size_t& at, std::string_view& line, bool& lf_alone) {
    const void* lf = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    if (lf == nullptr) return false;
    const std::size_t end = static_cast<const char*>(lf) - bytes.data();
    line = bytes.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    } else {
        lf_alone = true;
    }
    return true;
}

// The length of the line end at `at` (CR LF or LF), or 0 when none is there.
std::size_t line_end_at(std::string_view bytes, std::size_t at, bool& lf_alone) {
    if (at < bytes.size() && bytes[at] == '\n') {
        lf_alone = true;
        return 1;
    }
    if (at + 1 < bytes.size() && bytes[at] == '\r' && bytes[at + 1] == '\n') return 2;
    return 0;
}

// Equal bytes, compared eight at a time: the sentences are some 50 bytes long, and a call of
// memcmp for each would cost more than the comparison.
bool same_bytes(const char* a, const char* b, std::size_t size) {
    for (; size >= 8; size -= 8, a += 8, b += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; size > 0; --size) {
        if (*a++ != *b++) return false;
    }
    return true;
}

// Whether the line at `at` is exactly `text`; `at` then moves past its line end. The line end is
// looked at first: most of the sentences it is tried against differ in length.
bool line_is(std::string_view bytes, std::size_t& at, std::string_view text, bool& lf_alone) {
    bool alone = false;
    const std::size_t end = line_end_at(bytes, at + text.size(), alone);
    if (end == 0 || !same_bytes(bytes.data() + at, text.data(), text.size())) return false;
    lf_alone = lf_alone || alone;
    at += text.size() + end;
    return true;
}

// The sentences a group's verdict line may hold, and one position at which all of them differ:
// the byte there tells which sentence alone the line can be.
struct VerdictChoice {
    std::array<std::string_view, 4> sentences;  // in the order of Verdict
    std::size_t telling = 0;
    static constexpr std::uint8_t kNone = 4;
    std::array<std::uint8_t, 256> by_byte{};  // the sentence with that byte there, or kNone
};

std::array<VerdictChoice, kGroupCount> make_verdict_choices() {
    std::array<VerdictChoice, kGroupCount> choices{};
    for (int group = 0; group < kGroupCount; ++group) {
        const CategoryGroup& g = CategoryTable[group];
        VerdictChoice& choice = choices[group];
        choice.sentences = {g.l_sentence, g.r_sentence, g.i_sentence, kInconclusive};
        std::size_t shortest = kMaxKeptLine;
        for (const std::string_view sentence : choice.sentences) {
            shortest = std::min(shortest, sentence.size());
        }
        for (std::size_t at = 0; at < shortest; ++at) {
            bool all_differ = true;
            for (std::size_t a = 0; a < 4; ++a) {
                for (std::size_t b = a + 1; b < 4; ++b) {
                    all_differ = all_differ && choice.sentences[a][at] != choice.sentences[b][at];
                }
            }
            if (all_differ) {
                choice.telling = at;
                break;
            }
        }
        choice.by_byte.fill(VerdictChoice::kNone);
        for (std::size_t k = 0; k < 4; ++k) {
            choice.by_byte[static_cast<unsigned char>(choice.sentences[k][choice.telling])] =
                static_cast<std::uint8_t>(k);
        }
    }
    return choices;
}

const std::array<VerdictChoice, kGroupCount>& verdict_choices() {
    static const std::array<VerdictChoice, kGroupCount> choices = make_verdict_choices();
    return choices;
}

// Report line 2 + share, read where it lies: what percentage_in() takes, and its line end.
int percentage_at(std::string_view bytes, std::size_t& at, Share share, bool& lf_alone) {
    const std::string_view label = kReportLabels[share];
    std::size_t i = at + label.size();
    if (i + 3 > bytes.size() || !same_bytes(bytes.data() + at, label.data(), label.size()) ||
        bytes[i] != ' ') {
        return -1;
    }
    ++i;
    const std::size_t digits_at = i;
    int value = 0;
    while (i < bytes.size() && i - digits_at < 4 && bytes[i] >= '0' && bytes[i] <= '9') {
        value = value * 10 + (bytes[i] - '0');
        ++i;
    }
    const std::size_t digits = i - digits_at;
    if (digits == 0 || digits > 3 || (digits > 1 && bytes[digits_at] == '0') || value > 100) {
        return -1;
    }
    if (i >= bytes.size() || bytes[i] != '%') return -1;
    bool alone = false;
    const std::size_t end = line_end_at(bytes, i + 1, alone);
    if (end == 0) return -1;
    lf_alone = lf_alone || alone;
    at = i + 1 + end;
    return value;
}

}  // namespace

// The block that the bytes begin with, read where it lies: the bytes it took, or 0 when they do not
// begin with a whole block (the line-by-line reading then decides what they are). It takes exactly
// what the line-by-line reading would take as a block, only faster.
std::size_t BlockReader::take_whole_block_at(std::string_view bytes) {
    std::size_t at = 0;
    bool lf_alone = false;
    std::string_view name;
    if (!next_line(bytes, at, name, lf_alone)) return 0;
    if (name.size() > kMaxKeptLine || name.find('\r') != std::string_view::npos) return 0;
    if (!line_is(bytes, at, kReportHeading, lf_alone)) return 0;
    for (int share = kLeft; share < kShareCount; ++share) {
        run_.percent[share] = percentage_at(bytes, at, static_cast<Share>(share), lf_alone);
        if (run_.percent[share] < 0) return 0;
    }
    const auto& choices = verdict_choices();
    for (int group = 0; group < kGroupCount; ++group) {
        const VerdictChoice& choice = choices[group];
        if (at + choice.telling >= bytes.size()) return 0;
        const std::uint8_t k =
            choice.by_byte[static_cast<unsigned char>(bytes[at + choice.telling])];
        if (k == VerdictChoice::kNone || !line_is(bytes, at, choice.sentences[k], lf_alone)) {
            return 0;
        }
        run_.verdicts[group] = static_cast<Verdict>(k);
    }
    run_.name.assign(name);
    run_.line_feeds_alone = lf_alone;
    close_skipped();
    lines_ended_ += kReportLines;
    sink_.run_found(run_);
    return at;
}

void BlockReader::end_line(bool ended_by_line_feed) {
    Line& line = window_at(window_size_);
    ++window_size_;
    line.number = ++lines_ended_;
    line.text.assign(current_);
    line.line_feed_alone = line.text.empty() || line.text.back() != '\r';
    if (!line.line_feed_alone) line.text.pop_back();
    line.usable = ended_by_line_feed && !current_cut_ && line.text.size() <= kMaxKeptLine &&
                  line.text.find('\r') == std::string::npos;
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
    RunRecord& run = run_;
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
    run.line_feeds_alone = false;
    for (std::size_t i = 0; i < window_size_; ++i) {
        run.line_feeds_alone = run.line_feeds_alone || window_at(i).line_feed_alone;
    }
    run.name.assign(window_at(0).text);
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
    const std::size_t mark = end_mark_in(tail_);
    const std::string_view tail = tail_;
    read_lines(tail.substr(0, mark));
    // The line the mark stands in; what came before the mark in it is a torn line.
    const std::uint64_t mark_line = lines_ended_ + 1;
    if (!current_.empty() || current_cut_) end_line(false);
    while (window_size_ > 0) skip_first_line();
    close_skipped();
    if (mark != std::string_view::npos) report_after_mark(mark_line, tail.substr(mark + 1));
}

void BlockReader::report_after_mark(std::uint64_t mark_line, std::string_view after) {
    bool text = false;
    std::uint64_t line_ends = 0;
    bool ends_line = false;
    for (const char c : after) {
        if (c == kEndMark) continue;  // padding of further marks is not text
        text = true;
        if (c == '\n') ++line_ends;
        ends_line = c == '\n';
    }
    if (!text) return;
    const std::uint64_t last = mark_line + line_ends - (ends_line ? 1 : 0);
    sink_.lines_skipped({mark_line, last, SkippedLines::Why::AfterEndMark});
}

}  // namespace hemquiz::results
