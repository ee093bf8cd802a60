#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <gtest/gtest.h>

#include "posix/number.h"

namespace {

TEST(NumberRead, WhatFollowsTheNumberIsTold)
{
    struct Case {
        const char* text;
        bool found;
        double value;  // when found and not NaN
        bool whole, blank_after;
    } cases[] = {
        {"2", true, 2, true, true},
        {" 1.5", true, 1.5, true, true},  // leading white space is skipped
        {"1.5 ", true, 1.5, false, true},
        {"7\t\n", true, 7, false, true},
        {"7s", true, 7, false, false},
        {"-3", true, -3, true, true},
        {"0x10", true, 16, true, true},
        {"1e3", true, 1000, true, true},
        {"inf", true, INFINITY, true, true},
        {"", false, 0, false, false},
        {"  ", false, 0, false, false},
        {"abc", false, 0, false, false},
        {".", false, 0, false, false},
    };
    for (const Case& c : cases) {
        const NumberRead n = number_read(c.text);
        EXPECT_EQ(n.found, c.found) << '"' << c.text << '"';
        EXPECT_EQ(n.value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(n.whole, c.whole) << '"' << c.text << '"';
        EXPECT_EQ(n.blank_after, c.blank_after) << '"' << c.text << '"';
    }
    const NumberRead nan = number_read("nan");
    EXPECT_TRUE(nan.found && nan.whole && std::isnan(nan.value));
}

std::string printf_fixed(double v, int decimals)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

TEST(NumberFixed, PrintsWhatPrintfPrints)
{
    // Ties of the binary value round to even, as printf's do; near-ties go the way their exact
    // value lies; signs, zeros, infinities and NaNs as printf spells them.
    const double values[] = {0,      -0.0,    0.05,    0.25,   0.35,    0.75,    2.5,     -2.5,   1.005,
                             42.25,  -42.25,  95,      0.0501, 15,      1e-300,  -1e-300, 1e15,   9e15 + 1,
                             1e300,  -1e300,  1.7976931348623157e308, INFINITY, -INFINITY, NAN, -NAN,
                             65261.85, 4.9e-324};
    for (double v : values)
        for (int d = 0; d <= 3; ++d) EXPECT_EQ(number_fixed(v, d), printf_fixed(v, d)) << v << " with " << d;

    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> spread(-1, 1);
    for (int k = 0; k < 200000; ++k) {
        const double scale = std::pow(10.0, int(rng() % 12) - 3);
        // Also values on a grid of quarters and thousandths, where ties and near-ties live.
        double v = spread(rng) * scale;
        if (k % 3 == 1) v = std::round(v * 4) / 4;
        if (k % 3 == 2) v = std::round(v * 1000) / 1000;
        const int d = int(rng() % 4);
        ASSERT_EQ(number_fixed(v, d), printf_fixed(v, d)) << v << " with " << d;
    }

    // Next to the halves of every decimal, where only the exact value tells the way.
    for (int k = -20000; k <= 20000; ++k)
        for (int d = 0; d <= 3; ++d) {
            const double half = (double(k) + 0.5) / std::pow(10.0, d);
            for (double v : {half, std::nextafter(half, 1e9), std::nextafter(half, -1e9)})
                ASSERT_EQ(number_fixed(v, d), printf_fixed(v, d)) << v << " with " << d;
        }

    std::string out = "x=";
    number_append_fixed(out, 3.14159, 2);
    EXPECT_EQ(out, "x=3.14");
}

}  // namespace
