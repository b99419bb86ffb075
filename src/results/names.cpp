#include "results/names.h"

#include <cerrno>
#include <cstddef>
#include <optional>

#include "term/cp437.h"
#include "term/utf8.h"

namespace hemquiz::results {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

void append_utf8_from_cp437(std::string& out, std::string_view name) {
    while (!name.empty()) {
        // Printable ASCII is its own UTF-8: a stretch of it goes over in one piece.
        std::size_t plain = 0;
        while (plain < name.size() && static_cast<unsigned char>(name[plain]) >= 0x20 &&
               static_cast<unsigned char>(name[plain]) < 0x7F) {
            ++plain;
        }
        out.append(name.substr(0, plain));
        if (plain == name.size()) return;
        out += term::cp437_utf8(static_cast<unsigned char>(name[plain]));
        name.remove_prefix(plain + 1);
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
