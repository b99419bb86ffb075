// The terminal's character set: how each code page 437 symbol is written to it, and which code a
// character typed in it stands for. Made once at the start; a set other than UTF-8 builds its
// tables the first time they are needed.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hemquiz::term {

// One iconv direction; defined where the tables are built.
class IconvConverter;

// One character taken from typed bytes.
struct TypedCharacter {
    std::size_t length;  // bytes used, at least 1
    // Its code page 437 code (1 to 255): its own, or the one character the C library's
    // transliteration gives for it where the code page lacks it ("o" for "ø"). -1: no code, the
    // bytes are dropped.
    int code;
    // False where the bytes are no character of the set at all (a stray byte, a broken sequence).
    bool character = true;
    bool operator==(const TypedCharacter&) const = default;
};

class Charset {
  public:
    enum class Form {
        Utf8,        // the symbols' own UTF-8, as the code page table gives it
        SingleByte,  // one byte a character: both ways through a table of 256
        Multibyte,   // one byte a cell going out; typed characters decoded one at a time
        // The C locale's ASCII: one byte a cell going out. Terminals send bytes beyond ASCII
        // there all the same: UTF-8 where the bytes form it, Latin-1 for every other byte.
        Ascii,
    };
    // Whether more bytes may still follow those given to decode.
    enum class Rest { MayFollow, CutOff };

    // The character set of the user's locale: sets LC_CTYPE from the environment
    // (setlocale(LC_CTYPE, "")) and takes its codeset, the first time the set is needed: a glyph
    // beyond printable ASCII, a typed byte beyond ASCII, or any of the set's properties. A start
    // that shows and reads only ASCII so looks up no locale. Make it once, before anything else
    // uses the locale; the transliterations of what is shown follow the locale too.
    static Charset from_locale();
    // The character set of a codeset name as iconv knows it ("UTF-8", "ISO-8859-1", "KOI8-R").
    // A name iconv does not know, or a set in which printable ASCII is not itself, falls back to
    // ASCII. Transliterations are those of the LC_CTYPE locale in force.
    static Charset named(std::string_view codeset);

    // The codeset asked for, as given.
    const std::string& codeset() const { return identity().codeset; }
    Form form() const { return is_utf8() ? Form::Utf8 : tables().form; }
    bool is_utf8() const { return identity().utf8; }
    // True where the codeset could not be used and ASCII stands in for it.
    bool fell_back() const { return !is_utf8() && tables().fell_back; }
    // The locale was C or POSIX (from_locale), or the set is ASCII (named).
    bool c_locale() const { return identity().c_locale; }

    // The bytes that show the symbol of a code. Outside UTF-8 always one byte (one column), never
    // a control and never 0x80 to 0x9F, which an 8-bit terminal takes as C1 controls: "?" where
    // the set has no fitting character.
    std::string_view glyph(unsigned char code) const;

    // The first character of bytes, or nothing while more bytes are needed to know it (as with
    // no bytes at all); with Rest::CutOff no more are coming, and bytes that only begin a
    // character are no character. A byte below 0x80 is one character: printable ASCII is its own
    // code, controls have none. Not for use from two threads at once (a multibyte set and the
    // transliteration share one converter each).
    std::optional<TypedCharacter> decode(std::string_view bytes, Rest rest = Rest::MayFollow) const;

  private:
    // Which set it is: given by name, or looked up in the locale when first needed.
    struct Identity {
        std::string codeset;
        bool utf8 = true;
        bool c_locale = false;
    };
    // What a set other than UTF-8 asks iconv for. It is built the first time a glyph beyond
    // printable ASCII, a typed byte beyond ASCII, the form or the fallback is asked for, so that
    // a start whose screen and keys are ASCII sets up no conversion at all.
    struct Tables {
        Form form = Form::SingleByte;
        bool fell_back = false;
        std::array<char, 256> glyphs{};  // the one byte for each code
        // Single-byte sets and Latin-1 in the C locale: the code for each byte, -1 for none, or
        // kNoCharacter.
        std::array<short, 256> typed_codes{};
        std::shared_ptr<IconvConverter> typed;  // multibyte sets: the codeset to UTF-32
    };
    // Shared by the copies of a charset, so that each part is found once.
    struct State {
        std::optional<Identity> identity;  // none yet: the locale's, looked up by identity()
        std::optional<Tables> tables;      // outside UTF-8, built by tables()
    };
    static Identity identity_of(std::string_view codeset);
    static Identity identity_of_locale();
    static Tables tables_of(const std::string& codeset);
    const Identity& identity() const;
    const Tables& tables() const;

    std::shared_ptr<State> state_;  // none: UTF-8, the default

    TypedCharacter decode_single_byte(unsigned char byte) const;
    std::optional<TypedCharacter> decode_ascii(std::string_view bytes, Rest rest) const;
    std::optional<TypedCharacter> decode_multibyte(std::string_view bytes, Rest rest) const;
};

}  // namespace hemquiz::term
