// Typed bytes through the terminal character set's decoder, for a set chosen by the first byte.
//
// Input layout: the first byte picks the set (modulo the list below), the rest are typed bytes,
// decoded one character after another.
//
// Checked, for each set once: outside UTF-8 every glyph is one byte that is neither a control
// nor 0x80 to 0x9F, and printable ASCII shows as itself. For each step: it uses at least one and
// at most the bytes left; its code is -1 or 1 to 255; it waits for more bytes only in a multibyte
// set or the C locale's, only while fewer than eight are left, and never once they are cut off; the
// character does not depend on the bytes after it (the bytes it used alone decode the same, or wait
// where the next byte cut a character off); and when the whole rest waits, so does each shorter
// beginning of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "term/charset.h"

namespace {

using hemquiz::term::Charset;
using hemquiz::term::TypedCharacter;

constexpr const char* kCodesets[] = {
    "UTF-8",      "ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "CP1252",  "KOI8-R",
    "IBM866",     "EUC-JP",         "EUC-KR",     "EUC-TW",      "GB18030", "BIG5",
    "BIG5-HKSCS", "SHIFT_JIS",      "UTF-16",     "NO-SUCH-SET",
};
constexpr std::size_t kSets = sizeof kCodesets / sizeof kCodesets[0];

[[noreturn]] void fail(const char* what, const Charset& charset) {
    std::fprintf(stderr, "fuzz_charset: %s: %s\n", charset.codeset().c_str(), what);
    std::abort();
}

void check(bool condition, const char* what, const Charset& charset) {
    if (!condition) fail(what, charset);
}

void check_glyphs(const Charset& charset) {
    if (charset.is_utf8()) return;
    for (int code = 0; code < 256; ++code) {
        const std::string_view glyph = charset.glyph(static_cast<unsigned char>(code));
        check(glyph.size() == 1, "a glyph of more than one byte", charset);
        const auto byte = static_cast<unsigned char>(glyph[0]);
        check((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0, "a control byte in a glyph", charset);
        if (code >= 0x20 && code < 0x7F) check(byte == code, "ASCII not itself", charset);
    }
}

const Charset& charset_at(std::size_t index) {
    static std::array<std::optional<Charset>, kSets> charsets;
    if (!charsets[index]) {
        charsets[index] = Charset::named(kCodesets[index]);
        check_glyphs(*charsets[index]);
    }
    return *charsets[index];
}

void check_step(const Charset& charset, std::string_view bytes) {
    const std::optional<TypedCharacter> step = charset.decode(bytes);
    if (!step) {
        check(charset.form() != Charset::Form::SingleByte, "a single-byte set waits", charset);
        check(charset.decode(bytes, Charset::Rest::CutOff).has_value(),
              "waits for bytes that were cut off", charset);
        check(bytes.size() < 8, "waits after eight bytes", charset);
        for (std::size_t length = 1; length < bytes.size(); ++length) {
            check(!charset.decode(bytes.substr(0, length)), "a shorter beginning does not wait",
                  charset);
        }
        return;
    }
    check(step->length >= 1 && step->length <= bytes.size(), "a length out of range", charset);
    check(step->code == -1 || (step->code >= 1 && step->code <= 255), "a code out of range",
          charset);
    // Alone, the bytes it used give the same character; or, for a character cut off by the byte
    // after it, they still wait for more.
    const std::optional<TypedCharacter> alone = charset.decode(bytes.substr(0, step->length));
    // In the C locale a byte that might begin a UTF-8 character is Latin-1 once the next shows
    // it does not.
    const bool latin1_after_all = charset.form() == Charset::Form::Ascii && step->length == 1;
    check(alone == step || (!alone && (step->code == -1 || latin1_after_all)),
          "the character depends on the bytes after it", charset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Charset& charset = charset_at(data[0] % kSets);
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!bytes.empty()) {
        check_step(charset, bytes);
        const std::optional<TypedCharacter> step = charset.decode(bytes);
        if (!step) break;
        bytes.remove_prefix(step->length);
    }
    return 0;
}
