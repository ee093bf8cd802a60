// The window read as a person reads it, from its pixels, while the binary samples a fake sensor
// tree: the zone that gets to its limit first leads, a long list scrolls to its end by the wheel,
// and one wild reading leaves the graph's axis where it was.
#include <gtest/gtest.h>
#include <cstdio>
#include <set>
#include <string>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "app/zone_view.h"
#include "tests/reliability/fault_util.h"
#include "tests/support/contrast.h"
#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

const char kListFont[] = "-misc-fixed-medium-r-normal--13-*";
const char kHeadlineFont[] = "-misc-fixed-bold-r-normal--18-*";
// Where the default geometry puts the headline, the graph's plot and the list's rows.
constexpr Box kHeadline{20, 36, 920, 28};
constexpr Box kPlotInside{90, 108, 560, 160};
constexpr int kListTop = 300, kListBottom = 530, kRowsTop = kListTop + 22, kRowHeight = 18;

Box list_row(int row) { return Box{22, kRowsTop + row * kRowHeight, 880, kRowHeight}; }

std::string table_header()
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-28s %8s %12s  %s\n", "zone", "current", "slope C/min", "minutes to throttle");
    return buf;
}

// The program on a fake tree of thermal zones, its window found, sampling every 0.5 s.
class GlanceRun : public ::testing::Test {
protected:
    FakeSys fs;
    Display* dpy = nullptr;
    Child c;
    Window w = 0;
    int ox = 0, oy = 0;
    OutputCounter tables{table_header()};

    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        REQUIRE_FAKE_SYS();
        ASSERT_TRUE(fake_sys_create(fs));
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override
    {
        if (c.pid > 0 && !c.exited) {
            if (w) send_close_request(dpy, w);
            child_finish(c, 30);
        }
        if (dpy) XCloseDisplay(dpy);
        fake_sys_remove(fs);
    }

    void set_zone(int i, const std::string& name, double celsius)
    {
        const std::string d = "class/thermal/thermal_zone" + std::to_string(i) + "/";
        if (!name.empty()) fake_sys_write(fs, d + "type", name + "\n");
        fake_sys_write(fs, d + "temp", std::to_string(long(celsius * 1000)) + "\n");
    }

    void start(int zones)
    {
        Job job;
        job.fake_sys_class = fake_sys_class_dir(fs);
        job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED", "FERNKIT_NO_CACHE",
                         "PYROLARK_ALERT_MINUTES"};
        ASSERT_TRUE(child_spawn(c, job));
        w = wait_for_child_window(dpy, c, 30);
        ASSERT_NE(w, 0u) << c.err;
        ASSERT_TRUE(child_wait_output(c, "pyrolark: tracking " + std::to_string(zones) + " zone(s)", 30))
            << c.out << c.err;
        Window ignored;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &ox, &oy, &ignored);
        click(kIntervalEntryX, kButtonRowY);
        type_keys(dpy, {XK_End, XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_0, XK_period, XK_5});
        const size_t before = c.out.size();
        click(kRefreshButtonX, kButtonRowY);
        ASSERT_TRUE(child_wait_output(c, "sampling every 0.5s", 30)) << c.out.substr(before);
        tables.scanned = c.out.find("sampling every 0.5s", before);
        pointer_to(600, 660);  // off every control
    }

    void pointer_to(int x, int y)
    {
        XTestFakeMotionEvent(dpy, -1, ox + x, oy + y, CurrentTime);
        XSync(dpy, False);
    }
    void click(int x, int y, unsigned button = 1)
    {
        pointer_to(x, y);
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        XSync(dpy, False);
    }

    // Waits for the next console table: one tick taken.
    size_t next_tick()
    {
        const size_t had = tables.count;
        for (int i = 0; i < 1500 && tables.update(c.out) == had; ++i) {
            child_pump(c, 0.02);
            if (c.exited) break;
        }
        EXPECT_GT(tables.count, had) << c.err;
        return tables.count;
    }

    Capture shot() { return capture_grab(dpy, w, 960, 680); }

    // Polls the window until `seen` holds of its pixels (a frame follows its tick or event).
    template <typename Seen>
    bool wait_seen(Seen seen)
    {
        for (int i = 0; i < 250; ++i) {
            if (seen(shot())) return true;
            child_pump(c, 0.02);
        }
        return false;
    }
};

// The rows of the plot's inside where the colour shows.
std::set<int> rows_of(const Capture& s, uint32_t rgb)
{
    std::set<int> rows;
    for (int y = kPlotInside.y; y < kPlotInside.y + kPlotInside.height; ++y)
        for (int x = kPlotInside.x; x < kPlotInside.x + kPlotInside.width; ++x)
            if (s.at(x, y) == rgb) rows.insert(y);
    return rows;
}

uint32_t packed(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

// The slope column of a zone's row in the latest console table.
double console_slope(const std::string& out, const std::string& zone)
{
    const size_t at = out.rfind("\n" + zone + " ");
    if (at == std::string::npos) return 0;
    double current = 0, slope = 0;
    std::sscanf(out.c_str() + at + 1 + zone.size(), "%lf %lf", &current, &slope);
    return slope;
}

}  // namespace

// A zone near its limit rising slowly gets there before a cool one rising ten times as fast:
// the headline and the first row name it.
TEST_F(GlanceRun, TheSoonestZoneLeadsWhileAnotherIsSteeper)
{
    set_zone(0, "steep", 20);
    set_zone(1, "soon", 88);
    ASSERT_NO_FATAL_FAILURE(start(2));
    for (int k = 1; k <= 16; ++k) {
        set_zone(0, "", 20 + 2 * k);
        set_zone(1, "", 88 + 0.2 * k);
        next_tick();
    }
    ASSERT_GT(console_slope(c.out, "steep"), 5 * console_slope(c.out, "soon")) << c.out.substr(c.out.size() - 400);
    EXPECT_TRUE(wait_seen([&](const Capture& s) {
        return capture_has_text(dpy, s, kHeadline, kHeadlineFont, "soon reaches 95.0 C") &&
               capture_has_text(dpy, s, list_row(0), kListFont, "soon");
    })) << "the headline and the first row name the soonest zone";
    const Capture s = shot();
    EXPECT_FALSE(capture_has_text(dpy, s, kHeadline, kHeadlineFont, "steep"));
    EXPECT_TRUE(capture_has_text(dpy, s, list_row(1), kListFont, "steep"));

    // Past its limit it is there now, whatever the other zone does.
    set_zone(1, "", 96);
    next_tick();
    EXPECT_TRUE(wait_seen([&](const Capture& s) {
        return capture_has_text(dpy, s, kHeadline, kHeadlineFont, "soon AT THROTTLE");
    }));
}

// 41 zones, the coolest listed last: the wheel over the list brings its row into view, and the
// first rows leave it.
TEST_F(GlanceRun, AFortyOneZoneTreeScrolledToItsLastRowByTheWheel)
{
    constexpr int kZones = 41;
    for (int i = 0; i < kZones; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "zone%02d", i);
        set_zone(i, name, 40 + 0.5 * i);
    }
    ASSERT_NO_FATAL_FAILURE(start(kZones));
    next_tick();
    next_tick();
    ASSERT_TRUE(wait_seen([&](const Capture& s) { return capture_has_text(dpy, s, list_row(0), kListFont, "zone40"); }))
        << "the hottest zone first";
    pointer_to(480, 420);
    for (int i = 0; i < 20; ++i) {
        XTestFakeButtonEvent(dpy, 5, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 5, False, CurrentTime);
    }
    XSync(dpy, False);
    const Box last_row{22, kListBottom - 2 - 12 * kRowHeight, 880, 12 * kRowHeight};
    EXPECT_TRUE(wait_seen([&](const Capture& s) { return capture_has_text(dpy, s, last_row, kListFont, "zone00"); }))
        << "the last row in view";
    // The view stays there through the ticks that follow.
    next_tick();
    next_tick();
    const Capture s = shot();
    EXPECT_TRUE(capture_has_text(dpy, s, last_row, kListFont, "zone00"));
    EXPECT_FALSE(capture_has_text(dpy, s, Box{22, kListTop, 880, kListBottom - kListTop}, kListFont, "zone40"));
}

// Steady zones, then one reading of a sensor that drops to nothing and comes back: the other
// curves stay on the rows they were drawn on.
TEST_F(GlanceRun, TheGraphsAxisAfterASensorStep)
{
    set_zone(0, "cpu", 45);
    set_zone(1, "board", 50);
    set_zone(2, "dimm", 48);
    ASSERT_NO_FATAL_FAILURE(start(3));
    for (int k = 0; k < 4; ++k) next_tick();
    // "board" is the hottest, the first curve: zone 1's colour, on a plain white graph.
    const uint32_t board = packed(zone_curve_color(1, Rgb{255, 255, 255}));
    std::set<int> before;
    ASSERT_TRUE(wait_seen([&](const Capture& s) { return !(before = rows_of(s, board)).empty(); }));
    ASSERT_LE(before.size(), 3u) << "a flat curve";

    set_zone(2, "", 0);
    next_tick();
    next_tick();
    set_zone(2, "", 48);
    for (int k = 0; k < 3; ++k) next_tick();
    std::set<int> after;
    EXPECT_TRUE(wait_seen([&](const Capture& s) { return (after = rows_of(s, board)) == before; }))
        << "the curve moved from row " << *before.begin() << " to " << (after.empty() ? -1 : *after.begin());
}
