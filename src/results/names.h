// Names as results.txt holds them, code page 437 bytes, turned into text for a reader: UTF-8 for
// the CSV and JSON forms, the locale's character set for the summary.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace hemquiz::results {

// Each byte becomes the UTF-8 form of its code page 437 symbol.
std::string utf8_from_cp437(std::string_view name);
void append_utf8_from_cp437(std::string& out, std::string_view name);

// Shows names in one character set: UTF-8 as it is, any other through iconv, with "?" for each
// symbol the set cannot show.
class NameShower {
  public:
    explicit NameShower(const std::string& codeset);
    ~NameShower();
    NameShower(const NameShower&) = delete;
    NameShower& operator=(const NameShower&) = delete;

    bool utf8() const { return utf8_; }
    std::string show(std::string_view cp437_name);
    std::string show_utf8(std::string_view utf8_name);
    // show(), appended to `out`.
    void append_shown(std::string& out, std::string_view cp437_name);

  private:
    bool utf8_;
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
    std::string from_utf8(const std::string& text);
};

}  // namespace hemquiz::results
