#include "results/names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "term/cp437.h"
#include "term/utf8.h"

namespace hemquiz::results {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Whether the eight bytes of `word` are all printable ASCII: none has its top bit set, none lies
// below 0x20 (subtracting 0x20 borrows) and none is 0x7F (adding 1 carries into the top bit). A
// borrow or a carry that crosses into the next byte starts at a byte that is not plain anyway.
bool plain_ascii_word(std::uint64_t word) {
    constexpr std::uint64_t kEach = 0x0101010101010101;
    return ((word | (word - 0x20 * kEach) | (word + kEach)) & 0x80 * kEach) == 0;
}

// The symbol of each code from `from` to `end` written at `to`, which has room for three bytes a
// code and one more; where they end.
char* put_symbols(const char* from, const char* end, char* to) {
    for (; from < end; ++from) {
        const term::Cp437Utf8& symbol = term::kCp437Utf8[static_cast<unsigned char>(*from)];
        std::memcpy(to, symbol.data(), symbol.size());
        to += symbol[term::kUtf8Length];
    }
    return to;
}

}  // namespace

void append_utf8_from_cp437(std::string& out, std::string_view name) {
    // Converted a stretch at a time into a buffer of room for the longest symbols, and appended
    // from there: appending each symbol on its own cost more than converting it.
    constexpr std::size_t kStretch = 256;
    constexpr std::size_t kLongestSymbol = 3;
    std::array<char, kStretch * kLongestSymbol + 1> converted;
    const char* from = name.data();
    const char* const name_end = from + name.size();
    while (from < name_end) {
        const char* const end =
            from + std::min(kStretch, static_cast<std::size_t>(name_end - from));
        char* to = converted.data();
        // Printable ASCII is its own UTF-8: eight bytes of it go over at once.
        for (std::uint64_t word = 0; end - from >= 8; from += sizeof word) {
            std::memcpy(&word, from, sizeof word);
            if (plain_ascii_word(word)) {
                std::memcpy(to, &word, sizeof word);
                to += sizeof word;
            } else {
                to = put_symbols(from, from + sizeof word, to);
            }
        }
        to = put_symbols(from, end, to);
        from = end;
        out.append(converted.data(), to);
    }
}

std::string utf8_from_cp437(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    append_utf8_from_cp437(text, name);
    return text;
}

NameShower::NameShower(const std::string& codeset) : utf8_(term::is_utf8_codeset(codeset)) {
    if (!utf8_) converter_ = iconv_open(codeset.c_str(), "UTF-8");
}

NameShower::~NameShower() {
    if (converter_ != kNoConverter) iconv_close(converter_);
}

std::string NameShower::show(std::string_view cp437_name) {
    std::string text = utf8_from_cp437(cp437_name);
    return utf8_ ? text : from_utf8(text);
}

void NameShower::append_shown(std::string& out, std::string_view cp437_name) {
    if (utf8_) {
        append_utf8_from_cp437(out, cp437_name);
    } else {
        out += show(cp437_name);
    }
}

std::string NameShower::show_utf8(std::string_view utf8_name) {
    std::string text(utf8_name);
    return utf8_ ? text : from_utf8(text);
}

std::string NameShower::from_utf8(const std::string& text) {
    std::string shown;
    char buffer[256];
    std::size_t at = 0;
    while (at < text.size()) {
        char* in = const_cast<char*>(text.data() + at);
        std::size_t in_left = text.size() - at;
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        auto result = static_cast<std::size_t>(-1);
        int failure = EILSEQ;
        if (converter_ != kNoConverter) {
            result = iconv(converter_, &in, &in_left, &out, &out_left);
            failure = errno;
        }
        shown.append(buffer, out - buffer);
        at = text.size() - in_left;
        if (result != static_cast<std::size_t>(-1)) break;
        if (failure == E2BIG) continue;
        // A symbol the set cannot show: one "?" for it. Without a converter ASCII still shows.
        const auto lead = static_cast<unsigned char>(text[at]);
        shown += converter_ == kNoConverter && lead < 0x80 ? text[at] : '?';
        const std::optional<term::Utf8Character> symbol = term::decode_utf8(text.substr(at));
        at += symbol ? symbol->length : text.size() - at;
    }
    if (converter_ != kNoConverter) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        iconv(converter_, nullptr, nullptr, &out, &out_left);  // back to the initial shift state
        shown.append(buffer, out - buffer);
    }
    return shown;
}

}  // namespace hemquiz::results
