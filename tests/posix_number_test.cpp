#include <cmath>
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

}  // namespace
