// The control sequences that terminals send for keys without the kitty protocol: the CSI and SS3
// forms of xterm, the VT220, rxvt, st and the Linux console. Their syntax too, which the kitty
// protocol's CSI u form shares.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "term/pc_keys.h"

namespace hemquiz::term {

// ---- Control sequences ---------------------------------------------------------------------

constexpr bool is_parameter_byte(unsigned char c) {
    return c >= 0x30 && c <= 0x3F;
}
constexpr bool is_intermediate_byte(unsigned char c) {
    return c >= 0x20 && c <= 0x2F;
}
// rxvt ends its Shift forms with '$', which is an intermediate byte anywhere else.
constexpr bool is_final_byte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || c == '$';
}

struct ControlSequence {
    char introducer;  // '[' for CSI, 'O' for SS3
    std::string_view parameters;
    std::string_view intermediates;
    char final_byte;
};

struct Parameters {
    int count = 0;
    std::array<int, 2> values{};  // -1: left out
};

// Numbers separated by ';', leading zeros allowed. More than two, a number beyond the last code
// point, a private marker or a sub-parameter: no key of ours.
std::optional<Parameters> parse_parameters(std::string_view text);

// ---- The legacy key forms ------------------------------------------------------------------

// The key of a CSI or SS3 sequence without intermediates (p: its parameters), or nothing when it
// is no key. alt: the sequence came right after an Esc of its own (Alt held with the key).
// kitty_keys: the kitty protocol is on, so CSI P is F1 and not st's Delete.
std::optional<DecodedKey> legacy_key(const ControlSequence& seq, const Parameters& p, bool alt,
                                     bool kitty_keys);

// The Linux console's F1 to F5: CSI [ A to CSI [ E, final_byte being the last of them. Nothing
// for any other final byte.
std::optional<DecodedKey> linux_function_key(unsigned char final_byte, bool alt);

}  // namespace hemquiz::term
