#include "console/number_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>

namespace hemquiz {
namespace {

struct NumberCase {
    float value;
    const char* text;
};

void expect_texts(const NumberCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(number_text(cases[i].value), cases[i].text) << "value " << cases[i].value;
    }
}

TEST(NumberText, PositionalAndExponentForms) {
    const NumberCase cases[] = {
        {0.0f, " 0"},
        {7.0f, " 7"},
        {36.0f, " 36"},
        {100.0f, " 100"},
        {-5.0f, "-5"},
        {0.5f, " .5"},
        {-0.25f, "-.25"},
        {123.456f, " 123.456"},
        {1.0f / 3.0f, " .3333333"},
        {2.0f / 3.0f, " .6666667"},
        {1e7f, " 1E+07"},
        {0.001f, " .001"},
        {1e-7f, " .0000001"},
        {1.5e-7f, " 1.5E-07"},
        {1e-8f, " 1E-08"},
        {3.4e38f, " 3.4E+38"},
    };
    expect_texts(cases, std::size(cases));
}

// Where the two roundings, the carry and the limits of the positional form meet.
TEST(NumberText, RoundingAndFormLimits) {
    const NumberCase cases[] = {
        {-0.0f, " 0"},
        {0.01f, " .01"},                  // 0.0099999997...: seven nines and a 7 carry to 1
        {0.099999994f, " 9.999999E-02"},  // seven nines with e = -8: below the positional range
        {12345678.0f, " 1.234568E+07"},
        {9999999.0f, " 9999999"},  // the largest whole number in positional form
        {-9999999.0f, "-9999999"},
        {99999992.0f, " 9.999999E+07"},
        {1e11f, " 1E+11"},  // 99999997952: the carry reaches a new power of ten
        {1e-4f, " .0001"},  // 0.000099999997...: likewise, back into positional form
        {1234567.0f, " 1234567"},
        {0.1f, " .1"},
        {0.3f, " .3"},  // 0.30000001192...: the 8th digit 0 cuts it off
        {1.1f, " 1.1"},
        {-1.5e-7f, "-1.5E-07"},
        {1e8f, " 1E+08"},
        {123456.7f, " 123456.7"},
        {0.1234567f, " .1234567"},
        {0.01234567f, " 1.234567E-02"},  // e + n = -1 but e = -8
        {1e-6f, " .000001"},
        {std::numeric_limits<float>::max(), " 3.402823E+38"},
        {std::numeric_limits<float>::min(), " 1.175494E-38"},
        {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
    };
    expect_texts(cases, std::size(cases));
}

TEST(NumberText, ValuesWithoutDigits) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(number_text(inf), " INF");
    EXPECT_EQ(number_text(-inf), "-INF");
    EXPECT_EQ(number_text(std::numeric_limits<float>::quiet_NaN()), " NAN");
    EXPECT_EQ(number_text(-std::numeric_limits<float>::quiet_NaN()), " NAN");
}

TEST(NumberText, WholeNumbersUpToOneHundredAreABlankAndTheirDigits) {
    for (int n = 0; n <= 100; ++n) {
        EXPECT_EQ(number_text(static_cast<float>(n)), ' ' + std::to_string(n));
    }
}

}  // namespace
}  // namespace hemquiz
