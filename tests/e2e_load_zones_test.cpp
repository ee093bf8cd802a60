// The most the monitor holds: 64 fake zones sampled at the shortest interval, 0.1 s, typed into
// the interval entry. Over the ticks the resident memory may grow only by the pages of the
// fixed sample tables that the new samples reach (4,096 per zone); once they are full, and the
// bounded slope series too, not at all (1 MiB of slack for either). The suite runs 200 ticks;
// the report runs past the tables' end (PYRO_LOAD_TICKS, e.g. 4300).
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "monitor/sensors.h"
#include "tests/reliability/fault_util.h"
#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

constexpr long kPageKib = 4;

std::string table_header()
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-28s %8s %12s  %s\n", "zone", "current", "slope C/min", "minutes to throttle");
    return buf;
}

// The most the sample tables can add while samples [from, to) are stored: per zone two arrays
// of doubles, each reaching at most that many bytes further, plus the pages at both ends.
long table_growth_kib(long from, long to)
{
    from = std::min<long>(from, kHistoryCapacity);
    to = std::min<long>(to, kHistoryCapacity);
    if (to <= from) return 0;
    const long pages_per_array = (to - from) * long(sizeof(double)) / (kPageKib * 1024) + 2;
    return long(kMaxZones) * 2 * pages_per_array * kPageKib;
}

}  // namespace

TEST(LoadZones, SixtyFourZonesAtTheShortestIntervalKeepMemoryToTheFixedTables)
{
    REQUIRE_X_DISPLAY();
    REQUIRE_FAKE_SYS();
    const long ticks = env_count("PYRO_LOAD_TICKS", 200);
    const long settled = 130;  // past the 120 values each slope series keeps
    const long full = kHistoryCapacity + 4;
    FakeSys fs;
    ASSERT_TRUE(fake_sys_create(fs));
    for (int i = 0; i < kMaxZones; ++i) {
        const std::string d = "class/thermal/thermal_zone" + std::to_string(i) + "/";
        fake_sys_write(fs, d + "type", "load-zone-" + std::to_string(i) + "\n");
        fake_sys_write(fs, d + "temp", std::to_string(35000 + 250 * i) + "\n");
    }
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Job job;
    job.fake_sys_class = fake_sys_class_dir(fs);
    job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED", "FERNKIT_NO_CACHE"};
    job.env = {asan_options_with("quarantine_size_mb=0")};
    Child c;
    ASSERT_TRUE(child_spawn(c, job));
    const Window w = wait_for_child_window(dpy, c, 30);
    ASSERT_NE(w, 0u) << c.err;
    ASSERT_TRUE(child_wait_output(c, "pyrolark: tracking 64 zone(s)", 30)) << c.out << c.err;
    int ox = 0, oy = 0;
    Window ignored;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &ox, &oy, &ignored);
    auto click = [&](int x, int y) {
        XTestFakeMotionEvent(dpy, -1, ox + x, oy + y, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
    };
    click(kIntervalEntryX, kButtonRowY);
    for (KeySym k : {XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_0, XK_period, XK_1}) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), False, CurrentTime);
    }
    XSync(dpy, False);
    const size_t before_refresh = c.out.size();
    click(kRefreshButtonX, kButtonRowY);
    ASSERT_TRUE(child_wait_output(c, "pyrolark: tracking 64 zone(s), throttle at 95.0 C, sampling every 0.1s", 30))
        << c.out.substr(before_refresh);
    // Move the pointer off the window's controls; from here on no input restarts the wait.
    XTestFakeMotionEvent(dpy, -1, ox + 600, oy + 660, CurrentTime);
    XSync(dpy, False);

    OutputCounter tables{table_header()};
    tables.scanned = c.out.find("sampling every 0.1s");
    std::map<long, long> rss_at;  // tick count -> KiB, at the ticks that matter
    long seen = 0;
    while (seen < ticks) {
        child_pump(c, 0.02);
        ASSERT_FALSE(c.exited) << c.err;
        seen = long(tables.update(c.out));
        for (long mark : {settled, full, ticks})
            if (seen >= mark && !rss_at.count(mark)) rss_at[mark] = rss_kib(c.pid);
        // The console text is not needed once counted.
        if (c.out.size() > (8u << 20)) tables.drop_scanned(c.out);
    }
    const size_t before_stop = c.out.size();
    click(kStopButtonX, kButtonRowY);
    ASSERT_TRUE(child_wait_output(c, "pyrolark: stopped after ", 60));
    long stopped_after = std::strtol(c.out.c_str() + c.out.find("pyrolark: stopped after ", before_stop) + 24, nullptr, 10);
    EXPECT_GE(stopped_after, ticks);

    const long growth = rss_at[ticks] - rss_at[settled];
    const long allowed = table_growth_kib(settled, ticks) + 1024;
    EXPECT_LE(growth, allowed) << "resident memory grew beyond the sample tables from tick " << settled << " to "
                               << ticks;
    long full_growth = -1;  // not measured: the run ended before the tables were full
    if (ticks >= full + 100) {
        full_growth = rss_at[ticks] - rss_at[full];
        EXPECT_LE(full_growth, 1024) << "resident memory grew after the tables were full";
    }
    print_figure("load-zones",
                 "zones=64 interval_s=0.1 ticks=%ld stopped_after=%ld rss_settled_kib=%ld rss_end_kib=%ld "
                 "growth_kib=%ld allowed_kib=%ld growth_after_full_kib=%ld held=%d",
                 ticks, stopped_after, rss_at[settled], rss_at[ticks], growth, allowed, full_growth,
                 int(growth <= allowed && full_growth <= 1024));

    send_close_request(dpy, w);
    const RunResult r = child_finish(c, 60);
    XCloseDisplay(dpy);
    fake_sys_remove(fs);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}
