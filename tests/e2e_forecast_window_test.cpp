// The built program after a heat, a cool-down and a flat stretch, then a minute of steady
// heating: the console table (the window's rows, as text) shows that heating rate and a finite
// time, whatever came before.
#include <cmath>
#include <cstdlib>

#include "tests/e2e_watch_util.h"

namespace {

using ForecastE2E = WatchE2E;

// The zone's row of the last console table: its slope and minutes columns.
struct Row {
    double slope = NAN;
    std::string minutes;
};
Row last_row(const std::string& out, const std::string& zone)
{
    Row r;
    const size_t at = out.rfind("\n" + zone + " ");
    if (at == std::string::npos) return r;
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    // "%-28s %8s %12s  %s": the minutes after the two blanks that follow the slope.
    if (line.size() < 51) return r;
    r.slope = std::strtod(line.substr(38, 12).c_str(), nullptr);
    r.minutes = line.substr(52);
    return r;
}

TEST_F(ForecastE2E, HeatCoolHeatShowsTheHeatingOfNow)
{
    set_zone(0, "x86_pkg_temp", 50000);
    start({});
    // Every 0.5 s, from a Refresh with the interval typed.
    click(kIntervalEntryX, kButtonRowY);
    type({XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_0, XK_period, XK_5});
    click(kRefreshButtonX, kButtonRowY);
    const std::string tracking = "pyrolark: tracking 1 zone(s), throttle at 95.0 C, sampling every 0.5s";
    ASSERT_TRUE(child_wait_output(child, tracking, 10)) << child.out;
    ticks_seen = count_of(child.out.substr(0, child.out.find(tracking)), table_header());
    ASSERT_TRUE(next_tick());
    // Heat 1 C a tick for 20 ticks, drop to 45 C and stay there for 40 ticks.
    for (int i = 1; i <= 20; ++i) {
        set_temp(0, 50000 + 1000 * i);
        ASSERT_TRUE(next_tick()) << child.err;
    }
    for (int i = 0; i < 40; ++i) {
        set_temp(0, 45000);
        ASSERT_TRUE(next_tick()) << child.err;
    }
    Row flat = last_row(child.out, "x86_pkg_temp");
    EXPECT_NEAR(flat.slope, 0, 0.5) << child.out.substr(child.out.size() - 400);
    EXPECT_EQ(flat.minutes, "none (stable/cooling)");

    // A minute at 0.25 C a tick, 30 C/min: 60 C/min would come from a late tick repeating a
    // reading, never; a tick missed only flattens it a little.
    for (int i = 1; i <= 120; ++i) {
        set_temp(0, 45000 + 250 * i);
        ASSERT_TRUE(next_tick()) << child.err;
    }
    Row now = last_row(child.out, "x86_pkg_temp");
    EXPECT_GT(now.slope, 25) << child.out.substr(child.out.size() - 400);
    EXPECT_LT(now.slope, 33);
    char* end = nullptr;
    const double minutes = std::strtod(now.minutes.c_str(), &end);
    EXPECT_NE(end, now.minutes.c_str()) << "no number: '" << now.minutes << "'";
    EXPECT_GT(minutes, 0.3) << now.minutes;
    EXPECT_LT(minutes, 1.5) << now.minutes;  // 20 C left at 30 C/min, a little longer as it bends
    expect_clean_close();
}

}  // namespace
