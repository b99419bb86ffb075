#include "term/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale and uselocale are POSIX

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <utility>

#include "term/cp437.h"
#include "term/utf8.h"

namespace hemquiz::term {
namespace {

// The characters pass through iconv as UTF-32 big-endian: no byte order mark, the same on every
// machine.
constexpr const char* kUtf32 = "UTF-32BE";
// The C locale's name for ASCII, which iconv knows on every system.
constexpr const char* kAscii = "ANSI_X3.4-1968";
// No character of a multibyte set is longer than this.
constexpr std::size_t kMaxCharacterBytes = 8;
// In the table of typed bytes: the byte is no character of the set.
constexpr short kNoCharacter = -2;
// Each byte value once, for glyphs that are the byte itself.
constexpr std::array<char, 256> kByteValues = [] {
    std::array<char, 256> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<char>(i);
    return values;
}();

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

// Where code page 437 lacks a character, the C library's transliteration into code page 437 may
// give one that it has: "o" for "ø", "L" for "Ł". The tables belong to a locale and differ between
// locales (the C locale's has hardly a letter), so that the conversion is made in C.UTF-8, the same
// for every user, or in the locale in force where the system has no C.UTF-8.
class Transliteration {
  public:
    Transliteration()
        : to_cp437_(open_cp437()), locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
    ~Transliteration() {
        if (locale_ != locale_t{}) freelocale(locale_);
    }
    Transliteration(const Transliteration&) = delete;
    Transliteration& operator=(const Transliteration&) = delete;

    // The one code page 437 character the transliteration gives, or -1.
    int code_of(char32_t symbol) {
        if (!to_cp437_->is_open()) return -1;
        const locale_t in_force = locale_ != locale_t{} ? uselocale(locale_) : locale_t{};
        const IconvConverter::Result result = to_cp437_->convert(utf32_of(symbol));
        if (in_force != locale_t{}) uselocale(in_force);
        if (result.outcome != IconvConverter::Outcome::Complete || result.output.size() != 1) {
            return -1;  // none, or several characters ("ss", "<<")
        }
        const auto code = static_cast<unsigned char>(result.output[0]);
        // "?" is also what the C library writes for a character it cannot transliterate.
        if (code < 0x20 || code == 0x7F || code == '?') return -1;
        return code;
    }

  private:
    std::unique_ptr<IconvConverter> to_cp437_;
    locale_t locale_;

    static std::unique_ptr<IconvConverter> open_cp437() {
        auto converter = std::make_unique<IconvConverter>("IBM437//TRANSLIT", kUtf32);
        if (!converter->is_open())
            converter = std::make_unique<IconvConverter>("CP437//TRANSLIT", kUtf32);
        return converter;
    }
};

// Made the first time a character beyond the code page is typed.
int transliterated_code(char32_t symbol) {
    static Transliteration transliteration;
    return transliteration.code_of(symbol);
}

// The code a typed character stands for: its own, or its transliteration's.
int code_of_typed_symbol(char32_t symbol) {
    const int code = cp437_code_of(symbol);
    return code >= 0 ? code : transliterated_code(symbol);
}

int code_of_symbol(long symbol) {
    return symbol < 0 ? -1 : code_of_typed_symbol(char32_t(symbol));
}

bool is_printable_ascii(char32_t symbol) {
    return symbol >= 0x20 && symbol < 0x7F;
}

// A byte that takes one column in an 8-bit terminal and does nothing else.
bool is_plain_cell_byte(unsigned char byte) {
    return is_printable_ascii(byte) || byte >= 0xA0;
}

// The C locale's set is plain ASCII, but a terminal in it sends bytes beyond ASCII all the same:
// a UTF-8 terminal UTF-8 (LANG unset after "su -", in cron jobs and containers), 8-bit terminals
// Latin-1 (xterm's é is 0xE9).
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
    Charset charset;
    charset.state_ = std::make_shared<State>();
    return charset;
}

Charset Charset::named(std::string_view codeset) {
    Charset charset;
    charset.state_ = std::make_shared<State>();
    charset.state_->identity = identity_of(codeset);
    return charset;
}

Charset::Identity Charset::identity_of(std::string_view codeset) {
    Identity identity;
    identity.codeset = std::string(codeset);
    identity.utf8 = is_utf8_codeset(codeset);  // then the code page table's own bytes
    identity.c_locale = !identity.utf8 && is_ascii_name(codeset);
    return identity;
}

Charset::Identity Charset::identity_of_locale() {
    // Where the environment names a locale the system lacks, the C locale stays in force.
    std::setlocale(LC_CTYPE, "");
    const std::string_view locale = std::setlocale(LC_CTYPE, nullptr);
    Identity identity = identity_of(nl_langinfo(CODESET));
    identity.c_locale = locale == "C" || locale == "POSIX";
    return identity;
}

const Charset::Identity& Charset::identity() const {
    static const Identity utf8;
    if (!state_) return utf8;
    if (!state_->identity) state_->identity = identity_of_locale();
    return *state_->identity;
}

const Charset::Tables& Charset::tables() const {
    if (!state_->tables) state_->tables = tables_of(codeset());
    return *state_->tables;
}

Charset::Tables Charset::tables_of(const std::string& codeset) {
    Tables tables;
    IconvConverter to_set(codeset + "//TRANSLIT", kUtf32);
    const bool ascii = is_ascii_name(codeset);
    const std::string typed_set = ascii ? "ISO-8859-1" : codeset;
    auto from_set = std::make_shared<IconvConverter>(kUtf32, typed_set);
    // An empty name would make iconv take the locale's set, which is not what was asked.
    const bool usable = !codeset.empty() && to_set.is_open() && from_set->is_open() &&
                        keeps_ascii(to_set, *from_set);
    tables.fell_back = !usable;
    tables.form = usable && ascii ? Form::Ascii : Form::SingleByte;

    // Where the set has no plain byte for a symbol (a C1 byte among them), ASCII's
    // transliteration may still fit; where the set cannot be used, it is all there is.
    IconvConverter to_ascii(std::string(kAscii) + "//TRANSLIT", kUtf32);
    for (std::size_t code = 0; code < 256; ++code) {
        const char32_t symbol = kCp437Symbols[code];
        std::optional<char> byte;
        if (usable) byte = cell_byte(to_set, symbol);
        if (!byte && to_ascii.is_open()) byte = cell_byte(to_ascii, symbol);
        tables.glyphs[code] = byte.value_or(is_printable_ascii(symbol) ? char(symbol) : '?');
    }

    tables.typed_codes.fill(-1);
    if (!usable) return tables;  // typed bytes beyond ASCII are dropped
    for (std::size_t byte = 0x80; byte < 256; ++byte) {
        const IconvConverter::Result typed = from_set->convert(std::string(1, char(byte)));
        if (typed.outcome == Outcome::Incomplete) {
            // The lead byte of a longer character: typed characters are decoded one by one.
            tables.form = Form::Multibyte;
            tables.typed = std::move(from_set);
            break;
        }
        tables.typed_codes[byte] = typed.outcome == Outcome::Complete
                                       ? short(code_of_symbol(single_symbol(typed.output)))
                                       : kNoCharacter;
    }
    return tables;
}

std::string_view Charset::glyph(unsigned char code) const {
    // Printable ASCII is itself in UTF-8, in every set the tables can come from, and where none
    // can: it needs neither the locale nor the tables.
    if (is_printable_ascii(code)) return {&kByteValues[code], 1};
    if (is_utf8()) return cp437_utf8(code);
    return {&tables().glyphs[code], 1};
}

TypedCharacter Charset::decode_single_byte(unsigned char byte) const {
    const short code = tables().typed_codes[byte];
    if (code == kNoCharacter) return TypedCharacter{1, -1, false};
    return TypedCharacter{1, code};
}

std::optional<TypedCharacter> Charset::decode(std::string_view bytes, Rest rest) const {
    if (bytes.empty()) return std::nullopt;
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first < 0x80) return TypedCharacter{1, cp437_code_of(first)};
    switch (form()) {
        case Form::Utf8: {
            const std::optional<Utf8Character> utf8 = decode_utf8(bytes);
            if (!utf8) {
                if (rest == Rest::MayFollow) return std::nullopt;
                return TypedCharacter{1, -1, false};
            }
            if (!utf8->valid) return TypedCharacter{utf8->length, -1, false};
            return TypedCharacter{utf8->length, code_of_typed_symbol(utf8->symbol)};
        }
        case Form::SingleByte:
            return decode_single_byte(first);
        case Form::Ascii:
            return decode_ascii(bytes, rest);
        case Form::Multibyte:
            return decode_multibyte(bytes, rest);
    }
    return TypedCharacter{1, -1, false};
}

// A UTF-8 character where the bytes form one, else one byte of Latin-1.
std::optional<TypedCharacter> Charset::decode_ascii(std::string_view bytes, Rest rest) const {
    const std::optional<Utf8Character> utf8 = decode_utf8(bytes);
    if (!utf8 && rest == Rest::MayFollow) return std::nullopt;
    if (utf8 && utf8->valid)
        return TypedCharacter{utf8->length, code_of_typed_symbol(utf8->symbol)};
    return decode_single_byte(static_cast<unsigned char>(bytes[0]));
}

// Longer and longer beginnings of bytes until one is a whole character.
std::optional<TypedCharacter> Charset::decode_multibyte(std::string_view bytes, Rest rest) const {
    const std::size_t limit = std::min(bytes.size(), kMaxCharacterBytes);
    for (std::size_t length = 1; length <= limit; ++length) {
        const IconvConverter::Result typed = tables().typed->convert(bytes.substr(0, length));
        switch (typed.outcome) {
            case Outcome::Complete:
                return TypedCharacter{length, code_of_symbol(single_symbol(typed.output))};
            case Outcome::Incomplete:
                continue;
            case Outcome::Invalid:
                // The byte that made it invalid starts anew, unless it was the lead byte.
                return TypedCharacter{std::max<std::size_t>(length - 1, 1), -1, false};
        }
    }
    if (bytes.size() < kMaxCharacterBytes && rest == Rest::MayFollow) return std::nullopt;
    return TypedCharacter{1, -1, false};
}

}  // namespace hemquiz::term
