#include "term/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <utility>

#include "term/cp437.h"

namespace hemquiz::term {
namespace {

// The characters pass through iconv as UTF-32 big-endian: no byte order mark, the same on every
// machine.
constexpr const char* kUtf32 = "UTF-32BE";
// The C locale's name for ASCII, which iconv knows on every system.
constexpr const char* kAscii = "ANSI_X3.4-1968";
// No character of a multibyte set is longer than this.
constexpr std::size_t kMaxCharacterBytes = 8;

}  // namespace

// One iconv direction. The shift state is reset for every conversion, so each stands alone.
class IconvConverter {
  public:
    enum class Outcome {
        Complete,    // all input converted
        Incomplete,  // the input ends inside a character
        Invalid,     // a byte sequence with no character, or more output than a few characters
    };
    struct Result {
        Outcome outcome;
        std::string output;
    };

    IconvConverter(const std::string& to, const std::string& from)
        : handle_(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvConverter() {
        if (is_open()) iconv_close(handle_);
    }
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    bool is_open() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    Result convert(std::string_view input) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        std::string in(input);  // iconv takes its input through a pointer to non-const
        char out[32];
        char* in_at = in.data();
        std::size_t in_left = in.size();
        char* out_at = out;
        std::size_t out_left = sizeof out;
        if (iconv(handle_, &in_at, &in_left, &out_at, &out_left) == std::size_t(-1)) {
            return {errno == EINVAL ? Outcome::Incomplete : Outcome::Invalid, {}};
        }
        // A stateful set may owe a shift back to its initial state.
        if (iconv(handle_, nullptr, nullptr, &out_at, &out_left) == std::size_t(-1)) {
            return {Outcome::Invalid, {}};
        }
        return {Outcome::Complete, std::string(out, std::size_t(out_at - out))};
    }

  private:
    iconv_t handle_;
};

namespace {

using Outcome = IconvConverter::Outcome;

std::string utf32_of(char32_t symbol) {
    return {char(symbol >> 24), char((symbol >> 16) & 0xFF), char((symbol >> 8) & 0xFF),
            char(symbol & 0xFF)};
}

// The one character of UTF-32 output, or -1 for none or several.
long single_symbol(std::string_view utf32) {
    if (utf32.size() != 4) return -1;
    char32_t symbol = 0;
    for (char c : utf32) symbol = (symbol << 8) | static_cast<unsigned char>(c);
    return long(symbol);
}

int code_of_symbol(long symbol) {
    return symbol < 0 ? -1 : cp437_code_of(char32_t(symbol));
}

bool is_printable_ascii(char32_t symbol) {
    return symbol >= 0x20 && symbol < 0x7F;
}

// A byte that takes one column in an 8-bit terminal and does nothing else.
bool is_plain_cell_byte(unsigned char byte) {
    return is_printable_ascii(byte) || byte >= 0xA0;
}

bool is_utf8_name(std::string_view codeset) {
    std::string letters;
    for (char c : codeset) {
        if (c == '-' || c == '_') continue;
        letters.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    return letters == "utf8";
}

// The C locale's set is plain ASCII, but a terminal in it sends bytes beyond ASCII all the same:
// 8-bit terminals send Latin-1 there (xterm's é is 0xE9), so typed bytes are taken as Latin-1.
bool is_ascii_name(std::string_view codeset) {
    std::string lower;
    for (char c : codeset) lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    return lower == "ansi_x3.4-1968" || lower == "ascii" || lower == "us-ascii";
}

// A set in which printable ASCII is not itself both ways would garble every escape sequence.
bool keeps_ascii(IconvConverter& to_set, IconvConverter& from_set) {
    for (char32_t c = 0x20; c < 0x7F; ++c) {
        const std::string byte(1, char(c));
        const IconvConverter::Result out = to_set.convert(utf32_of(c));
        if (out.outcome != Outcome::Complete || out.output != byte) return false;
        const IconvConverter::Result back = from_set.convert(byte);
        if (back.outcome != Outcome::Complete || single_symbol(back.output) != long(c)) {
            return false;
        }
    }
    return true;
}

// The symbol as one plain byte of the set, if the set (with transliteration) gives it so.
std::optional<char> cell_byte(IconvConverter& to_set, char32_t symbol) {
    const IconvConverter::Result result = to_set.convert(utf32_of(symbol));
    if (result.outcome != Outcome::Complete) return std::nullopt;
    // A longer form would move the rest of the row: "<<" for a guillemet, or the two bytes of
    // a CJK character, which such terminals show two columns wide.
    if (result.output.size() != 1) return std::nullopt;
    if (!is_plain_cell_byte(static_cast<unsigned char>(result.output[0]))) return std::nullopt;
    return result.output[0];
}

}  // namespace

Charset Charset::from_locale() {
    std::setlocale(LC_CTYPE, "");
    return named(nl_langinfo(CODESET));
}

Charset Charset::named(std::string_view codeset) {
    Charset charset;
    charset.codeset_ = std::string(codeset);
    if (is_utf8_name(codeset)) return charset;  // the code page table's own bytes

    IconvConverter to_set(charset.codeset_ + "//TRANSLIT", kUtf32);
    const std::string typed_set = is_ascii_name(codeset) ? "ISO-8859-1" : charset.codeset_;
    auto from_set = std::make_shared<IconvConverter>(kUtf32, typed_set);
    // An empty name would make iconv take the locale's set, which is not what was asked.
    const bool usable = !codeset.empty() && to_set.is_open() && from_set->is_open() &&
                        keeps_ascii(to_set, *from_set);
    charset.fell_back_ = !usable;
    charset.form_ = Form::SingleByte;

    // Where the set has no plain byte for a symbol (a C1 byte among them), ASCII's
    // transliteration may still fit; where the set cannot be used, it is all there is.
    IconvConverter to_ascii(std::string(kAscii) + "//TRANSLIT", kUtf32);
    for (std::size_t code = 0; code < 256; ++code) {
        const char32_t symbol = kCp437Symbols[code];
        std::optional<char> byte;
        if (usable) byte = cell_byte(to_set, symbol);
        if (!byte && to_ascii.is_open()) byte = cell_byte(to_ascii, symbol);
        charset.glyphs_[code] = byte.value_or(is_printable_ascii(symbol) ? char(symbol) : '?');
    }

    charset.typed_codes_.fill(-1);
    if (!usable) return charset;  // typed bytes beyond ASCII are dropped
    for (std::size_t byte = 0x80; byte < 256; ++byte) {
        const IconvConverter::Result typed = from_set->convert(std::string(1, char(byte)));
        if (typed.outcome == Outcome::Incomplete) {
            // The lead byte of a longer character: typed characters are decoded one by one.
            charset.form_ = Form::Multibyte;
            charset.typed_ = std::move(from_set);
            break;
        }
        charset.typed_codes_[byte] = short(code_of_symbol(single_symbol(typed.output)));
    }
    return charset;
}

std::string_view Charset::glyph(unsigned char code) const {
    if (form_ == Form::Utf8) return cp437_utf8(code);
    return {&glyphs_[code], 1};
}

namespace {

// A UTF-8 character. Overlong forms, surrogates and bytes out of place have no code; a byte
// out of place after the lead byte starts anew.
std::optional<TypedCharacter> decode_utf8(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    } else {
        return TypedCharacter{1, -1};
    }
    char32_t symbol = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(bytes[i]);
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (c < low || c > high) return TypedCharacter{i, -1};
        symbol = (symbol << 6) | (c & 0x3F);
    }
    return TypedCharacter{length, cp437_code_of(symbol)};
}

}  // namespace

std::optional<TypedCharacter> Charset::decode(std::string_view bytes) const {
    if (bytes.empty()) return std::nullopt;
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first < 0x80) return TypedCharacter{1, cp437_code_of(first)};
    switch (form_) {
        case Form::Utf8:
            return decode_utf8(bytes);
        case Form::SingleByte:
            return TypedCharacter{1, typed_codes_[first]};
        case Form::Multibyte:
            return decode_multibyte(bytes);
    }
    return TypedCharacter{1, -1};
}

// Longer and longer beginnings of bytes until one is a whole character.
std::optional<TypedCharacter> Charset::decode_multibyte(std::string_view bytes) const {
    const std::size_t limit = std::min(bytes.size(), kMaxCharacterBytes);
    for (std::size_t length = 1; length <= limit; ++length) {
        const IconvConverter::Result typed = typed_->convert(bytes.substr(0, length));
        switch (typed.outcome) {
            case Outcome::Complete:
                return TypedCharacter{length, code_of_symbol(single_symbol(typed.output))};
            case Outcome::Incomplete:
                continue;
            case Outcome::Invalid:
                // The byte that made it invalid starts anew, unless it was the lead byte.
                return TypedCharacter{std::max<std::size_t>(length - 1, 1), -1};
        }
    }
    if (bytes.size() < kMaxCharacterBytes) return std::nullopt;
    return TypedCharacter{1, -1};
}

}  // namespace hemquiz::term
