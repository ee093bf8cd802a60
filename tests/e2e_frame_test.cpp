// Frames appear whole: the themed window captured from a second client while it ticks at the
// shortest interval and the pointer moves over the graph.
#include <X11/keysym.h>

#include "tests/e2e_watch_util.h"

namespace {

// In window coordinates; x + w and y + h are the first column and row outside it.
struct Rect {
    int x, y, w, h;
};
constexpr Rect kIntervalEntry{130, 545, 60, 34}, kThrottleEntry{310, 545, 60, 34};
constexpr Rect kGraphInside{40, 120, 880, 150};  // well inside the graph's panel

class FrameE2E : public WatchE2E {
protected:
    void type(std::initializer_list<KeySym> keys)
    {
        // Press and release go out without modifiers, so a keysym that needs Shift would come out
        // as the unshifted key.
        for (KeySym k : keys) {
            XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
            XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), False, CurrentTime);
        }
        XSync(dpy, False);
    }

    void move(int x, int y)
    {
        // XTest takes root coordinates, hence the window's origin is added; -1 means the screen
        // the pointer is on.
        XTestFakeMotionEvent(dpy, -1, origin_x + x, origin_y + y, CurrentTime);
        XSync(dpy, False);
    }
};

std::vector<uint32_t> rect_pixels(XImage* img, const Rect& r)
{
    std::vector<uint32_t> px;
    // Row by row, so two captures of the same rectangle compare element by element. The mask drops
    // whatever lies above the 24 colour bits. XGetPixel needs r to lie inside the image.
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) px.push_back(uint32_t(XGetPixel(img, x, y)) & 0xffffffu);
    return px;
}

int count_colour(XImage* img, const Rect& r, uint32_t colour)
{
    int n = 0;
    for (uint32_t p : rect_pixels(img, r)) n += p == colour;
    return n;
}

}  // namespace

TEST_F(FrameE2E, NoCaptureWhileTickingAndHoveringShowsAHalfDrawnFrame)
{
    set_zone(0, "frame-zone", 50000);
    start({{"FERNKIT_THEME", "nord"}});
    click(kIntervalEntryX, kButtonRowY);
    type({XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_0, XK_period, XK_1});
    click(kRefreshButtonX, kButtonRowY);
    ASSERT_TRUE(child_wait_output(child, "sampling every 0.1s", 10)) << child.out;
    // The pointer rests over the graph before the reference capture, so that frame already
    // includes any hover drawing, as the later ones do.
    move(480, 200);
    child_pump(child, 0.5);

    XImage* whole = XGetImage(dpy, win, 0, 0, 960, 680, AllPlanes, ZPixmap);
    ASSERT_NE(whole, nullptr);
    const uint32_t background = uint32_t(XGetPixel(whole, 955, 675)) & 0xffffffu;  // nothing drawn there
    const std::vector<uint32_t> interval = rect_pixels(whole, kIntervalEntry);
    const std::vector<uint32_t> throttle = rect_pixels(whole, kThrottleEntry);
    // Some ink of the graph (texts, curves) may be in the background colour; a cleared panel is
    // all of it.
    const int graph_area = kGraphInside.w * kGraphInside.h;
    const int graph_background = count_colour(whole, kGraphInside, background);
    ASSERT_LT(graph_background, graph_area / 20);
    // An entry that was all background here would look the same when cleared, and the comparison
    // below could not tell.
    ASSERT_NE(count_colour(whole, kIntervalEntry, background), kIntervalEntry.w * kIntervalEntry.h);
    XDestroyImage(whole);

    const size_t tables_before = count_of(child.out, table_header());
    int half_drawn = 0;
    for (int i = 0; i < 200; ++i) {
        // x stays in 60..899 and y in 120..269, inside kGraphInside: i = 23 gives (71, 269).
        move(60 + (i * 37) % 840, 120 + (i * 13) % 150);
        XImage* img = XGetImage(dpy, win, 0, 0, 960, 680, AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr);
        // The panel has 132000 pixels: the reference holds under 6600 of background, so the limit
        // stays below 19800.
        const bool cleared_graph = count_colour(img, kGraphInside, background) > graph_background + graph_area / 10;
        // Compared exactly, since nothing is typed or clicked during the loop.
        const bool entries_changed =
            rect_pixels(img, kIntervalEntry) != interval || rect_pixels(img, kThrottleEntry) != throttle;
        if (cleared_graph || entries_changed) {
            ++half_drawn;
            ADD_FAILURE() << "capture " << i << ": " << (cleared_graph ? "graph panel cleared " : "")
                          << (entries_changed ? "entries not as drawn" : "");
        }
        XDestroyImage(img);
        if (i % 20 == 19) child_pump(child, 0.15);  // room for ticks, and the console read
        // The sixth bad capture ends the loop, which keeps the failure output short.
        if (half_drawn > 5) break;
    }
    EXPECT_EQ(half_drawn, 0);
    EXPECT_GT(count_of(child.out, table_header()), tables_before) << "no tick during the captures";
    EXPECT_EQ(close_window().exit_status, 0);
}
