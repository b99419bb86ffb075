#include "results/block_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

void BlockReader::restart(std::uint64_t lines_before) {
    tail_.clear();
    window_start_ = 0;
    window_size_ = 0;
    current_.clear();
    current_cut_ = false;
    lines_ended_ = lines_before;
    skipping_ = false;
    finished_ = false;
}

void BlockReader::feed_settled(std::string_view bytes) {
    if (finished_) return;
    if (!tail_.empty()) {
        read_lines(tail_);
        tail_.clear();
    }
    read_lines(bytes);
}

bool BlockReader::between_blocks() const {
    return tail_.empty() && window_size_ == 0 && current_.empty() && !current_cut_ && !skipping_;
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
struct BlockCursor {
    const char* at;
    const char* end;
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
        if (left() < text.size() || std::memcmp(at, text.data(), text.size()) != 0) {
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

// Lines 2 to 11 of a block as hemquiz writes them, every line ended by CR LF: the stretches between
// the percentages are compared a word at a time, and the six verdict lines at once, with the
// verdict lines of their six verdicts (see VerdictLines).

constexpr std::string_view kCrLf = "\r\n";

// Sixteen bytes, compared at once where the machine can.
using Word = std::uint64_t __attribute__((vector_size(16)));

// The words a stretch of `bytes` takes.
constexpr std::size_t words_for(std::size_t bytes) {
    return (bytes + sizeof(Word) - 1) / sizeof(Word);
}

constexpr std::size_t longest_label() {
    std::size_t longest = 0;
    for (const std::string_view label : kReportLabels) longest = std::max(longest, label.size());
    return longest;
}

// The most bytes the verdict lines of a block take, each with CR LF.
constexpr std::size_t longest_verdict_lines() {
    std::size_t longest = 0;
    for (const CategoryGroup& g : CategoryTable) {
        longest += std::max({kInconclusive.size(), g.l_sentence.size(), g.r_sentence.size(),
                             g.i_sentence.size()}) +
                   kCrLf.size();
    }
    return longest;
}

// The heading's line and "LEFT BRAIN   "; "%", CR LF and the next label with its blank.
constexpr std::size_t kHeadWords =
    words_for(kReportHeading.size() + kCrLf.size() + kReportLabels[kLeft].size() + 1);
constexpr std::size_t kAfterPercentWords = words_for(1 + kCrLf.size() + longest_label() + 1);

// A fixed text that the bytes are compared with sixteen at a time, over kWords words whatever its
// length: the bytes past it are masked out. The words are compared side by side, with no call and
// no loop whose end depends on the text.
template <std::size_t kWords>
class WordText {
  public:
    static constexpr std::size_t kReach = kWords * sizeof(Word);  // the bytes looked at

    WordText() = default;
    explicit WordText(std::string_view text) : size_(std::min(text.size(), kReach)) {
        std::array<char, kReach> padded{};
        std::array<unsigned char, kReach> mask{};
        std::copy_n(text.begin(), size_, padded.begin());
        std::fill_n(mask.begin(), size_, 0xFF);
        std::memcpy(words_.data(), padded.data(), kReach);
        std::memcpy(masks_.data(), mask.data(), kReach);
    }

    std::size_t size() const { return size_; }

    // Whether `bytes`, of which kReach can be read, begin with the text.
    bool begins(const char* bytes) const {
        Word differ{};
        for (std::size_t i = 0; i < kWords; ++i) {
            Word word;
            std::memcpy(&word, bytes + i * sizeof word, sizeof word);
            differ |= (word ^ words_[i]) & masks_[i];
        }
        return (differ[0] | differ[1]) == 0;
    }

  private:
    std::array<Word, kWords> words_{};
    std::array<Word, kWords> masks_{};
    std::size_t size_ = 0;
};

struct CrLfStretches {
    WordText<kHeadWords> before_left;
    std::array<WordText<kAfterPercentWords>, kShareCount> after_percent;
    // The size of the verdict line (with CR LF) that the telling byte picks, or 0: the next line
    // is found by one look-up after the byte.
    std::array<std::array<std::uint8_t, 256>, kGroupCount> line_size_by_byte{};
    // The most bytes after the name's line that taking a block apart looks at: the longest lines 2
    // to 11, and the words of a compare reaching past the end of the percentages' lines.
    std::size_t reach = 0;
};

static_assert(longest_verdict_lines() / kGroupCount <= 0xFF, "a verdict line's size fits a byte");

CrLfStretches make_crlf_stretches() {
    const std::string crlf(kCrLf);
    CrLfStretches stretches;
    stretches.before_left = WordText<kHeadWords>(std::string(kReportHeading) + crlf +
                                                 std::string(kReportLabels[kLeft]) + " ");
    std::size_t percent_lines = stretches.before_left.size();
    for (int share = kLeft; share < kShareCount; ++share) {
        std::string after = "%" + crlf;
        if (share + 1 < kShareCount) after += std::string(kReportLabels[share + 1]) + " ";
        stretches.after_percent[share] = WordText<kAfterPercentWords>(after);
        percent_lines += 3 + after.size();  // "100" and what follows it
    }
    const auto& choices = verdict_choices();
    for (int group = 0; group < kGroupCount; ++group) {
        const VerdictChoice& choice = choices[group];
        for (const std::string_view sentence : choice.sentences) {
            stretches
                .line_size_by_byte[group][static_cast<unsigned char>(sentence[choice.telling])] =
                static_cast<std::uint8_t>(sentence.size() + 2);
        }
    }
    stretches.reach =
        percent_lines + std::max(longest_verdict_lines(), WordText<kAfterPercentWords>::kReach);
    return stretches;
}

const CrLfStretches kCrLfStretches = make_crlf_stretches();  // after kVerdictChoices, which it uses

const CrLfStretches& crlf_stretches() {
    return kCrLfStretches;
}

// The six verdicts of a block, two bits each, in the order of the groups.
using VerdictSet = std::uint16_t;
constexpr int kVerdictSets = 1 << (2 * kGroupCount);

}  // namespace

// The verdict lines of the verdict sets met lately, each as the one stretch of bytes the six
// lines make: a block's verdict lines are compared with it in one memcmp(), where a compare of each
// line cost more than all the rest of the block. A run has one of 4096 verdict sets, and a class
// has few of them: most blocks find theirs here. A set that is not (or whose place another took)
// is put together from the sentences first. The places are fixed, so the memory is: 64 of them,
// 27 KiB, as every thread that reads stretches of a file has a reader of its own.
class BlockReader::VerdictLines {
  public:
    // The verdict lines of `set`, CR LF after each.
    std::string_view of(VerdictSet set) {
        Place& place = places_[(set ^ (set >> kPlaceBits)) % kPlaces];
        if (place.set != set) fill(place, set);
        return {place.bytes.data(), place.size};
    }

  private:
    static constexpr int kPlaceBits = 6;
    static constexpr std::size_t kPlaces = std::size_t{1} << kPlaceBits;
    static constexpr VerdictSet kNoSet = kVerdictSets;
    struct Place {
        VerdictSet set = kNoSet;
        std::uint16_t size = 0;
        std::array<char, longest_verdict_lines()> bytes;
    };
    std::vector<Place> places_ = std::vector<Place>(kPlaces);

    static void fill(Place& place, VerdictSet set) {
        const auto& choices = verdict_choices();
        char* at = place.bytes.data();
        for (int group = 0; group < kGroupCount; ++group) {
            const std::string_view sentence = choices[group].sentences[(set >> (2 * group)) & 3];
            at = std::copy(sentence.begin(), sentence.end(), at);
            at = std::copy(kCrLf.begin(), kCrLf.end(), at);
        }
        place.set = set;
        place.size = static_cast<std::uint16_t>(at - place.bytes.data());
    }
};

// The verdict lines are made here, on the thread that makes the reader (the main one), rather than
// where it first reads: a thread of its own would otherwise get memory of its own for them.
BlockReader::BlockReader(BlockSink& sink)
    : sink_(sink), verdict_lines_(std::make_unique<VerdictLines>()) {}
BlockReader::~BlockReader() = default;

// The block that the bytes begin with, read where it lies: the bytes it took, or 0 when they do not
// begin with a whole block (the line-by-line reading then decides what they are). It takes exactly
// what the line-by-line reading would take as a block, only faster: a block of CR LF lines as
// hemquiz writes them a stretch at a time, any other line by line.
std::size_t BlockReader::take_whole_block_at(std::string_view bytes) {
    const std::size_t taken = take_crlf_block_at(bytes);
    return taken > 0 ? taken : take_any_block_at(bytes);
}

// A block of CR LF lines, when all the bytes it could take are there (the last blocks of the bytes
// are left to the careful reading): the stretches between the percentages are compared with what
// hemquiz writes a word at a time, each verdict told by its telling byte, and the six verdict
// lines compared at once with those of their verdicts.
std::size_t BlockReader::take_crlf_block_at(std::string_view bytes) {
    const CrLfStretches& stretches = crlf_stretches();
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    if (lf == nullptr) return 0;
    const char* at = static_cast<const char*>(lf) + 1;
    const auto end_of_name = static_cast<std::size_t>(at - bytes.data());
    if (bytes.size() - end_of_name < stretches.reach) return 0;
    if (end_of_name < 2 || at[-2] != '\r') return 0;
    const std::string_view name = bytes.substr(0, end_of_name - 2);
    if (name.size() > kMaxKeptLine || std::memchr(name.data(), '\r', name.size()) != nullptr) {
        return 0;
    }
    if (!stretches.before_left.begins(at)) return 0;
    at += stretches.before_left.size();
    BlockCursor digits{at, bytes.data() + bytes.size()};
    for (int share = kLeft; share < kShareCount; ++share) {
        run_.percent[share] = percentage_digits(digits);
        if (run_.percent[share] < 0 || !stretches.after_percent[share].begins(digits.at)) return 0;
        digits.at += stretches.after_percent[share].size();
    }
    const char* const verdict_lines = digits.at;
    at = verdict_lines;
    const auto& choices = verdict_choices();
    VerdictSet set = 0;
    bool told = true;
    for (int group = 0; group < kGroupCount; ++group) {
        const VerdictChoice& choice = choices[group];
        const auto telling = static_cast<unsigned char>(at[choice.telling]);
        const std::uint8_t k = choice.by_byte[telling];
        told = told && k != VerdictChoice::kNone;
        run_.verdicts[group] = static_cast<Verdict>(k & 3);
        set = static_cast<VerdictSet>(set | (k & 3) << (2 * group));
        at += stretches.line_size_by_byte[group][telling];  // 0 for no verdict: stays in reach
    }
    if (!told) return 0;
    const std::string_view expected = verdict_lines_->of(set);
    if (std::memcmp(verdict_lines, expected.data(), expected.size()) != 0) return 0;
    report_block(name, false);
    return static_cast<std::size_t>(verdict_lines - bytes.data()) + expected.size();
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
