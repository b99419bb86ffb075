// Arbitrary bytes as a question file, read item after item until the end of data or an error.
//
// Input layout: one flags byte, then the file.
//   bits 0-1  how the second reading refills its buffer (the first always fills it): 0 and 3 one
//             byte per refill, 1 and 2 varying short reads (1 to 7 or 1 to 512 bytes), as a pipe
//             may give them
//   bit 7     stretch: three more header bytes follow (where, length, byte): a run of that byte,
//             32751 to 32782 long, is put into the file at that fraction of it, so that items at
//             the length limit are reached without inputs of 32 KiB
//
// Checked: no item is longer than 32767 bytes or holds 0x00 or 0x1A; every item takes at least
// one byte of the file, so the reading ends; the items and the final error match a plain model
// of the item rules over the whole file; where the buffer boundaries fall changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/item_reader.h"
#include "runtime/errors.h"
#include "runtime/termination.h"

namespace {

using hemquiz::files::FillResult;
using hemquiz::files::InputBuffer;
using hemquiz::files::ItemResult;
using hemquiz::files::kBufferSize;
using hemquiz::files::kMaxTextLength;
using hemquiz::files::Refill;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_item_reader: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

// An ending of the program, turned into an exception by the exit hook.
struct ProgramEnded {
    int status;
};

void install_endings() {
    hemquiz::reset_termination();
    hemquiz::EndingOutput output;
    output.write = [](std::string_view) {};
    output.exit = [](int status) { throw ProgramEnded{status}; };
    hemquiz::set_ending_output(std::move(output));
}

struct Outcome {
    std::vector<std::string> items;
    int error = 0;  // of the read after the last item
    bool ended = false;
};

// ---- The model: the item rules over the whole file ------------------------------------------

constexpr unsigned char kLineFeed = 0x0A, kReturn = 0x0D, kEndMark = 0x1A, kBlank = 0x20,
                        kQuote = '"', kComma = ',';

class ModelReader {
  public:
    explicit ModelReader(std::string_view file)
        : data_(file.substr(0, file.find(char(kEndMark)))) {}

    ItemResult read() {
        while (more() && peek() == kBlank) ++at_;
        if (!more()) return {{}, hemquiz::err::kInputPastEnd};
        std::string collected = peek() == kQuote ? (++at_, quoted()) : unquoted();
        std::string text = make_text(collected);
        if (text.size() > kMaxTextLength) return {{}, hemquiz::err::kIllegalFunctionCall};
        return {text, 0};
    }

  private:
    bool more() const { return at_ < data_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(data_[at_]); }

    std::string quoted() {
        std::string collected;
        while (more() && peek() != kQuote) {
            if (peek() != 0) collected += data_[at_];
            ++at_;
        }
        if (!more()) return collected;
        ++at_;  // the closing quote
        while (more() && peek() == kBlank) ++at_;
        if (more() && peek() == kComma) {
            ++at_;
        } else if (more() && peek() == kReturn) {
            ++at_;
            if (more() && peek() == kLineFeed) ++at_;
        }
        return collected;
    }

    std::string unquoted() {
        std::string collected;
        bool after_line_feed = false;
        for (; more(); ++at_) {
            const unsigned char byte = peek();
            if (byte == kComma) {
                ++at_;
                break;
            }
            if (byte == kReturn && !after_line_feed) {
                ++at_;
                if (more() && peek() == kLineFeed) ++at_;
                break;
            }
            if (byte != 0 && byte != kLineFeed && byte != kReturn) collected += char(byte);
            after_line_feed = byte == kLineFeed;
        }
        return collected;
    }

    static std::string make_text(std::string_view collected) {
        const std::size_t start = collected.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) return {};
        std::string_view rest = collected.substr(start);
        if (rest[0] == kQuote) {
            rest.remove_prefix(1);
            return std::string(rest.substr(0, rest.find(char(kQuote))));
        }
        return std::string(rest.substr(0, rest.find_last_not_of(char(kBlank)) + 1));
    }

    std::string_view data_;
    std::size_t at_ = 0;
};

Outcome model_outcome(std::string_view file) {
    ModelReader reader(file);
    Outcome outcome;
    for (;;) {
        ItemResult item = reader.read();
        if (item.error != 0) {
            outcome.error = item.error;
            return outcome;
        }
        outcome.items.push_back(std::move(item.text));
        check(outcome.items.size() <= file.size(), "the model took an item from no bytes");
    }
}

// ---- The reader under test -------------------------------------------------------------------

enum class Refills { Full, OneByte, UpToSeven, UpToFull };

// A refill over the file in pieces of the given sizes. *pulled counts the bytes handed over.
Refill file_source(std::string_view file, Refills refills, std::size_t* pulled) {
    return [file, refills, pulled, state = uint32_t(file.size()),
            at = std::size_t{0}](std::span<unsigned char> into) mutable -> FillResult {
        check(into.size() == kBufferSize, "a refill into a buffer of another size");
        std::size_t want = into.size();
        if (refills == Refills::OneByte) {
            want = 1;
        } else if (refills != Refills::Full) {
            state = state * 1103515245u + 12345u;
            want = 1 + (state >> 16) % (refills == Refills::UpToSeven ? 7 : kBufferSize);
        }
        const std::size_t n = std::min(want, file.size() - at);
        std::memcpy(into.data(), file.data() + at, n);
        at += n;
        *pulled += n;
        return {n, 0};
    };
}

Outcome read_all(std::string_view file, Refills refills) {
    std::size_t pulled = 0;
    InputBuffer input(file_source(file, refills, &pulled));
    Outcome outcome;
    // Bytes handed over after each item. Refilled one byte at a time, the buffer holds at most
    // the one byte read back, so two items in a row that each take a byte must show in it.
    std::vector<std::size_t> pulled_after{0};
    try {
        for (;;) {
            ItemResult item = hemquiz::files::read_item_from(input);
            check(pulled <= file.size(), "more bytes pulled than the file has");
            if (item.error != 0) {
                check(item.text.empty(), "an error with a text");
                outcome.error = item.error;
                break;
            }
            check(item.text.size() <= kMaxTextLength, "an item longer than a text can be");
            check(item.text.find('\0') == std::string::npos, "an item holds 0x00");
            check(item.text.find(char(kEndMark)) == std::string::npos, "an item holds 0x1A");
            outcome.items.push_back(std::move(item.text));
            check(outcome.items.size() <= file.size(), "more items than bytes: no progress");
            pulled_after.push_back(pulled);
            const std::size_t n = pulled_after.size();
            if (refills == Refills::OneByte && n >= 3) {
                check(pulled_after[n - 1] > pulled_after[n - 3], "two items took no bytes");
            }
        }
    } catch (const ProgramEnded&) {
        outcome.ended = true;
    }
    return outcome;
}

// The same items, and the same error after them.
void compare(const Outcome& got, const Outcome& want, const char* what) {
    if (got.items != want.items || got.error != want.error || got.ended != want.ended) fail(what);
}

std::string stretched(const uint8_t* data, std::size_t size) {
    std::string file(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::size_t where = data[0] * file.size() / 256;
    const std::size_t length = kMaxTextLength - 16 + data[1] % 32;
    file.insert(where, length, char(data[2]));
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool installed = (install_endings(), true);
    (void)installed;
    if (size == 0) return 0;
    const unsigned flags = data[0];
    ++data, --size;
    std::string file;
    if ((flags & 0x80) != 0) {
        if (size < 3) return 0;
        file = stretched(data, size);
    } else {
        file.assign(reinterpret_cast<const char*>(data), size);
    }

    const Outcome full = read_all(file, Refills::Full);
    check(!full.ended, "the item reader ended the program instead of returning its error");
    check(full.error == hemquiz::err::kInputPastEnd ||
              full.error == hemquiz::err::kIllegalFunctionCall,
          "an error other than 62 or 5 without a failed read");
    compare(full, model_outcome(file), "the items differ from the model of the item rules");
    constexpr Refills kSecondReading[] = {Refills::OneByte, Refills::UpToSeven, Refills::UpToFull,
                                          Refills::OneByte};
    compare(read_all(file, kSecondReading[flags & 3]), full, "the refill sizes changed the items");
    return 0;
}
