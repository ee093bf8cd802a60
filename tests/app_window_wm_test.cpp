// The main window under a real window manager (openbox on a private Xvfb large enough for
// 2560x1440): the layout at three sizes, the size hints, resizes made through the window
// manager and the full screen. The widgets are read in this process, the pixels from the server.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/options.h"
#include "app/publish.h"
#include "app/window.h"
#include "app/x_handles.h"
#include "tests/support/openbox.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/window_test_util.h"
#include "toolkit/render/theme.h"

namespace {

constexpr int kScreenWidth = 2600, kScreenHeight = 1600;

struct Box {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

Box box_of(const Widget& w) { return Box{w.left, w.top, w.right, w.bottom}; }

std::vector<const Widget*> all_widgets()
{
    return {&title_label.base,      &activity_label.base,   &overview_label.base, &zone_graph.base,
            &zone_list.base,        &interval_caption.base, &interval_entry.base, &throttle_caption.base,
            &throttle_entry.base,   &refresh_button.base,   &stop_button.base,    &example_button.base,
            &selftest_button.base,  &summary_label.base};
}

class WindowManaged : public ::testing::Test {
protected:
    static inline Openbox* wm = nullptr;
    static inline std::string wm_error;

    static void SetUpTestSuite()
    {
        if (!tool_on_path("openbox")) return;
        wm = new Openbox;
        const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        if (!wm->start(wm_error, size.c_str())) {
            delete wm;
            wm = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete wm;
        wm = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_TOOL_PACKAGE("openbox", "openbox");
        if (!wm) {
            if (running_under_ci()) FAIL() << wm_error;
            GTEST_SKIP() << wm_error;
        }
        unsetenv("FERNKIT_ROUNDED");
        theme_use(nullptr);
    }

    void TearDown() override { close(); }

    // Closes the window as the program does, and waits until openbox has let it go: a window
    // opened while it still tidies up the last one may get the same id, and the old one's size.
    void close()
    {
        if (main_display) close_main_window();
        main_window = 0;
        if (!wm) return;
        Display* dpy = XOpenDisplay(wm->server.display_name.c_str());
        if (!dpy) return;
        bool gone = false;
        for (const double end = now_s() + 30; !gone && now_s() < end;) {
            gone = window_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", XA_WINDOW).empty();
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(dpy);
        EXPECT_TRUE(gone) << "openbox still manages the last window";
    }

    // openbox is done taking this window on: it is shown, listed and framed (it sets the frame
    // extents while it frames the window, and a window of a reused id starts without them).
    bool managed()
    {
        if (!viewable()) return false;
        const std::vector<unsigned long> listed =
            window_property(main_display, DefaultRootWindow(main_display), "_NET_CLIENT_LIST", XA_WINDOW);
        if (std::find(listed.begin(), listed.end(), main_window) == listed.end()) return false;
        return window_property(main_display, main_window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4).size() == 4;
    }

    // Opens the window as the program does, and waits until openbox manages and shows it.
    void open(const CommonOptions& options)
    {
        Display* dpy = XOpenDisplay(wm->server.display_name.c_str());
        ASSERT_NE(dpy, nullptr);
        main_window_open(dpy, options);
        // openbox may drop a map request made while it is still starting: ask again.
        for (int attempt = 0; attempt < 20 && !managed(); ++attempt) {
            if (!viewable()) XMapWindow(dpy, main_window);
            pump_until([this] { return managed(); }, 1);
        }
        ASSERT_TRUE(managed());
        discard_stdout([] { example_pressed(); });
    }

    bool viewable()
    {
        XWindowAttributes a;
        return XGetWindowAttributes(main_display, main_window, &a) && a.map_state == IsViewable;
    }

    // The loop's own event handling until cond holds; false when it never did.
    template <class F>
    bool pump_until(F cond, double timeout_s)
    {
        const double end = now_s() + timeout_s;
        for (;;) {
            XSync(main_display, False);
            drain_events();
            if (cond()) return true;
            if (now_s() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void size(int* width, int* height)
    {
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(main_display, main_window, &a));
        *width = a.width;
        *height = a.height;
    }

    // What the window is at and what it was laid out for, for a failure message.
    std::string shape()
    {
        int w = 0, h = 0;
        size(&w, &h);
        return "window " + std::to_string(w) + "x" + std::to_string(h) + ", list right " +
               std::to_string(zone_list.base.right);
    }

    bool laid_out_for(int width, int height)
    {
        int w = 0, h = 0;
        size(&w, &h);
        return w == width && h == height && zone_list.base.right == width - 20;
    }

    // Whatever size the window has settled at, laid out for it: the state to judge, where the
    // size asked for may hold for a moment before openbox has had its say.
    bool settled(int* width, int* height)
    {
        size(width, height);
        return XPending(main_display) == 0 && zone_list.base.right == *width - 20;
    }

    // Every shown widget inside the window and clear of every other; the answer always shown.
    void expect_sound_layout(int width, int height)
    {
        const std::vector<const Widget*> widgets = all_widgets();
        for (size_t i = 0; i < widgets.size(); ++i) {
            const Widget& a = *widgets[i];
            if (!a.visible) continue;
            const Box b = box_of(a);
            EXPECT_GE(b.x0, 0) << i;
            EXPECT_GE(b.y0, 0) << i;
            EXPECT_LE(b.x1, width) << i;
            EXPECT_LE(b.y1, height) << i;
            EXPECT_LT(b.x0, b.x1) << i;
            EXPECT_LT(b.y0, b.y1) << i;
            for (size_t k = i + 1; k < widgets.size(); ++k) {
                if (!widgets[k]->visible) continue;
                const Box c = box_of(*widgets[k]);
                EXPECT_FALSE(b.x0 < c.x1 && c.x0 < b.x1 && b.y0 < c.y1 && c.y0 < b.y1) << i << " overlaps " << k;
            }
        }
        EXPECT_TRUE(headline_label.base.visible);  // the answer stays
        EXPECT_TRUE(zone_list.base.visible);
        EXPECT_GE(list_visible_rows(zone_list), 1);
    }

    // Ink in the margins right and below, and in the rest, of the window as the server shows it.
    void count_ink(int width, int height, int* margins, int* content)
    {
        *margins = *content = 0;
        XSync(main_display, False);
        XImage* img = XGetImage(main_display, main_window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) {
            *margins = -1;
            return;
        }
        const unsigned long white = WhitePixel(main_display, main_screen);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool ink = XGetPixel(img, x, y) != white;
                if (x >= width - 17 || y >= height - 10) *margins += ink;
                else *content += ink;
            }
        XDestroyImage(img);
    }

    // The frame as shown: ink only where the widgets are, the margins right and below untouched.
    // With `as_shown`, the frame the loop drew by itself after the change; else a full redraw,
    // and whatever the server still brings after it (an Expose the loop answers) until the frame
    // shows clean, or for 10 s.
    void expect_clear_margins(int width, int height, bool as_shown = false)
    {
        if (!as_shown) {
            redraw_full();
            pump_until(
                [&] {
                    int inked = 0, content = 0;
                    count_ink(width, height, &inked, &content);
                    return inked == 0 && content > 0;
                },
                10);
        }
        int inked = 0, content = 0;
        count_ink(width, height, &inked, &content);
        ASSERT_GE(inked, 0) << "no image of the window";
        EXPECT_EQ(inked, 0) << "pixels drawn in the margins at " << width << "x" << height;
        EXPECT_GT(content, 0);
    }
};

TEST_F(WindowManaged, ThreeSizesEachFilledWithoutOverlap)
{
    struct Case {
        int width, height;
    } cases[] = {{200, 150}, {960, 680}, {2560, 1440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CommonOptions options;
        options.width = c.width;
        options.height = c.height;
        open(options);
        if (HasFatalFailure()) return;
        int w = 0, h = 0;
        ASSERT_TRUE(pump_until([&] { return settled(&w, &h); }, 10)) << shape();
        ASSERT_TRUE(laid_out_for(c.width, c.height)) << shape();
        expect_sound_layout(c.width, c.height);
        expect_clear_margins(c.width, c.height);
        if (c.width == 960) {
            for (const Widget* w : all_widgets()) EXPECT_TRUE(w->visible);
            EXPECT_EQ(box_of(zone_graph.base).y1 - box_of(zone_graph.base).y0, 190);
            EXPECT_EQ(box_of(selftest_button.base).x1, 935);
        }
        if (c.width == 2560) {
            // The graph and the list took the room; the controls kept their size.
            EXPECT_EQ(zone_graph.base.right, 2540);
            EXPECT_GT(zone_list.base.bottom - zone_list.base.top, 230 + 300);
            EXPECT_EQ(refresh_button.base.right - refresh_button.base.left, 100);
            EXPECT_GT(list_visible_rows(zone_list), 20);
        }
        if (c.width == 200) {
            EXPECT_FALSE(zone_graph.base.visible);
            EXPECT_FALSE(refresh_button.base.visible);
        }
        close();
    }
}

TEST_F(WindowManaged, SizeHintsGiveTheMinimumAndTheBase)
{
    open(CommonOptions{});
    if (HasFatalFailure()) return;
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(main_display, main_window, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    ASSERT_TRUE(hints.flags & PBaseSize);
    EXPECT_EQ(hints.min_width, 200);
    EXPECT_EQ(hints.min_height, 150);
    EXPECT_EQ(hints.base_width, 960);
    EXPECT_EQ(hints.base_height, 680);
}

// A resize asked of the window manager reaches the window as a ConfigureNotify, and the
// layout follows it; openbox keeps the window at or above its minimum.
TEST_F(WindowManaged, AResizeByTheWindowManagerLaysTheWindowOut)
{
    open(CommonOptions{});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pump_until([&] { return laid_out_for(960, 680); }, 10)) << shape();
    struct Case {
        int width, height;
    } cases[] = {{1600, 1000}, {420, 260}, {960, 680}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        XResizeWindow(main_display, main_window, unsigned(c.width), unsigned(c.height));
        ASSERT_TRUE(pump_until([&] { return laid_out_for(c.width, c.height); }, 10)) << shape();
        expect_sound_layout(c.width, c.height);
        // The list's right edge as shown, where the new layout puts it.
        auto edge_ink = [&] {
            XImage* edge =
                XGetImage(main_display, main_window, c.width - 21, 0, 1, unsigned(c.height), AllPlanes, ZPixmap);
            if (!edge) return -1;
            int ink = 0;
            for (int y = zone_list.base.top; y < zone_list.base.bottom; ++y)
                ink += XGetPixel(edge, 0, y) != WhitePixel(main_display, main_screen);
            XDestroyImage(edge);
            return ink;
        };
        const int list_height = zone_list.base.bottom - zone_list.base.top;
        // The resize's Expose brings a frame of the new layout without being asked; on a busy
        // machine it may take a while to arrive.
        pump_until(
            [&] {
                int inked = 0, content = 0;
                count_ink(c.width, c.height, &inked, &content);
                return inked == 0 && content > 0 && edge_ink() > list_height / 2;
            },
            10);
        expect_clear_margins(c.width, c.height, true);
        EXPECT_GT(edge_ink(), list_height / 2);
    }
    EXPECT_EQ(interval_entry.base.left, 130);
    EXPECT_EQ(summary_label.base.top, 600);

    XResizeWindow(main_display, main_window, 100, 80);
    // Until openbox has answered the request (the window leaves 960x680) and the layout followed.
    int w = 960, h = 680;
    pump_until(
        [&] {
            size(&w, &h);
            return (w != 960 || h != 680) && laid_out_for(w, h);
        },
        10);
    EXPECT_GE(w, 200);
    EXPECT_GE(h, 150);
    expect_sound_layout(w, h);
}

TEST_F(WindowManaged, FullscreenFillsTheScreenAndTheLayoutFollows)
{
    CommonOptions options;
    options.fullscreen = true;
    open(options);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pump_until([&] { return laid_out_for(kScreenWidth, kScreenHeight); }, 10)) << shape();
    expect_sound_layout(kScreenWidth, kScreenHeight);
    EXPECT_EQ(zone_graph.base.right, kScreenWidth - 20);
    EXPECT_EQ(summary_label.base.bottom, kScreenHeight - 52);
}

}  // namespace
