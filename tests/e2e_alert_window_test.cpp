// The throttle alert of the running program: fake zones heat past the limit and cool again, the
// window's urgency flag read back after each tick; Refresh and Stop clear it; "off" and a
// refused value.
#include <chrono>
#include <thread>

#include "tests/e2e_watch_util.h"

namespace {

template <class F>
bool eventually(F&& condition, double timeout_s = 5)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

using AlertE2E = WatchE2E;

TEST_F(AlertE2E, HeatsCoolsAndTheButtonsClearIt)
{
    set_zone(0, "x86_pkg_temp", 90000);
    set_zone(1, "acpitz", 40000);  // flat beside it throughout
    start({});
    ASSERT_TRUE(next_tick());
    EXPECT_FALSE(urgent()) << "one sample: no slope yet";

    set_temp(0, 91000);
    ASSERT_TRUE(next_tick());
    EXPECT_TRUE(eventually([&] { return urgent(); })) << "30 C/min at 91 C is 0.13 min from 95 C";
    set_temp(0, 92000);
    ASSERT_TRUE(next_tick());
    ASSERT_TRUE(next_tick());  // the tick before has run to its end
    EXPECT_TRUE(urgent());
    EXPECT_EQ(hint_changes(), 1) << "set once, not once per tick";

    set_temp(0, 70000);
    ASSERT_TRUE(next_tick());
    EXPECT_TRUE(eventually([&] { return !urgent(); })) << "cooled: the fit over all samples falls";

    // Refresh starts over; heating again raises it, and Stop takes it back.
    set_temp(0, 90000);
    click(kRefreshButtonX, kButtonRowY);
    const std::string tracking = "pyrolark: tracking 2 zone(s)";
    for (int i = 0; i < 500 && count_of(child.out, tracking) < 2; ++i) child_pump(child, 0.02);
    ASSERT_EQ(count_of(child.out, tracking), 2u) << child.out;
    ticks_seen = count_of(child.out.substr(0, child.out.rfind(tracking)), table_header());
    ASSERT_TRUE(next_tick());
    set_temp(0, 92000);
    ASSERT_TRUE(next_tick());
    EXPECT_TRUE(eventually([&] { return urgent(); }));
    click(kStopButtonX, kButtonRowY);
    ASSERT_TRUE(child_wait_output(child, "pyrolark: stopped after 2 samples", 10)) << child.out;
    EXPECT_TRUE(eventually([&] { return !urgent(); })) << "Stop leaves the request set";

    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(AlertE2E, OffNeverAsks)
{
    set_zone(0, "x86_pkg_temp", 90000);
    start({{"PYROLARK_ALERT_MINUTES", "off"}});
    for (long mdeg : {90000L, 92000L, 94000L, 96000L}) {
        set_temp(0, mdeg);
        ASSERT_TRUE(next_tick());
    }
    // Four ticks seen: the three before the last have run to their end.
    EXPECT_FALSE(urgent());
    EXPECT_EQ(hint_changes(), 0);
    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(AlertE2E, RefusedValueWarnsOnceAndTheDefaultApplies)
{
    set_zone(0, "x86_pkg_temp", 80000);
    start({{"PYROLARK_ALERT_MINUTES", "soon"}});
    ASSERT_TRUE(next_tick());
    // 3 C/min at 80.1: 4.97 min from 95, within the default 5.
    set_temp(0, 80100);
    ASSERT_TRUE(next_tick());
    EXPECT_TRUE(eventually([&] { return urgent(); }));
    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "warning: ignoring PYROLARK_ALERT_MINUTES='soon'\n");
}

}  // namespace
