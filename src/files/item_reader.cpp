#include "files/item_reader.h"

#include <algorithm>

#include "runtime/errors.h"

namespace hemquiz::files {
namespace {

constexpr int kEndOfData = InputBuffer::kEndOfData;
constexpr int kNul = 0x00;
constexpr int kTab = 0x09;
constexpr int kLineFeed = 0x0A;
constexpr int kReturn = 0x0D;
constexpr int kBlank = 0x20;
constexpr int kQuote = '"';
constexpr int kComma = ',';
// Room for a line of the 80-column screen at once: most texts then never grow.
constexpr std::size_t kFirstTextSize = 128;

// Makes the text of an item from its collected bytes as they come, so that memory stays bounded
// however long the item runs: blanks, tabs and line feeds at the start are left out; a text that
// then begins with a double quote ends at the next one; any other loses its trailing blanks.
class TextBuilder {
  public:
    // False once the text is sure to be longer than a text can be.
    bool add(int byte) {
        if (!started_) {
            if (byte == kBlank || byte == kTab || byte == kLineFeed) return true;
            started_ = true;
            if (byte == kQuote) {
                quoted_ = true;
                return true;
            }
        }
        if (quoted_) return add_quoted(byte);
        return add_plain(byte);
    }

    std::string take() {
        text_.resize(length_);
        if (!quoted_) {
            auto last = text_.find_last_not_of(static_cast<char>(kBlank));
            text_.erase(last == std::string::npos ? 0 : last + 1);
        }
        return std::move(text_);
    }

  private:
    bool add_quoted(int byte) {
        if (closed_) return true;  // what follows the closing quote is not part of the text
        if (byte == kQuote) {
            closed_ = true;
            return true;
        }
        return append(byte);
    }

    bool add_plain(int byte) {
        // Blanks past the limit can only be trailing blanks, which are cut anyway; any other byte
        // there makes the text too long.
        if (length_ == kMaxTextLength && byte == kBlank) return true;
        return append(byte);
    }

    // Reading the question file is mostly this: a plain store into the string, which grows in
    // steps as a push_back would grow it.
    bool append(int byte) {
        if (length_ == kMaxTextLength) return false;
        if (length_ == text_.size()) grow();
        text_[length_++] = static_cast<char>(byte);
        return true;
    }

    void grow();

    std::string text_;  // the text so far is its first length_ bytes
    std::size_t length_ = 0;
    bool started_ = false;
    bool quoted_ = false;
    bool closed_ = false;
};

// Out of line, so that append() stays small enough to be inlined into the loops.
void TextBuilder::grow() {
    text_.resize(std::min(std::max(2 * length_, kFirstTextSize), kMaxTextLength));
}

int skip_blanks(InputBuffer& input) {
    int byte = input.next();
    while (byte == kBlank) byte = input.next();
    return byte;
}

// After a carriage return that ends an item: a line feed right after it belongs to the line end.
void finish_line_end(InputBuffer& input) {
    int byte = input.next();
    if (byte != kLineFeed && byte != kEndOfData) input.read_back();
}

// The opening quote has been read. Commas and line ends inside the quotes are text.
bool collect_quoted(InputBuffer& input, TextBuilder& text) {
    for (;;) {
        int byte = input.next();
        if (byte == kEndOfData) return true;
        if (byte == kQuote) break;
        if (byte != kNul && !text.add(byte)) return false;
    }
    int byte = skip_blanks(input);
    if (byte == kReturn) {
        finish_line_end(input);
    } else if (byte != kComma && byte != kEndOfData) {
        input.read_back();  // it begins the next item
    }
    return true;
}

// A line feed ends nothing and is dropped, and so is a carriage return right after it.
bool collect_unquoted(InputBuffer& input, int first, TextBuilder& text) {
    bool after_line_feed = false;
    for (int byte = first;; byte = input.next()) {
        if (byte == kEndOfData || byte == kComma) return true;
        if (byte == kReturn && !after_line_feed) {
            finish_line_end(input);
            return true;
        }
        bool dropped = byte == kNul || byte == kLineFeed || byte == kReturn;
        if (!dropped && !text.add(byte)) return false;
        after_line_feed = byte == kLineFeed;
    }
}

}  // namespace

int InputBuffer::next_with_refill() {
    if (!more_data_) return kEndOfData;
    if (position_ == count_) {
        FillResult fill = refill_(bytes_);
        if (fill.error != 0) failure_ = fill.error;
        count_ = fill.error != 0 ? 0 : std::min(fill.count, bytes_.size());
        position_ = 0;
        if (count_ == 0) {
            more_data_ = false;
            return kEndOfData;
        }
    }
    int byte = bytes_[position_++];
    if (byte == kEndOfFileMark) {
        more_data_ = false;
        return kEndOfData;
    }
    return byte;
}

void InputBuffer::read_back() {
    // Only a byte that was delivered can be read back, and it is still in the buffer.
    if (more_data_ && position_ > 0) --position_;
}

ItemResult read_item_from(InputBuffer& input) {
    int first = skip_blanks(input);
    if (first == kEndOfData) {
        return {{}, input.failure() != 0 ? input.failure() : err::kInputPastEnd};
    }
    TextBuilder text;
    bool fits =
        first == kQuote ? collect_quoted(input, text) : collect_unquoted(input, first, text);
    if (input.failure() != 0) return {{}, input.failure()};
    if (!fits) return {{}, err::kIllegalFunctionCall};
    return {text.take(), 0};
}

}  // namespace hemquiz::files
