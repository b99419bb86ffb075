// Four bytes as the bit pattern of a single-precision value, through number_text.
//
// Checked for every finite value: 2 to 13 characters; a sign position that is '-' exactly for a
// value below zero; only digits, at most one decimal point and an exponent part "E+dd" or "E-dd";
// at most seven significant digits; and the text read back lies within half a unit of the
// seventh significant digit of the value (relative error at most 5e-7). Infinities and
// not-a-numbers only have to come back as some text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/number_text.h"

namespace {

[[noreturn]] void fail(const char* what, float value, const std::string& text) {
    std::fprintf(stderr, "fuzz_number_text: %s: %.9g gave \"%s\"\n", what, double(value),
                 text.c_str());
    std::abort();
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void check_finite(float value, const std::string& text) {
    const auto check = [&](bool condition, const char* what) {
        if (!condition) fail(what, value, text);
    };
    check(text.size() >= 2 && text.size() <= 13, "a text of the wrong length");
    check(text[0] == (value < 0.0f ? '-' : ' '), "a wrong sign position");

    // The mantissa: digits and at most one point; then nothing, or E, a sign and two digits.
    const std::size_t exponent_at = text.find('E');
    const std::string mantissa = text.substr(1, exponent_at - 1);
    check(!mantissa.empty() && mantissa != ".", "no digits");
    check(mantissa.find_first_not_of("0123456789.") == std::string::npos &&
              mantissa.find('.') == mantissa.rfind('.'),
          "a malformed number");
    if (exponent_at != std::string::npos) {
        check(text.size() == exponent_at + 4 &&
                  (text[exponent_at + 1] == '+' || text[exponent_at + 1] == '-') &&
                  is_digit(text[exponent_at + 2]) && is_digit(text[exponent_at + 3]),
              "a malformed exponent");
    }
    std::string digits;
    for (char c : mantissa) {
        if (is_digit(c)) digits += c;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos) {
        // Zeros that only fill up to the point of a whole number are not significant.
        std::size_t last = digits.find_last_not_of('0');
        if (mantissa.find('.') != std::string::npos) last = digits.size() - 1;
        check(last - first + 1 <= 7, "more than seven significant digits");
    }

    char* end = nullptr;
    const double read_back = std::strtod(text.c_str() + 1, &end);
    check(end == text.c_str() + text.size(), "a text that does not read back as a number");
    const double magnitude = std::fabs(double(value));
    // Half a unit of the seventh digit is 5e-7 of the value at most; the 16-digit first rounding
    // and the reading back may add a few parts in 1e16.
    check(std::fabs(read_back - magnitude) <= magnitude * 5.000001e-7,
          "the text is not the value to seven significant digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size != 4) return 0;
    float value;
    std::memcpy(&value, data, sizeof value);
    const std::string text = hemquiz::number_text(value);
    if (std::isfinite(value)) {
        check_finite(value, text);
    } else if (text.empty()) {
        fail("no text for an infinity or a not-a-number", value, text);
    }
    return 0;
}
