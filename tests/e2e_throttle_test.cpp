// A zone already past the throttle temperature and still heating, on the built program: the
// Stop line counts it as there now, 0.0 minutes, never a negative number.
#include "tests/e2e_watch_util.h"

namespace {

using ThrottleE2E = WatchE2E;

TEST_F(ThrottleE2E, PastTheThrottleTheStopLineSaysZeroMinutes)
{
    set_zone(0, "x86_pkg_temp", 49000);
    start({});
    click(kThrottleEntryX, kButtonRowY);
    type({XK_BackSpace, XK_BackSpace, XK_4, XK_0});
    click(kRefreshButtonX, kButtonRowY);
    const std::string tracking = "pyrolark: tracking 1 zone(s), throttle at 40.0 C";
    ASSERT_TRUE(child_wait_output(child, tracking, 10)) << child.out;
    ticks_seen = count_of(child.out.substr(0, child.out.find(tracking)), table_header());
    ASSERT_TRUE(next_tick());
    set_temp(0, 50000);
    ASSERT_TRUE(next_tick());
    click(kStopButtonX, kButtonRowY);
    const std::string stopped = "pyrolark: stopped after 2 samples; fastest 30.00 C/min (x86_pkg_temp), 0.0 min to 40.0 C\n";
    EXPECT_TRUE(child_wait_output(child, stopped, 10)) << child.out;
    expect_clean_close();
}

}  // namespace
