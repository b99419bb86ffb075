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

// The bytes of a block read where it lies, from `at` to `end`, with what its lines ended with.
// `check`: the fixed texts are compared; without it they are only stepped over, the bytes being
// known to be whole blocks.
struct BlockCursor {
    const char* at;
    const char* end;
    bool check = true;
    bool lf_alone = false;  // some line ended with LF alone

    std::size_t left() const { return static_cast<std::size_t>(end - at); }

    // Past a line end, CR LF or LF alone; false when none is here.
    bool skip_line_end() {
        if (left() >= 2 && at[0] == '\r' && at[1] == '\n') {
            at += 2;
            return true;
        }
        if (at == end || *at != '\n') return false;
        lf_alone = true;
        ++at;
        return true;
    }

    // Past `text`; false when the bytes here are not it. memcmp() compares the sentences, some 50
    // bytes long, many bytes at a time.
    bool skip(std::string_view text) {
        if (left() < text.size() || (check && std::memcmp(at, text.data(), text.size()) != 0)) {
            return false;
        }
        at += text.size();
        return true;
    }

    bool skip_line(std::string_view text) { return skip(text) && skip_line_end(); }

    // The line here, without its line end, when its line end is among the bytes; past it then. A CR
    // just before the LF belongs to the line end.
    bool next_line(std::string_view& line) {
        const void* lf = std::memchr(at, '\n', left());
        if (lf == nullptr) return false;
        const char* line_end = static_cast<const char*>(lf);
        line = std::string_view(at, static_cast<std::size_t>(line_end - at));
        at = line_end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        } else {
            lf_alone = true;
        }
        return true;
    }
};

// The sentences a group's verdict line may hold, and one position at which all of them differ:
// the byte there tells which sentence alone the line can be.
struct VerdictChoice {
    std::array<std::string_view, 4> sentences;  // in the order of Verdict
    std::size_t telling = 0;
    static constexpr std::uint8_t kNone = 4;
    std::array<std::uint8_t, 256> by_byte{};  // the sentence with that byte there, or kNone

    // The sentence a verdict line starting at `line` holds, told by its one telling byte, or
    // kNone; the line must reach past the telling byte.
    std::uint8_t told(const char* line) const {
        return by_byte[static_cast<unsigned char>(line[telling])];
    }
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

// Made when the program starts rather than at the first use: looked up for every block, where a
// guarded static cost a call each time.
const std::array<VerdictChoice, kGroupCount> kVerdictChoices = make_verdict_choices();

const std::array<VerdictChoice, kGroupCount>& verdict_choices() {
    return kVerdictChoices;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The digits of a percentage, read where they lie: one to three, no leading zero, at most 100.
// Inlined, so that the cursor of the block stays in registers.
[[gnu::always_inline]] inline int percentage_digits(BlockCursor& bytes) {
    // Told digit by digit, without a loop: this runs three times for every block.
    const char* digits = bytes.at;
    const std::size_t left = bytes.left();
    if (left == 0 || !is_digit(digits[0])) return -1;
    int value = digits[0] - '0';
    std::size_t count = 1;
    if (left > 1 && is_digit(digits[1])) {
        if (value == 0) return -1;  // a leading zero
        value = value * 10 + (digits[1] - '0');
        count = 2;
        if (left > 2 && is_digit(digits[2])) {
            value = value * 10 + (digits[2] - '0');
            count = 3;
            if (value > 100) return -1;
        }
    }
    bytes.at += count;
    return value;
}

// Report line 3 + share, read where it lies: what percentage_in() takes, and its line end.
int percentage_at(BlockCursor& bytes, Share share) {
    if (!bytes.skip(kReportLabels[share]) || !bytes.skip(" ")) return -1;
    const int value = percentage_digits(bytes);
    if (value < 0 || !bytes.skip("%") || !bytes.skip_line_end()) return -1;
    return value;
}

// Lines 2 to 11 of a block as hemquiz writes them, every line ended by CR LF, cut where the
// percentages stand: such a block is compared (or stepped over) a stretch of several lines at a
// time, with no line end looked at on its own.
struct CrLfStretches {
    std::string before_left;                             // the heading's line and "LEFT BRAIN   "
    std::array<std::string, kShareCount> after_percent;  // "%", CR LF and the next label
    std::array<std::array<std::string, 4>, kGroupCount> verdict_lines;  // with CR LF, by Verdict
};

CrLfStretches make_crlf_stretches() {
    const std::string crlf = "\r\n";
    CrLfStretches stretches;
    stretches.before_left =
        std::string(kReportHeading) + crlf + std::string(kReportLabels[kLeft]) + " ";
    for (int share = kLeft; share < kShareCount; ++share) {
        std::string& after = stretches.after_percent[share];
        after = "%" + crlf;
        if (share + 1 < kShareCount) after += std::string(kReportLabels[share + 1]) + " ";
    }
    const auto& choices = verdict_choices();
    for (int group = 0; group < kGroupCount; ++group) {
        for (std::size_t k = 0; k < 4; ++k) {
            stretches.verdict_lines[group][k] = std::string(choices[group].sentences[k]) + crlf;
        }
    }
    return stretches;
}

const CrLfStretches kCrLfStretches = make_crlf_stretches();  // after kVerdictChoices, which it uses

const CrLfStretches& crlf_stretches() {
    return kCrLfStretches;
}

}  // namespace

// The block that the bytes begin with, read where it lies: the bytes it took, or 0 when they do not
// begin with a whole block (the line-by-line reading then decides what they are). It takes exactly
// what the line-by-line reading would take as a block, only faster: a block of CR LF lines as
// hemquiz writes them a stretch at a time, any other line by line.
std::size_t BlockReader::take_whole_block_at(std::string_view bytes) {
    if (known_whole_) {
        const std::size_t stepped = step_over_known_block_at(bytes);
        return stepped > 0 ? stepped : take_crlf_block_at(bytes);
    }
    const std::size_t taken = take_crlf_block_at(bytes);
    return taken > 0 ? taken : take_any_block_at(bytes);
}

namespace {

// The most bytes lines 2 to 11 of a block of CR LF lines can take: what a block known whole is
// stepped over by, with no end of the bytes looked for on the way when that many are there.
std::size_t longest_crlf_block_tail() {
    const CrLfStretches& stretches = crlf_stretches();
    std::size_t longest = stretches.before_left.size();
    for (int share = kLeft; share < kShareCount; ++share) {
        longest += 3 + stretches.after_percent[share].size();  // "100" and what follows it
    }
    for (const auto& lines : stretches.verdict_lines) {
        std::size_t widest = 0;
        for (const std::string& line : lines) widest = std::max(widest, line.size());
        longest += widest;
    }
    return longest;
}

const std::size_t kLongestCrLfBlockTail = longest_crlf_block_tail();

}  // namespace

// A block of a file known whole, every line ended by CR LF, taken apart by the lengths of its
// lines alone: the name up to its line end, the digits up to each "%", each verdict by its telling
// byte. Only where the longest block tail is there after the name (else 0: the bytes are then read
// the careful way), so that no step can leave the bytes.
std::size_t BlockReader::step_over_known_block_at(std::string_view bytes) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    if (lf == nullptr) return 0;
    const char* at = static_cast<const char*>(lf) + 1;
    const auto name_size = static_cast<std::size_t>(at - bytes.data());
    if (name_size < 2 || bytes.size() - name_size < kLongestCrLfBlockTail) return 0;
    const CrLfStretches& stretches = crlf_stretches();
    at += stretches.before_left.size();
    for (int share = kLeft; share < kShareCount; ++share) {
        int value = at[0] - '0';
        std::size_t digits = 1;
        for (; digits < 3 && at[digits] != '%'; ++digits) value = value * 10 + (at[digits] - '0');
        run_.percent[share] = value;
        at += digits + stretches.after_percent[share].size();
    }
    const auto& choices = verdict_choices();
    for (int group = 0; group < kGroupCount; ++group) {
        const VerdictChoice& choice = choices[group];
        const std::uint8_t k = choice.told(at);
        if (k == VerdictChoice::kNone) return 0;
        run_.verdicts[group] = static_cast<Verdict>(k);
        at += stretches.verdict_lines[group][k].size();
    }
    report_block(bytes.substr(0, name_size - 2), false);
    return static_cast<std::size_t>(at - bytes.data());
}

std::size_t BlockReader::take_crlf_block_at(std::string_view bytes) {
    BlockCursor cursor{bytes.data(), bytes.data() + bytes.size(), !known_whole_};
    std::string_view name;
    if (!cursor.next_line(name) || cursor.lf_alone) return 0;
    if (!known_whole_ &&
        (name.size() > kMaxKeptLine || std::memchr(name.data(), '\r', name.size()) != nullptr)) {
        return 0;
    }
    const CrLfStretches& stretches = crlf_stretches();
    if (!cursor.skip(stretches.before_left)) return 0;
    for (int share = kLeft; share < kShareCount; ++share) {
        run_.percent[share] = percentage_digits(cursor);
        if (run_.percent[share] < 0 || !cursor.skip(stretches.after_percent[share])) return 0;
    }
    const auto& choices = verdict_choices();
    for (int group = 0; group < kGroupCount; ++group) {
        const VerdictChoice& choice = choices[group];
        if (cursor.left() <= choice.telling) return 0;
        const std::uint8_t k = choice.told(cursor.at);
        if (k == VerdictChoice::kNone || !cursor.skip(stretches.verdict_lines[group][k])) return 0;
        run_.verdicts[group] = static_cast<Verdict>(k);
    }
    report_block(name, false);
    return static_cast<std::size_t>(cursor.at - bytes.data());
}

std::size_t BlockReader::take_any_block_at(std::string_view bytes) {
    BlockCursor cursor{bytes.data(), bytes.data() + bytes.size()};
    std::string_view name;
    if (!cursor.next_line(name)) return 0;
    if (name.size() > kMaxKeptLine || std::memchr(name.data(), '\r', name.size()) != nullptr) {
        return 0;
    }
    if (!cursor.skip_line(kReportHeading)) return 0;
    for (int share = kLeft; share < kShareCount; ++share) {
        run_.percent[share] = percentage_at(cursor, static_cast<Share>(share));
        if (run_.percent[share] < 0) return 0;
    }
    const auto& choices = verdict_choices();
    for (int group = 0; group < kGroupCount; ++group) {
        const VerdictChoice& choice = choices[group];
        if (cursor.left() <= choice.telling) return 0;
        const std::uint8_t k = choice.told(cursor.at);
        if (k == VerdictChoice::kNone || !cursor.skip_line(choice.sentences[k])) return 0;
        run_.verdicts[group] = static_cast<Verdict>(k);
    }
    report_block(name, cursor.lf_alone);
    return static_cast<std::size_t>(cursor.at - bytes.data());
}

void BlockReader::report_block(std::string_view name, bool line_feeds_alone) {
    // Cleared and appended to, which costs less than assign(): the room is reused either way.
    run_.name.clear();
    run_.name.append(name);
    run_.line_feeds_alone = line_feeds_alone;
    close_skipped();
    lines_ended_ += kReportLines;
    sink_.run_found(run_);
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
