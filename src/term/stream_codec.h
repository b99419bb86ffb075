// The stream form's bytes in the locale's character set, as the terminal form has them: code page
// 437 codes written out in it, its characters read in as codes. In the C locale the bytes pass as
// they are, both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "term/charset.h"

namespace hemquiz::term {

class StreamCodec {
  public:
    // The bytes pass as they are, as in the C locale; no character set is looked up for it, so
    // that the stand-in a device holds until the start costs nothing.
    StreamCodec() = default;
    explicit StreamCodec(Charset charset);

    // The bytes pass as they are (the C locale, or a set that could not be used). Asked of the
    // character set at the first need, so that a codec made at the start looks up no locale
    // where the streams are never used.
    bool passes_bytes() const;

    // Appends the bytes for code page 437 codes. The codes below 32 are the stream's own controls
    // (line ends, the tab, the bell) and stay those bytes; every other code is its symbol.
    void encode(std::string_view codes, std::string& out) const;

    // Input: one byte read, and the codes that the bytes read so far stand for.
    void feed(unsigned char byte) { pending_.push_back(char(byte)); }
    // The next code, or nothing while none is whole yet; input_ended: no byte is coming any more.
    // A byte below 128 is its own code; a character of the set is its code page 437 code (one
    // without a code is dropped); a byte that is no character stays the code it is.
    std::optional<unsigned char> next_code(bool input_ended);

  private:
    Charset charset_;                                  // unused while the bytes pass
    mutable std::optional<bool> passes_bytes_ = true;  // none: not asked yet
    std::string pending_;
};

}  // namespace hemquiz::term
