#include "console/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"

namespace hemquiz {
namespace {

constexpr int kExpandedDigits = 16;  // the first rounding
constexpr int kShownDigits = 7;      // what is kept of them
constexpr int kPositionalLimit = 7;  // e from -7 to 7 and e + n at most 7

// A digit string and a power of ten. After significant_digits: the magnitude is D * 10^e with no
// zeros at the end of D (zero: D = "0", e = 0).
struct Digits {
    std::string d;
    int e = 0;
};

// The magnitude to 16 significant digits, with the power of ten of the first one.
Digits sixteen_digits(float magnitude) {
    // "d.ddddddddddddddde+XX". Only the digits are taken, so the locale's decimal point does not
    // matter.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*e", kExpandedDigits - 1,
                  static_cast<double>(magnitude));
    const std::string expanded = buffer;
    const size_t exponent_at = expanded.find('e');
    Digits result;
    for (size_t i = 0; i < exponent_at; ++i) {
        if (expanded[i] >= '0' && expanded[i] <= '9') result.d += expanded[i];
    }
    result.e = std::atoi(expanded.c_str() + exponent_at + 1);
    return result;
}

// Cuts the 16 digits to 7, the 8th alone deciding, and drops the zeros at the end. 0.01 in
// single precision is 0.0099999997...: seven nines and a 7, which carry over to the single digit 1.
Digits significant_digits(float magnitude) {
    if (magnitude == 0.0f) return {"0", 0};

    const Digits sixteen = sixteen_digits(magnitude);
    std::string seven = sixteen.d.substr(0, kShownDigits);
    int first_power = sixteen.e;
    if (sixteen.d[kShownDigits] >= '5') {
        int i = kShownDigits - 1;
        while (i >= 0 && seven[i] == '9') seven[i--] = '0';
        if (i >= 0) {
            ++seven[i];
        } else {
            // All nines carried over: 9999999 becomes 1000000 one power higher.
            seven.assign(kShownDigits, '0');
            seven[0] = '1';
            ++first_power;
        }
    }

    Digits result{seven, first_power - (kShownDigits - 1)};
    while (result.d.size() > 1 && result.d.back() == '0') {
        result.d.pop_back();
        ++result.e;
    }
    return result;
}

std::string positional_form(const Digits& digits) {
    const int n = static_cast<int>(digits.d.size());
    const int e = digits.e;
    std::string text;
    if (e >= 0) {
        text = digits.d;
        text.append(static_cast<size_t>(e), '0');
    } else if (const int point = e + n; point > 0) {
        text = digits.d;
        text.insert(static_cast<size_t>(point), 1, '.');
    } else {
        text = ".";
        text.append(static_cast<size_t>(-(e + n)), '0');
        text += digits.d;
    }
    return text;
}

std::string exponent_form(const Digits& digits) {
    const int n = static_cast<int>(digits.d.size());
    const int power = digits.e + n - 1;
    std::string text = digits.d.substr(0, 1);
    if (n > 1) {
        text += '.';
        text.append(digits.d, 1);
    }
    text += power < 0 ? "E-" : "E+";
    const int size = std::abs(power);
    text += static_cast<char>('0' + size / 10);
    text += static_cast<char>('0' + size % 10);
    return text;
}

bool positional(const Digits& digits) {
    const int n = static_cast<int>(digits.d.size());
    return digits.e >= -kPositionalLimit && digits.e <= kPositionalLimit &&
           digits.e + n <= kPositionalLimit;
}

}  // namespace

// Values without digits keep the sign position too: " INF", "-INF" and " NAN" (a not-a-number
// shows no sign, whatever its sign bit). The questionnaire never makes such values.
std::string number_text(float value) {
    if (std::isnan(value)) return " NAN";
    std::string text(1, value < 0.0f ? '-' : ' ');  // -0 is not below 0: it gets the blank
    if (std::isinf(value)) return text.append("INF");

    const Digits digits = significant_digits(std::fabs(value));
    text += positional(digits) ? positional_form(digits) : exponent_form(digits);
    return text;
}

void print_number(float value, bool end_line) {
    // One piece, blank included, so that the console moves the whole of it to the next row when
    // it does not fit.
    std::string piece = number_text(value);
    piece += ' ';
    write_text(piece, end_line);
}

}  // namespace hemquiz
