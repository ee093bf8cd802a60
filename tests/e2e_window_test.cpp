// The built program driven like a person would: fake sensors under /sys/class in a private
// mount namespace, clicks, keys and pointer motion through XTest on the private Xvfb, the
// console output read as it comes.
#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/xserver.h"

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

// A running pyrolark over fake sensors, and a second client on its X server to drive it.
class WindowE2E : public ::testing::Test {
protected:
    FakeSys fs;
    Child child;
    Display* dpy = nullptr;
    Window win = 0;
    int origin_x = 0, origin_y = 0;  // the window's (0, 0) on the root

    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        REQUIRE_FAKE_SYS();
        ASSERT_TRUE(fake_sys_create(fs));
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        int event_base, error_base, major, minor;
        ASSERT_TRUE(XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    }

    void TearDown() override
    {
        child_kill_if_running(child, 5);
        if (dpy) XCloseDisplay(dpy);
        if (!fs.root.empty()) fake_sys_remove(fs);
    }

    void add_zones(const std::vector<FakeZone>& zones)
    {
        fake_sys_write(fs, "class/thermal/.keep", "");
        for (size_t i = 0; i < zones.size(); ++i) {
            const std::string dir = "class/thermal/thermal_zone" + std::to_string(i) + "/";
            fake_sys_write(fs, dir + "type", std::string(zones[i].name) + "\n");
            fake_sys_write(fs, dir + "temp", std::to_string(long(zones[i].temp_c * 1000)) + "\n");
        }
    }

    void start()
    {
        RunSpec job;
        job.fake_sys_class = fake_sys_class_dir(fs);
        job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED", "FERNKIT_NO_CACHE"};
        ASSERT_TRUE(child_spawn(child, job));
        find_window();
    }

    // The top-level window that names the child's pid, once it is viewable.
    void find_window()
    {
        win = wait_for_child_window(dpy, child, 10);
        ASSERT_NE(win, 0u) << "no viewable pyrolark window; stderr: " << child.err;
        Window ignored;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &origin_x, &origin_y, &ignored);
    }

    void move(int x, int y)
    {
        XTestFakeMotionEvent(dpy, -1, origin_x + x, origin_y + y, CurrentTime);
        XSync(dpy, False);
    }

    void click(int x, int y)
    {
        move(x, y);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
    }

    void type(std::initializer_list<KeySym> keys) { type_keys(dpy, keys); }

    RunResult close_window()
    {
        send_close_request(dpy, win);
        return child_finish(child, 15);
    }
};

// Centres of the controls in the fixed layout.
constexpr int kRowY = 562;
constexpr int kIntervalX = 160, kThrottleX = 330;  // right of the entry texts: caret at the end
constexpr int kRefreshX = 395, kStopX = 495, kExampleX = 635, kSelftestX = 817;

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

    // Keys before any click go nowhere: the interval stays 2.0 and the throttle 95.
    move(300, 25);
    type({XK_9, XK_BackSpace, XK_BackSpace, XK_1});
    size_t from = child.out.size();
    click(kExampleX, kRowY);
    const std::string ok_default = "example: ok (6 samples, slope 15.00 C/min, 3.5 min to 95.0 C)\n";
    at = wait_for(child, ok_default, from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    const size_t begin = child.out.find("example: starting synthetic zone (6 samples, 2.0 s apart)\n", from);
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(count_of(child.out.substr(begin, at - begin), kHeader), 6u);
    EXPECT_NE(child.out.find(format("%-28s %8s %12s  %s\n", "mock-cpu", "n/a", "need 2+ samples", "-"), begin),
              std::string::npos);

    // Typed into the interval entry after a click there.
    from = child.out.size();
    click(kIntervalX, kRowY);
    type({XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_1, XK_period, XK_5});
    click(kExampleX, kRowY);
    ASSERT_NE(wait_for(child, "example: ok (6 samples, slope 20.00 C/min, 2.6 min to 95.0 C)\n", from),
              std::string::npos) << child.out.substr(from);

    // Then into the throttle entry: 42.5 C is already past 40.
    from = child.out.size();
    click(kThrottleX, kRowY);
    type({XK_BackSpace, XK_BackSpace, XK_4, XK_0});
    click(kExampleX, kRowY);
    const std::string ok_at_throttle = "example: ok (6 samples, slope 20.00 C/min, AT THROTTLE)\n";
    at = wait_for(child, ok_at_throttle, from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);

    // A space typed into the entry also activates the button clicked before.
    from = at + ok_at_throttle.size();
    type({XK_space});
    ASSERT_NE(wait_for(child, ok_at_throttle, from), std::string::npos) << child.out.substr(from);

    // Stop while not tracking says nothing; the self-test after it is the barrier.
    from = child.out.size();
    click(kStopX, kRowY);
    click(kSelftestX, kRowY);
    at = wait_for(child, "selftest: ok (slope math verified on mock data; no-sensor path exercised)\n", from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    const std::string stop_to_selftest = child.out.substr(from, at - from);
    EXPECT_EQ(stop_to_selftest.find("stopped"), std::string::npos) << stop_to_selftest;
    EXPECT_EQ(stop_to_selftest.rfind("selftest: real sensors found: 3 (0 is expected on a sensorless VPS)\n", 0), 0u)
        << stop_to_selftest;

    // Refresh starts again from tick 0 with the entries' settings ("40 " reads as 40).
    from = child.out.size();
    click(kRefreshX, kRowY);
    at = wait_for(child, "pyrolark: tracking 3 zone(s), throttle at 40.0 C, sampling every 1.5s (Ctrl-C to stop)\n", from);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    const size_t refreshed = at;
    at = wait_for(child, unfitted_table(kThreeZones), refreshed);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);
    at = wait_for(child, steady_table(kThreeZones, 40), at + 1);
    ASSERT_NE(at, std::string::npos) << child.out.substr(from);

    // Stop after ticks reports every sample taken since the Refresh.
    click(kStopX, kRowY);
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

TEST_F(WindowE2E, MotionHoldsTicksOffAndTheCloseRequestEndsWithZero)
{
    add_zones(kThreeZones);
    start();
    size_t at = wait_for(child, unfitted_table(kThreeZones), 0);
    ASSERT_NE(at, std::string::npos) << child.out << child.err;

    // Every motion restarts the two-second wait: five seconds of it take no tick.
    const size_t from = child.out.size();
    for (int i = 0; i < 25; ++i) {
        move(300 + (i % 2) * 40, 200 + (i % 3) * 10);
        child_pump(child, 0.2);
    }
    EXPECT_EQ(count_of(child.out, kHeader, from), 0u) << child.out.substr(from);
    // At rest, the next tick comes.
    const size_t rested = child.out.size();
    ASSERT_NE(wait_for(child, kHeader, rested, 8), std::string::npos);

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
