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
    set_zone(0, "x86_pkg_temp", 84000);
    set_zone(1, "acpitz", 40000);  // flat beside it throughout
    start({});
    ASSERT_TRUE(next_tick());
    EXPECT_FALSE(urgent()) << "one sample: no slope yet";

    set_temp(0, 85000);
    ASSERT_TRUE(next_tick());
    EXPECT_FALSE(urgent()) << "30 C/min at 85 C, but one step of the sensor is no evidence";
    // 30 C/min: a warning once 10 s of samples show it (90 C, 0.17 min from 95 C), and the
    // alert once the warning has lasted 4 s.
    for (long mdeg = 86000; mdeg <= 91000; mdeg += 1000) {
        set_temp(0, mdeg);
        ASSERT_TRUE(next_tick());
    }
    EXPECT_TRUE(eventually([&] { return urgent(); })) << "the warning has lasted 4 s";
    set_temp(0, 92000);
    ASSERT_TRUE(next_tick());  // the tick before has run to its end
    EXPECT_TRUE(urgent());
    EXPECT_EQ(hint_changes(), 1) << "set once, not once per tick";

    set_temp(0, 70000);
    ASSERT_TRUE(next_tick());
    EXPECT_TRUE(eventually([&] { return !urgent(); })) << "cooled: the fit over all samples falls";

    // Refresh starts over; heating again raises it, and Stop takes it back.
    set_temp(0, 84000);
    click(kRefreshButtonX, kButtonRowY);
    const std::string tracking = "pyrolark: tracking 2 zone(s)";
    for (int i = 0; i < 500 && count_of(child.out, tracking) < 2; ++i) child_pump(child, 0.02);
    ASSERT_EQ(count_of(child.out, tracking), 2u) << child.out;
    ticks_seen = count_of(child.out.substr(0, child.out.rfind(tracking)), table_header());
    ASSERT_TRUE(next_tick());
    for (long mdeg = 85000; mdeg <= 91000; mdeg += 1000) {
        set_temp(0, mdeg);
        ASSERT_TRUE(next_tick());
    }
    EXPECT_TRUE(eventually([&] { return urgent(); }));
    click(kStopButtonX, kButtonRowY);
    ASSERT_TRUE(child_wait_output(child, "pyrolark: stopped after 8 samples", 10)) << child.out;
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
    // 30 C/min from 80 for 14 s: 0.27 min from 95 at the end, within the default 5, a warning
    // of 4 s.
    for (long mdeg = 81000; mdeg <= 87000; mdeg += 1000) {
        set_temp(0, mdeg);
        ASSERT_TRUE(next_tick());
    }
    EXPECT_TRUE(eventually([&] { return urgent(); }));
    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "warning: ignoring PYROLARK_ALERT_MINUTES='soon'\n");
}

// A whole-degree sensor that flickers between two readings: the fit of the first two samples is
// 30 C/min, yet no zone is heating. The limit is wide enough that any fitted slope would do.
TEST_F(AlertE2E, FlickeringSensorNeverAsks)
{
    set_zone(0, "x86_pkg_temp", 60000);
    start({{"PYROLARK_ALERT_MINUTES", "1000"}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(16);
    long mdeg = 60000;
    int ticks = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(next_tick()) << child.out << child.err;
        ++ticks;
        EXPECT_FALSE(urgent()) << "tick " << ticks << "\n" << child.out;
        mdeg = mdeg == 60000 ? 61000 : 60000;
        set_temp(0, mdeg);
    }
    EXPECT_GE(ticks, 6);
    EXPECT_EQ(hint_changes(), 0);
    expect_clean_close();
}

// A zone really heating, 30 C/min from 80 C in real time, still raises it within a few ticks
// (10 s of samples rising 2 C or more, then a warning that lasts 4 s).
TEST_F(AlertE2E, ZoneHeatingInRealTimeAsksWithinAFewTicks)
{
    set_zone(0, "x86_pkg_temp", 80000);
    start({});
    const auto begin = std::chrono::steady_clock::now();
    double seen_after_s = -1;
    while (seen_after_s < 0) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (elapsed > 30 || child.exited) break;
        set_temp(0, 80000 + long(500 * elapsed));
        child_pump(child, 0.02);
        if (urgent()) seen_after_s = elapsed;
    }
    EXPECT_GE(seen_after_s, 0) << "not urgent within 30 s\n" << child.out;
    expect_clean_close();
}

}  // namespace
