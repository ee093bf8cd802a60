// The interval's and the limit's defaults and ranges are set once, in the monitor library; the
// man pages cannot include a header, so they are read here and must state the same values.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "monitor/monitor.h"

namespace {

std::string page(const char* name)
{
    std::ifstream in(std::string(PYRO_SOURCE_DIR) + "/data/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `format` with the values, %g each, as the page must say it.
std::string said(const char* format, double a, double b = 0, double c = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

TEST(Defaults, TheManPagesStateThem)
{
    struct Case {
        const char* page;
        std::string text;
    } cases[] = {
        {"pyrolark.1", said("seconds between samples, %g to %g (default %g).", kIntervalMinS, kIntervalMaxS,
                            kIntervalDefaultS)},
        {"pyrolark.1", said("a value outside %g..%g degrees Celsius is skipped", kLimitMinC, kLimitMaxC)},
        {"pyrolark.1", said("\n%g degrees Celsius.\n", kDefaultLimitC)},
        {"pyrolark.1", said("A number typed there, %g to %g (clamped)", kLimitMinC, kLimitMaxC)},
        {"pyrolark.1", said("a non\\-numeric text means %g.", kDefaultLimitC)},
        {"pyrolark-exporter.1", said("Sampling interval, %g to %g; default %g.", kIntervalMinS, kIntervalMaxS,
                                     kIntervalDefaultS)},
        {"pyrolark-exporter.1", said("Throttle temperature of every zone, %g to %g.", kLimitMinC, kLimitMaxC)},
        {"pyrolark-exporter.1", said("else %g degrees Celsius.", kDefaultLimitC)},
        {"pyrolark-exporter.1", said("A value outside %g..%g degrees Celsius", kLimitMinC, kLimitMaxC)},
    };
    for (const Case& c : cases) {
        const std::string text = page(c.page);
        ASSERT_FALSE(text.empty()) << c.page;
        EXPECT_NE(text.find(c.text), std::string::npos) << c.page << " does not say: " << c.text;
    }
}

// The entry's first text is the default interval as the window reads it.
TEST(Defaults, TheIntervalEntryStartsAtTheDefault)
{
    EXPECT_EQ(interval_from_text(kIntervalDefaultText), kIntervalDefaultS);
    EXPECT_EQ(throttle_from_text(""), kDefaultLimitC);
}

}  // namespace
