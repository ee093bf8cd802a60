// The built program driven like a person would: fake sensors under /sys/class in a private
// mount namespace, clicks, keys and pointer motion through XTest on the private Xvfb, the
// console output read as it comes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/e2e_watch_util.h"

namespace {

std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

const std::string kHeader = format("%-28s %8s %12s  %s\n", "zone", "current", "slope C/min", "minutes to throttle");

struct FakeZone {
    const char* name;
    double temp_c;
};
const std::vector<FakeZone> kThreeZones{{"cpu-a", 40.0}, {"cpu-b", 50.0}, {"gpu", 60.0}};

// The table before any zone has two samples.
std::string unfitted_table(const std::vector<FakeZone>& zones)
{
    std::string t = kHeader;
    for (const FakeZone& z : zones) t += format("%-28s %8s %12s  %s\n", z.name, "n/a", "need 2+ samples", "-");
    return t;
}

// Steady sensors: slope zero.
std::string steady_table(const std::vector<FakeZone>& zones, double throttle_c)
{
    std::string t = kHeader;
    for (const FakeZone& z : zones)
        t += format("%-28s %8.1f %12.2f  %s\n", z.name, z.temp_c, 0.0,
                    throttle_c <= z.temp_c ? "AT THROTTLE" : "none (stable/cooling)");
    return t;
}

// Position of needle in the child's stdout at or after `from`, waiting up to timeout_s.
size_t wait_for(Child& c, const std::string& needle, size_t from, double timeout_s = 10)
{
    const int rounds = int(timeout_s / 0.05) + 1;
    for (int i = 0; i < rounds; ++i) {
        size_t p = c.out.find(needle, from);
        if (p != std::string::npos) return p;
        if (c.exited) break;
        child_pump(c, 0.05);
    }
    return c.out.find(needle, from);
}

// A running pyrolark over fake sensors, and a second client on its X server to drive it. The
// cases read the console from its first byte on.
class WindowE2E : public WatchE2E {
protected:
    void add_zones(const std::vector<FakeZone>& zones)
    {
        for (size_t i = 0; i < zones.size(); ++i) set_zone(int(i), zones[i].name, long(zones[i].temp_c * 1000));
    }

    void start() { launch(job()); }
};

TEST_F(WindowE2E, TicksButtonsAndKeysThroughTheWindow)
{
    add_zones(kThreeZones);
    start();
    size_t at = wait_for(child, "pyrolark: tracking 3 zone(s), throttle at 95.0 C, sampling every 2.0s (Ctrl-C to stop)\n", 0);
    ASSERT_NE(at, std::string::npos) << child.out << child.err;

    // The first tick has one sample per zone, the second fits a slope.
    at = wait_for(child, unfitted_table(kThreeZones), at);
    ASSERT_NE(at, std::string::npos) << child.out;
    at = wait_for(child, steady_table(kThreeZones, 95), at + 1);
    ASSERT_NE(at, std::string::npos) << child.out;

    // The interval entry has the focus from the start: keys typed before any click go there.
    move(300, 25);
    type({XK_9, XK_BackSpace, XK_BackSpace, XK_1});
    size_t from = child.out.size();
    click(kExampleButtonX, kButtonRowY);
    const std::string ok_typed = "example: ok (6 samples, slope 14.29 C/min, 3.7 min to 95.0 C)\n";
    at = wait_for(child, ok_typed, from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    const size_t begin = child.out.find("example: starting synthetic zone (6 samples, 2.1 s apart)\n", from);
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(count_of(child.out.substr(begin, at - begin), kHeader), 6u);
    EXPECT_NE(child.out.find(format("%-28s %8s %12s  %s\n", "mock-cpu", "n/a", "need 2+ samples", "-"), begin),
              std::string::npos);

    // Typed into the interval entry after a click there.
    from = child.out.size();
    click(kIntervalEntryX, kButtonRowY);
    type({XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_1, XK_period, XK_5});
    click(kExampleButtonX, kButtonRowY);
    ASSERT_NE(wait_for(child, "example: ok (6 samples, slope 20.00 C/min, 2.6 min to 95.0 C)\n", from),
              std::string::npos) << child.out.substr(from);

    // Then into the throttle entry: 42.5 C is already past 40.
    from = child.out.size();
    click(kThrottleEntryX, kButtonRowY);
    type({XK_BackSpace, XK_BackSpace, XK_4, XK_0});
    click(kExampleButtonX, kButtonRowY);
    const std::string ok_at_throttle = "example: ok (6 samples, slope 20.00 C/min, AT THROTTLE)\n";
    at = wait_for(child, ok_at_throttle, from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);

    // A space typed into the entry, clicked again, edits the entry only: the button clicked
    // before lost the focus and stays idle. Stop while not tracking says nothing either; the
    // self-test after them is the barrier.
    from = at + ok_at_throttle.size();
    click(kThrottleEntryX, kButtonRowY);
    type({XK_space});
    click(kStopButtonX, kButtonRowY);
    click(kSelftestButtonX, kButtonRowY);
    at = wait_for(child, "selftest: ok (slope math verified on mock data; no-sensor path exercised)\n", from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    const std::string stop_to_selftest = child.out.substr(from, at - from);
    EXPECT_EQ(stop_to_selftest.find("stopped"), std::string::npos) << stop_to_selftest;
    EXPECT_EQ(stop_to_selftest.rfind("selftest: real sensors found: 3 (0 is expected on a sensorless VPS)\n", 0), 0u)
        << stop_to_selftest;

    // Refresh starts again from tick 0 with the entries' settings ("40 " reads as 40).
    from = child.out.size();
    click(kRefreshButtonX, kButtonRowY);
    at = wait_for(child, "pyrolark: tracking 3 zone(s), throttle at 40.0 C, sampling every 1.5s (Ctrl-C to stop)\n", from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    const size_t refreshed = at;
    at = wait_for(child, unfitted_table(kThreeZones), refreshed);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    at = wait_for(child, steady_table(kThreeZones, 40), at + 1);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);

    // Stop after ticks reports every sample taken since the Refresh.
    click(kStopButtonX, kButtonRowY);
    at = wait_for(child, "; no zone heating\n", refreshed);
    ASSERT_NE(at, std::string::npos) << child.out.substr(refreshed);
    const size_t tables = count_of(child.out.substr(refreshed, at - refreshed), kHeader);
    EXPECT_NE(child.out.find(format("pyrolark: stopped after %zu samples; no zone heating\n", tables), refreshed),
              std::string::npos)
        << child.out.substr(refreshed);

    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
}

// The slope of a zone in the last table printed, or NAN.
double last_slope(const std::string& out, const std::string& zone)
{
    const size_t row = out.rfind("\n" + zone + " ");
    double current = NAN, slope = NAN;
    if (row == std::string::npos || std::sscanf(out.c_str() + row + 1 + 28, "%lf %lf", &current, &slope) != 2)
        return NAN;
    return slope;
}

// One zone heating 60 C/min in real time, as long as the test keeps calling heat().
class HeatingE2E : public WindowE2E {
protected:
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();

    void heat()
    {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fake_sys_write(fs, "class/thermal/thermal_zone0/temp", std::to_string(40000 + long(1000 * s)) + "\n");
    }

    // Heats for `seconds`, or until `tables` tables have begun since `from`; with `moving`, the
    // pointer goes over the graph fifty times a second meanwhile.
    void heat_for(double seconds, bool moving, size_t from = 0, size_t tables = SIZE_MAX)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (int i = 0; std::chrono::steady_clock::now() < end && count_of(child.out, kHeader, from) < tables; ++i) {
            if (moving) move(40 + (i * 37) % 880, 110 + (i * 13) % 170);
            heat();
            child_pump(child, 0.02);
            if (child.exited) return;
        }
    }

    void start_heating()
    {
        add_zones({{"heater", 40.0}});
        heat();
        start();
        heat_for(10, false, 0, 1);
    }
};

TEST_F(HeatingE2E, TicksKeepTheirScheduleWhileThePointerMovesAndTheCloseRequestEndsWithZero)
{
    start_heating();
    ASSERT_EQ(count_of(child.out, kHeader), 1u) << child.out << child.err;

    // Nine seconds of pointer motion over the graph: the two-second ticks go on meanwhile,
    // dated so that the slope is the sensor's. Three ticks are due in any six of them; the
    // rest is room for a loaded machine.
    const size_t from = child.out.size();
    heat_for(9, true);
    EXPECT_GE(count_of(child.out, kHeader, from), 3u) << child.out.substr(from);
    EXPECT_NEAR(last_slope(child.out, "heater"), 60.0, 10.0) << child.out.substr(from);

    // Another protocol's message changes nothing: ticks go on.
    send_wm_protocol(dpy, win, "WM_TAKE_FOCUS");
    const size_t later = child.out.size();
    ASSERT_NE(wait_for(child, kHeader, later, 8), std::string::npos);
    EXPECT_FALSE(child.exited);

    // Closing while tracking is a normal end.
    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
}

// Stopped for six seconds, the program dates its next tick by the slot it falls in, so the
// slope stays the sensor's.
TEST_F(HeatingE2E, ATickAfterAStopIsDatedByTheTimeThatPassed)
{
    start_heating();
    heat_for(10, false, 0, 2);
    ASSERT_EQ(count_of(child.out, kHeader), 2u) << child.out << child.err;
    child_signal(child, SIGSTOP);
    heat_for(6, false);
    child_signal(child, SIGCONT);
    const size_t from = child.out.size();
    heat_for(12, false, from, 4);
    ASSERT_EQ(count_of(child.out, kHeader, from), 4u) << child.out.substr(from);
    EXPECT_NEAR(last_slope(child.out, "heater"), 60.0, 10.0) << child.out.substr(from);
}

TEST_F(WindowE2E, SpaceInAnEntryAfterRefreshEditsOnlyTheEntry)
{
    add_zones(kThreeZones);
    start();
    const std::string tracking = "pyrolark: tracking 3 zone(s), throttle at 95.0 C, sampling every 2.0s (Ctrl-C to stop)\n";
    ASSERT_NE(wait_for(child, tracking, 0), std::string::npos) << child.out << child.err;
    click(kRefreshButtonX, kButtonRowY);
    size_t at = wait_for(child, tracking, child.out.find(tracking) + 1);
    ASSERT_NE(at, std::string::npos) << child.out;

    // The space goes into the interval entry, behind "2.0"; Refresh, which kept its focus, is
    // not run again (the self-test is the barrier).
    click(kIntervalEntryX, kButtonRowY);
    type({XK_space});
    click(kSelftestButtonX, kButtonRowY);
    const std::string selftest = "selftest: ok (slope math verified on mock data; no-sensor path exercised)\n";
    ASSERT_NE(wait_for(child, selftest, at), std::string::npos) << child.out.substr(at);
    EXPECT_EQ(count_of(child.out, "pyrolark: tracking "), 2u) << child.out;

    // The entry holds the space: "2.0 9" reads as 2.0 s, where "2.09" would be 2.1 s.
    type({XK_9});
    click(kRefreshButtonX, kButtonRowY);
    EXPECT_NE(wait_for(child, tracking, child.out.find(selftest)), std::string::npos) << child.out.substr(at);
    EXPECT_EQ(count_of(child.out, "pyrolark: tracking "), 3u) << child.out;
}

TEST_F(WindowE2E, TheListKeepsItsPlaceAcrossTicks)
{
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) names.push_back(format("core%02d", i));
    std::vector<FakeZone> zones;
    for (int i = 0; i < 24; ++i) zones.push_back(FakeZone{names[size_t(i)].c_str(), 40.0 + i});
    add_zones(zones);
    start();
    // Until `n` tables have begun since `from`.
    const auto wait_tables = [this](size_t from, size_t n) {
        for (int i = 0; i < 300 && count_of(child.out, kHeader, from) < n && !child.exited; ++i)
            child_pump(child, 0.05);
        return count_of(child.out, kHeader, from) >= n;
    };
    // Two ticks: every row shows its slope, and later ticks show the same texts.
    ASSERT_TRUE(wait_tables(0, 2)) << child.out << child.err;
    const auto grab = [this] {
        XImage* img = XGetImage(dpy, win, 20, 300, 920, 230, AllPlanes, ZPixmap);
        std::vector<unsigned long> px;
        for (int y = 0; img && y < 230; ++y)
            for (int x = 0; x < 920; ++x) px.push_back(XGetPixel(img, x, y));
        if (img) XDestroyImage(img);
        return px;
    };
    // The list once the program has drawn all it was sent: two grabs in a row agree.
    const auto list_area = [&] {
        XSync(dpy, False);
        std::vector<unsigned long> last = grab();
        for (int i = 0; i < 40; ++i) {
            child_pump(child, 0.15);
            std::vector<unsigned long> now = grab();
            if (now == last) break;
            last = std::move(now);
        }
        return last;
    };
    const std::vector<unsigned long> top = list_area();

    // Focus the list on its header, then walk the selection past the rows it shows at once.
    click(100, 305);
    type({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down,
          XK_Down, XK_Down, XK_Down, XK_Down});
    const std::vector<unsigned long> scrolled = list_area();
    ASSERT_FALSE(scrolled.empty());
    ASSERT_NE(scrolled, top);

    ASSERT_TRUE(wait_tables(child.out.size(), 2));
    EXPECT_EQ(list_area(), scrolled);
}

// Start, type an interval, Return, Tab to Show example data, Space: no pointer button at all.
TEST_F(WindowE2E, AKeyboardAloneDrivesTheWindow)
{
    add_zones(kThreeZones);
    start();
    const std::string first = "pyrolark: tracking 3 zone(s), throttle at 95.0 C, sampling every 2.0s (Ctrl-C to stop)\n";
    size_t at = wait_for(child, first, 0);
    ASSERT_NE(at, std::string::npos) << child.out << child.err;

    move(300, 25);  // the server sends keys to the window under the pointer; nothing is clicked
    type({XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_1, XK_period, XK_5, XK_Return});
    const std::string applied = "pyrolark: tracking 3 zone(s), throttle at 95.0 C, sampling every 1.5s (Ctrl-C to stop)\n";
    at = wait_for(child, applied, at);
    ASSERT_NE(at, std::string::npos) << child.out.substr(at);

    // Throttle entry, Refresh, Stop, Show example data.
    type({XK_Tab, XK_Tab, XK_Tab, XK_Tab, XK_space});
    at = wait_for(child, "example: starting synthetic zone (6 samples, 1.5 s apart)\n", at);
    ASSERT_NE(at, std::string::npos) << child.out;
    ASSERT_NE(wait_for(child, "example: ok (6 samples, slope 20.00 C/min, 2.6 min to 95.0 C)\n", at), std::string::npos)
        << child.out.substr(at);
    EXPECT_EQ(count_of(child.out, "pyrolark: tracking "), 2u) << child.out;
    EXPECT_EQ(child.out.find("stopped after"), std::string::npos) << child.out;
    expect_clean_close();
}

// Refresh, then Show example data, then Space: the example runs again, and the samples it shows
// are not thrown away by a Refresh.
TEST_F(WindowE2E, SpaceAfterTwoClicksActivatesTheLastButtonOnly)
{
    add_zones(kThreeZones);
    start();
    const std::string tracking = "pyrolark: tracking 3 zone(s)";
    ASSERT_NE(wait_for(child, tracking, 0), std::string::npos) << child.out << child.err;
    click(kRefreshButtonX, kButtonRowY);
    size_t at = wait_for(child, tracking, child.out.find(tracking) + 1);
    ASSERT_NE(at, std::string::npos) << child.out;
    click(kExampleButtonX, kButtonRowY);
    const std::string ok = "example: ok (6 samples, slope 15.00 C/min, 3.5 min to 95.0 C)\n";
    at = wait_for(child, ok, at);
    ASSERT_NE(at, std::string::npos) << child.out.substr(at);
    type({XK_space});
    ASSERT_NE(wait_for(child, ok, at + 1), std::string::npos) << child.out.substr(at);
    // The self-test is the barrier: nothing else ran in between.
    click(kSelftestButtonX, kButtonRowY);
    ASSERT_NE(wait_for(child, "selftest: ok", at), std::string::npos) << child.out.substr(at);
    EXPECT_EQ(count_of(child.out, "pyrolark: tracking "), 2u) << child.out;
    EXPECT_EQ(count_of(child.out, ok), 2u) << child.out;
}

// A refused interval and a clamped throttle are applied as the values used, and the entries
// show those values: the interval entry looks as it did at start.
TEST_F(WindowE2E, ARefusedEntryShowsTheValueUsed)
{
    add_zones(kThreeZones);
    start();
    size_t at = wait_for(child, "sampling every 2.0s", 0);
    ASSERT_NE(at, std::string::npos) << child.out << child.err;
    const auto entry_pixels = [this](int x) {
        XSync(dpy, False);
        child_pump(child, 0.3);
        XImage* img = XGetImage(dpy, win, x, 545, 60, 34, AllPlanes, ZPixmap);
        std::vector<unsigned long> px;
        for (int y = 0; img && y < 34; ++y)
            for (int i = 0; i < 60; ++i) px.push_back(XGetPixel(img, i, y));
        if (img) XDestroyImage(img);
        return px;
    };
    const std::vector<unsigned long> interval_at_start = entry_pixels(130);

    move(300, 25);
    type({XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_a, XK_b, XK_c});
    // The text that cannot be used is marked: the border in the alarm colour.
    const auto alarm = [](const std::vector<unsigned long>& px) {
        return std::count_if(px.begin(), px.end(), [](unsigned long p) { return (p & 0xffffff) == 0xc82828; });
    };
    EXPECT_GT(alarm(entry_pixels(130)), 50);
    EXPECT_EQ(alarm(interval_at_start), 0);
    click(kThrottleEntryX, kButtonRowY);
    type({XK_BackSpace, XK_BackSpace, XK_6, XK_0, XK_0, XK_Return});
    at = wait_for(child, "pyrolark: tracking 3 zone(s), throttle at 500.0 C, sampling every 2.0s (Ctrl-C to stop)\n", at);
    ASSERT_NE(at, std::string::npos) << child.out.substr(at);

    click(kIntervalEntryX, kButtonRowY);  // the focus back where it was at start, the caret at the end
    EXPECT_EQ(entry_pixels(130), interval_at_start);
}

TEST_F(WindowE2E, NoSensorsSaysSoAndTakesNoTick)
{
    fake_sys_write(fs, "class/thermal/.keep", "");
    start();
    const std::string text = "pyrolark: no temperature sensor found under /sys/class/thermal or /sys/class/hwmon\n"
                             "This box (e.g. a VPS) has no readable thermal sensor; nothing is wrong.\n";
    ASSERT_NE(wait_for(child, text, 0), std::string::npos) << child.out << child.err;
    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, text);
}

}  // namespace
