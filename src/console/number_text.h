// The written form of a number: a sign position, at most seven significant digits, and the
// exponent form outside the positional range.
#pragma once

#include <string>

namespace hemquiz {

// " 36", "-5", " .5", " 1E+07", " 1.5E-07", ... for every finite single-precision value.
std::string number_text(float value);

// Writes number_text(value) followed by one blank as one piece on the console, and ends the line
// when asked.
void print_number(float value, bool end_line);

}  // namespace hemquiz
