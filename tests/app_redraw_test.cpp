// The main window's redraws that draw only what changed, on the private Xvfb: a scripted
// session (start, ticks, a pressed button, focus moves, example data, hover, an uncover, a
// resize) where every frame is compared, pixel for pixel, with a full redraw of the same state
// made without a single kept box, in the plain look and two themes and in every render mode.
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "app/options.h"
#include "app/publish.h"
#include "app/session/actions.h"
#include "app/window.h"
#include "tests/window_test_util.h"
#include "app/x_handles.h"
#include "app/session/session.h"
#include "tests/monitor_test_util.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/xserver.h"
#include "toolkit/render/raster.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/snapshot.h"
#include "toolkit/render/theme.h"

namespace {

constexpr int kZones = 8;

std::vector<uint32_t> pixels_of(Drawable d, int width, int height)
{
    std::vector<uint32_t> px;
    XImage* img = XGetImage(main_display, d, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return px;
    px.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) px.push_back(uint32_t(XGetPixel(img, x, y)) & 0xffffffu);
    XDestroyImage(img);
    return px;
}

class RedrawTest : public ::testing::TestWithParam<std::tuple<const char*, RenderMode>> {
protected:
    FakeSys sys;
    int width = 960, height = 680;
    int frames = 0;  // compared so far

    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        unsetenv("FERNKIT_ROUNDED");
        set_render_mode(std::get<1>(GetParam()));
        ASSERT_TRUE(fake_sys_create(sys));
        for (int i = 0; i < kZones; ++i) {
            fake_sys_write(sys, thermal_type(i), "zone-" + std::to_string(i) + "\n");
            set_temp(i, 40000 + 1500 * i);
        }
        fake_sys_write(sys, "class/hwmon/.keep", "");
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        theme_use(theme_find(std::get<0>(GetParam())));
        main_window_open(dpy, CommonOptions{});
        XEvent ev;
        XWindowEvent(dpy, main_window, ExposureMask, &ev);
        deliver(ev);  // the loop's first Expose: a full redraw
    }

    void TearDown() override
    {
        if (main_display) close_main_window();
        main_window = 0;
        theme_use(nullptr);
        set_render_mode(RenderMode::Retained);
        monitor_state().tracking = false;
        fake_sys_remove(sys);
    }

    void set_temp(int zone, int millidegrees) { fake_sys_write(sys, thermal_temp(zone), std::to_string(millidegrees) + "\n"); }

    EventOutcome deliver(XEvent ev)
    {
        const EventOutcome o = dispatch_event(ev);
        if (o == EventOutcome::Redraw) redraw_all();
        return o;
    }

    XEvent pointer(int type, int x, int y, unsigned button = 1)
    {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.display = main_display;
        ev.xbutton.window = main_window;
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        return ev;
    }

    XEvent motion(int x, int y)
    {
        XEvent ev{};
        ev.xmotion.type = MotionNotify;
        ev.xmotion.display = main_display;
        ev.xmotion.window = main_window;
        ev.xmotion.x = x;
        ev.xmotion.y = y;
        return ev;
    }

    XEvent key(KeySym sym)
    {
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = main_display;
        ev.xkey.window = main_window;
        ev.xkey.keycode = XKeysymToKeycode(main_display, sym);
        ev.xkey.same_screen = True;
        return ev;
    }

    void click(int x, int y)
    {
        deliver(pointer(ButtonPress, x, y));
        deliver(pointer(ButtonRelease, x, y));
    }

    void tick()
    {
        discard_stdout([] { publish(sample_tick()); });
    }

    // What the window and its frame show now against a full redraw of the same state made from
    // nothing kept, which then stands as the frame the next step starts from.
    void expect_as_full(const char* step)
    {
        SCOPED_TRACE(step);
        XSync(main_display, False);
        const std::vector<uint32_t> shown = pixels_of(main_window, width, height);
        int fw = 0, fh = 0;
        const Pixmap frame = frame_pixmap(main_display, main_window, &fw, &fh);
        const bool has_frame = frame != None;
        const std::vector<uint32_t> framed = has_frame ? pixels_of(frame, fw, fh) : std::vector<uint32_t>{};
        kept_boxes_clear();
        redraw_full();
        XSync(main_display, False);
        const std::vector<uint32_t> full = pixels_of(main_window, width, height);
        ASSERT_FALSE(full.empty());
        expect_same(shown, full, "window");
        if (has_frame) {
            ASSERT_EQ(fw, width);
            ASSERT_EQ(fh, height);
            expect_same(framed, full, "frame");
        }
        ++frames;
    }

    void expect_same(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, const char* what)
    {
        ASSERT_EQ(got.size(), want.size()) << what;
        int differing = 0;
        size_t first = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i] && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0) << what << ": first at " << first % size_t(width) << "," << first / size_t(width)
                                << std::hex << ": " << got[first] << " where a full redraw has " << want[first];
    }
};

TEST_P(RedrawTest, EveryFrameEqualsAFullRedraw)
{
    discard_stdout([this] { publish(start_tracking_from(sys.root.c_str())); });
    ASSERT_TRUE(drain_events());
    expect_as_full("start");

    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < kZones; ++i) set_temp(i, 40000 + 1500 * i + 700 * t * (i % 3));
        tick();
        expect_as_full("tick");
    }

    deliver(pointer(ButtonPress, 390, 562));  // Refresh, held down
    ASSERT_TRUE(refresh_button.pressed);
    expect_as_full("pressed button");
    deliver(pointer(ButtonRelease, 600, 400));  // let go elsewhere: no click
    expect_as_full("released outside");

    click(300, 562);  // into the throttle entry
    expect_as_full("focus on the throttle entry");
    deliver(key(XK_BackSpace));
    deliver(key(XK_8));
    expect_as_full("typed into the throttle entry");
    click(130, 562);  // back to the interval entry
    expect_as_full("focus back on the interval entry");

    discard_stdout([this] { click(635, 562); });  // Show example data
    ASSERT_FALSE(zone_list.rows.empty());
    expect_as_full("example data");

    deliver(motion(480, 180));
    ASSERT_TRUE(zone_graph.hover);
    expect_as_full("hover in the plot");
    deliver(motion(925, 150));  // the read-out turns left of the pointer near the plot's end
    expect_as_full("hover near the plot's right edge");
    deliver(motion(70, 280));
    expect_as_full("hover near the plot's left and bottom edges");
    deliver(motion(480, 400));  // over the list: the read-out goes
    expect_as_full("hover over the list");
    deliver(key(XK_Down));  // the list has no focus yet: nothing changes
    click(480, 380);  // a row of the list
    deliver(key(XK_Down));
    expect_as_full("a row selected");

    tick();
    expect_as_full("tick after the example data");

    // An override-redirect window over the graph and the list while a tick lands beneath it.
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = 0x00ff00;
    const Window root = RootWindow(main_display, main_screen);
    int cx = 0, cy = 0;
    Window child;
    XTranslateCoordinates(main_display, main_window, root, 200, 150, &cx, &cy, &child);
    const Window cover = XCreateWindow(main_display, root, cx, cy, 500, 300, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(main_display, cover);
    XSync(main_display, False);
    set_temp(0, 61000);
    tick();
    XDestroyWindow(main_display, cover);
    XSync(main_display, False);
    ASSERT_TRUE(drain_events());  // the Exposes of the uncovered area, as the loop takes them
    expect_as_full("uncovered");

    XResizeWindow(main_display, main_window, 1000, 720);
    XSync(main_display, False);
    width = 1000;
    height = 720;
    for (int i = 0; i < 50 && XPending(main_display) == 0; ++i) XSync(main_display, False);
    ASSERT_TRUE(drain_events());
    redraw_all();
    expect_as_full("resized");
    tick();
    expect_as_full("tick after the resize");
    EXPECT_EQ(frames, 19);
}

// The graph and texts drawn only where their drawing changed: a graph that fills its width and
// then scrolls tick after tick (with the read-out in the plot part of the way), and one list row
// changing alone, which redraws no more of the list than that row.
TEST_P(RedrawTest, AScrollingGraphAndALoneRowEqualFullRedraws)
{
    discard_stdout([this] { publish(start_tracking_from(sys.root.c_str())); });
    ASSERT_TRUE(drain_events());
    auto wander = [this](int t) {
        for (int i = 0; i < kZones; ++i) set_temp(i, 40000 + 1500 * i + (t * 37 * (i % 3 + 1)) % 2400);
    };
    for (int t = 1; t <= 130; ++t) {
        wander(t);
        if (t == 126) deliver(motion(480, 180));
        tick();
        if (t <= 3 || t == 60 || t >= 124) {
            ASSERT_FALSE(last_frame_parts().whole) << "tick " << t;
            expect_as_full(("tick " + std::to_string(t)).c_str());
        }
    }
    deliver(motion(480, 420));  // off the graph again
    expect_as_full("read-out gone");

    // A new run on steady readings, then the hottest zone (the first row) a little warmer: of
    // the list only that row is drawn again.
    for (int i = 0; i < kZones; ++i) set_temp(i, 40000 + 1500 * i);
    discard_stdout([this] { publish(start_tracking_from(sys.root.c_str())); });
    for (int t = 0; t < 4; ++t) tick();
    expect_as_full("steady");
    set_temp(kZones - 1, 40000 + 1500 * (kZones - 1) + 300);
    tick();
    const Widget& list = zone_list.base;
    const int first_row = list.top + zone_list.header_height + 2;
    int list_parts = 0;
    for (const TileRect& p : last_frame_parts().parts) {
        if (p.y1 <= list.top || p.y0 >= list.bottom) continue;
        ++list_parts;
        EXPECT_GE(p.y0, first_row - 4);
        EXPECT_LE(p.y1, first_row + zone_list.row_height + 4);
    }
    EXPECT_GT(list_parts, 0);
    EXPECT_FALSE(last_frame_parts().whole);
    expect_as_full("one row changed");
    EXPECT_EQ(frames, 14);
}

// A pointer moving over the plot, across the curves, with and without the keyboard focus on the
// graph and with a tick between: each frame equals a full redraw, and a move redraws the
// cross-hair's strips and the read-out, not the plot.
TEST_P(RedrawTest, APointerMovingOverThePlotEqualsFullRedraws)
{
    discard_stdout([this] { publish(start_tracking_from(sys.root.c_str())); });
    ASSERT_TRUE(drain_events());
    for (int t = 1; t <= 30; ++t) {
        for (int i = 0; i < kZones; ++i) set_temp(i, 40000 + 1500 * i + (t * 53 * (i % 4 + 1)) % 3100);
        tick();
    }
    const Widget& g = zone_graph.base;
    const long plot_area = long(graph_plot_width(zone_graph)) * graph_plot_height(zone_graph);
    struct Step {
        int x, y;
        bool small;  // a move of a few pixels
        const char* what;
    };
    const Step steps[] = {
        {300, 120, false, "into the plot"},       {307, 123, true, "a small move"},
        {314, 150, false, "down across the curves"}, {330, 200, false, "further down"},
        {331, 201, true, "one pixel"},            {600, 240, false, "a jump"},
        {688, 110, false, "near the top right"},  {80, 260, false, "near the bottom left"},
        {84, 257, true, "a small move there"},
    };
    for (int focused = 0; focused < 2; ++focused) {
        if (focused) {
            click(480, 180);  // the graph takes the focus: its ring is drawn after the read-out
            ASSERT_TRUE(g.focused);
            expect_as_full("focused");
        }
        for (const Step& s : steps) {
            deliver(motion(s.x, s.y));
            ASSERT_TRUE(graph_hover_in_plot(zone_graph)) << s.what;
            ASSERT_FALSE(last_frame_parts().whole) << s.what;
            long area = 0;
            for (const TileRect& p : last_frame_parts().parts) area += p.area();
            if (s.small) {
                EXPECT_LT(area, plot_area / 3) << s.what;
            }
            expect_as_full(s.what);
        }
        tick();
        expect_as_full("a tick under the read-out");
    }
    deliver(motion(480, 420));  // off the graph
    expect_as_full("read-out gone");
    EXPECT_EQ(frames, 2 * 10 + 2);
}

// Once a tick has kept every box, the next tick composites none again: nothing is read back
// from the server, and a pointer moving where nothing it shows changes draws nothing at all.
TEST_P(RedrawTest, ASteadyTickReadsNothingBackAndIdleMotionSendsNothing)
{
    discard_stdout([this] { publish(start_tracking_from(sys.root.c_str())); });
    ASSERT_TRUE(drain_events());
    for (int t = 0; t < 2; ++t) tick();
    const uint64_t read_backs = panel_read_backs();
    const uint64_t drawn_before_tick = widgets_drawn_count();
    set_temp(3, 52000);
    tick();
    EXPECT_EQ(panel_read_backs(), read_backs);
    // The texts, the graph, the list and what their areas touch; not the title, entries, buttons.
    EXPECT_LT(widgets_drawn_count() - drawn_before_tick, 14u);

    redraw_all();  // nothing changed since the tick
    const uint64_t drawn = widgets_drawn_count();
    const unsigned long before = XNextRequest(main_display);
    for (int x = 100; x < 900; x += 10) deliver(motion(x, 420));  // over the list
    deliver(motion(500, 650));                                     // below the buttons
    EXPECT_EQ(XNextRequest(main_display), before);
    EXPECT_EQ(widgets_drawn_count(), drawn);

    // In the plot the read-out follows the pointer: the graph alone is drawn again.
    deliver(motion(480, 180));
    EXPECT_GT(widgets_drawn_count(), drawn);
    EXPECT_LT(widgets_drawn_count(), drawn + 6);
}

// The real pointer, moved by the server: over the list nothing reaches the program; over the
// graph's plot its read-out follows, and it goes when the pointer leaves the graph.
TEST_P(RedrawTest, OnlyThePointerOverTheGraphReachesTheProgram)
{
    discard_stdout([this] { click(635, 562); });  // example data: curves to read out
    ASSERT_TRUE(drain_events());
    auto warp = [](int x, int y) {
        XWarpPointer(main_display, None, main_window, 0, 0, 0, 0, x, y);
        XSync(main_display, False);
    };
    warp(100, 420);
    ASSERT_TRUE(drain_events());
    for (int x = 100; x < 900; x += 25) warp(x, 420 + x % 60);  // over the list
    warp(600, 650);                                               // below the buttons
    EXPECT_EQ(XPending(main_display), 0);

    warp(480, 180);
    EXPECT_GT(XPending(main_display), 0);
    ASSERT_TRUE(drain_events());
    EXPECT_TRUE(graph_hover_in_plot(zone_graph));
    EXPECT_EQ(zone_graph.hover_x, 480);
    EXPECT_EQ(zone_graph.hover_y, 180);
    expect_as_full("read-out under the pointer");

    warp(480, 420);  // onto the list: the leave takes the read-out away
    ASSERT_TRUE(drain_events());
    EXPECT_FALSE(graph_hover_in_plot(zone_graph));
    expect_as_full("read-out gone");
}

std::string look_and_mode(const ::testing::TestParamInfo<std::tuple<const char*, RenderMode>>& info)
{
    static const char* const kModes[] = {"immediate", "dirty", "retained"};
    const char* theme = std::get<0>(info.param);
    std::string name = theme ? theme : "plain";
    for (char& c : name)
        if (c == '-') c = '_';
    return name + "_" + kModes[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(LooksAndModes, RedrawTest,
                         ::testing::Combine(::testing::Values(nullptr, "nord", "github-light"),
                                            ::testing::Values(RenderMode::Retained, RenderMode::Dirty,
                                                              RenderMode::Immediate)),
                         look_and_mode);

}  // namespace
