// The off-screen frame and the Exposes it serves in the three render modes, on a real window of
// the private Xvfb.
#include <gtest/gtest.h>

#include "tests/support/xclient.h"
#include "tests/support/xfixture.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/snapshot.h"

namespace {

// Three distinct colours, so a pixel count can tell a shown frame, later damage to the window and
// a bare cleared frame apart.
constexpr uint32_t kDrawn = 0xcc2200, kOverpaint = 0x0033aa, kBackground = 0x406080;

class SnapshotTest : public XFixture {
protected:
    // The snapshot and the render mode outlive a fixture object, so both are put back to a known
    // state here. The size is set before the base SetUp runs, because the tests count on a 960 by
    // 680 window.
    void SetUp() override
    {
        win_width = 960;
        win_height = 680;
        snapshot_reset();
        set_render_mode(RenderMode::Dirty);
        XFixture::SetUp();
    }
    void TearDown() override
    {
        // Done ahead of the base teardown, while the connection that the snapshot's pixmap belongs
        // to is still there.
        snapshot_reset();
        XFixture::TearDown();
    }

    void paint(Drawable d, uint32_t colour)
    {
        XSetForeground(dpy, DefaultGC(dpy, screen), colour);
        // Larger than any window or frame used here; the server clips the fill to the drawable.
        XFillRectangle(dpy, d, DefaultGC(dpy, screen), 0, 0, 2000, 2000);
    }
    // Something else on the window: what an Expose must repair.
    void paint(uint32_t colour) { paint(win, colour); }

    // A full redraw as the main window does it: draw into the frame, show it.
    void redraw(uint32_t colour, Window w = 0)
    {
        // A default argument cannot name the member win, so 0 stands for it.
        if (!w) w = win;
        const Pixmap frame = frame_begin(dpy, w, kBackground);
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_NE(frame, None);
        paint(frame, colour);
        frame_end(dpy, w);
        XFlush(dpy);
    }

    // The first Expose: asks for a redraw.
    void first_expose()
    {
        // Refused even if a frame was already drawn, as in the first test below. Only after this
        // refusal and the redraw are later Exposes served from the snapshot, so most tests begin
        // with this call.
        EXPECT_FALSE(restore_exposed(dpy, win, 0, 0, win_width, win_height));
        redraw(kDrawn);
    }

    // Counts exact matches only, so a result of w * h means that the whole rectangle has the
    // colour.
    int count(int x, int y, int w, int h, uint32_t colour)
    {
        XImage* img = grab(x, y, w, h);
        int n = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) n += image_rgb(img, i, j) == colour;
        XDestroyImage(img);
        return n;
    }

    // XSync waits until the server has handled every request, so events caused by them are already
    // queued; False keeps the queue. A found event is removed, which lets a loop over this call
    // drain one type.
    bool pending(int type)
    {
        XSync(dpy, False);
        XEvent ev;
        return XCheckTypedEvent(dpy, type, &ev);
    }
};

}  // namespace

TEST_F(SnapshotTest, EveryFrameIsDrawnOffScreenAndTheFirstExposeRedraws)
{
    // Pixmaps are counted from this starting value, so those made by earlier tests do not matter.
    const uint64_t made = snapshot_pixmaps_created();
    EXPECT_EQ(frame_pixmap(dpy, win, nullptr, nullptr), None);
    redraw(kDrawn);
    EXPECT_EQ(snapshot_pixmaps_created(), made + 1);
    EXPECT_TRUE(snapshot_state().valid);
    EXPECT_EQ(snapshot_state().snap_width, 960);
    EXPECT_EQ(snapshot_state().snap_height, 680);
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 960 * 680);
    first_expose();
    EXPECT_EQ(snapshot_pixmaps_created(), made + 1);  // drawn into in place
    // The window is spoiled first, so the drawn colour can only come back from the pixmap.
    paint(kOverpaint);
    EXPECT_TRUE(restore_exposed(dpy, win, 0, 0, 960, 680));
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 960 * 680);
}

TEST_F(SnapshotTest, AFrameShowsOnlyWhenEndedAndStartsFromTheBackground)
{
    first_expose();
    const Pixmap frame = frame_begin(dpy, win, kBackground);
    ASSERT_NE(frame, None);
    XSync(dpy, False);
    // Begun but not ended: the window still shows the last frame, the pixmap the bare background.
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 960 * 680);
    EXPECT_EQ(frame_pixmap(dpy, win, nullptr, nullptr), None);  // no whole frame in it now
    EXPECT_EQ(window_pixel(dpy, frame, 500, 300), kBackground);
    paint(frame, kOverpaint);
    XSync(dpy, False);
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 960 * 680);
    // Nothing is painted between the count above and the one below, so the change of colour comes
    // from frame_end alone.
    frame_end(dpy, win);
    EXPECT_EQ(count(0, 0, 960, 680, kOverpaint), 960 * 680);
    int w = 0, h = 0;
    EXPECT_EQ(frame_pixmap(dpy, win, &w, &h), frame);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 680);
}

TEST_F(SnapshotTest, AFrameDrawnWhileCoveredIsServedWholeOnUncover)
{
    set_render_mode(RenderMode::Retained);
    first_expose();
    XSetWindowAttributes a;
    // Keeps a window manager from moving or decorating the cover, so it lies exactly over the
    // rectangle restored below.
    a.override_redirect = True;
    a.background_pixel = 0x00ff00;
    Window cover = XCreateWindow(dpy, RootWindow(dpy, screen), 100, 100, 400, 300, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(dpy, cover);
    XSync(dpy, False);
    // Output to the window is clipped by the cover, but the pixmap gets the whole frame. The
    // restore can therefore fill the 400 by 300 hole with the new colour.
    redraw(kOverpaint);  // a tick under the cover
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    EXPECT_TRUE(restore_exposed(dpy, win, 100, 100, 400, 300));
    EXPECT_EQ(count(0, 0, 960, 680, kOverpaint), 960 * 680);
}

TEST_F(SnapshotTest, DirtyCopiesTheClippedRectangle)
{
    first_expose();
    paint(kOverpaint);
    // The request runs past the window's edges and is cut to 960 - 900 = 60 by 680 - 600 = 80. The
    // second count covers the whole window and must give the same 4800, which shows that nothing
    // outside was copied.
    ASSERT_TRUE(restore_exposed(dpy, win, 900, 600, 200, 200));
    // (900, 600, 60, 80) came back; nothing else did.
    EXPECT_EQ(count(900, 600, 60, 80, kDrawn), 60 * 80);
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 60 * 80);

    // An empty rectangle also counts as served.
    EXPECT_TRUE(restore_exposed(dpy, win, 2000, 2000, 10, 10));
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 60 * 80);

    // Width 0: the whole snapshot.
    paint(kOverpaint);
    // The position and the height of 5 are ignored too: all 652800 pixels return.
    ASSERT_TRUE(restore_exposed(dpy, win, 10, 10, 0, 5));
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 960 * 680);
}

TEST_F(SnapshotTest, RetainedCopiesEverything)
{
    set_render_mode(RenderMode::Retained);
    first_expose();
    paint(kOverpaint);
    // The request is for 100 pixels, yet the whole window is repaired; Dirty mode would copy just
    // those 100.
    ASSERT_TRUE(restore_exposed(dpy, win, 5, 5, 10, 10));
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 960 * 680);
}

TEST_F(SnapshotTest, ImmediateDrawsOffScreenButRedrawsOnEveryExpose)
{
    set_render_mode(RenderMode::Immediate);
    const uint64_t made = snapshot_pixmaps_created();
    // Each Expose is refused although the previous round left a complete frame. The three redraws
    // still share one pixmap, as the size does not change.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(restore_exposed(dpy, win, 0, 0, 960, 680));
        redraw(kDrawn);
    }
    EXPECT_EQ(snapshot_pixmaps_created(), made + 1);
    EXPECT_EQ(count(0, 0, 960, 680, kDrawn), 960 * 680);
}

TEST_F(SnapshotTest, ResizeAsksForRedrawThenMakesANewPixmap)
{
    first_expose();
    // Taken after the first frame, so the one extra pixmap expected below is the one for the new
    // size.
    const uint64_t made = snapshot_pixmaps_created();
    XResizeWindow(dpy, win, 800, 500);
    XSync(dpy, False);
    // A frame of the old size is not served, and asking again does not change that. The sizes are
    // written out because win_width and win_height still hold the original ones.
    EXPECT_FALSE(restore_exposed(dpy, win, 0, 0, 800, 500));
    EXPECT_FALSE(restore_exposed(dpy, win, 0, 0, 800, 500));  // until the redraw
    redraw(kDrawn);
    EXPECT_EQ(snapshot_pixmaps_created(), made + 1);
    EXPECT_EQ(snapshot_state().snap_width, 800);
    EXPECT_EQ(snapshot_state().snap_height, 500);
    EXPECT_TRUE(restore_exposed(dpy, win, 0, 0, 800, 500));
}

TEST_F(SnapshotTest, AFrameDrawnWhileUnmappedIsServedOnRemapping)
{
    first_expose();
    // The server drops drawing to an unmapped window, so the colour counted at the end can only
    // have come from the pixmap.
    XUnmapWindow(dpy, win);
    XSync(dpy, False);
    redraw(kOverpaint);  // a tick while iconified: drawn off screen all the same
    XMapWindow(dpy, win);
    XSync(dpy, False);
    EXPECT_TRUE(restore_exposed(dpy, win, 0, 0, 960, 680));
    EXPECT_EQ(count(0, 0, 960, 680, kOverpaint), 960 * 680);
}

TEST_F(SnapshotTest, CopiesSendNoExposeEvents)
{
    // Clears out events left from the setup, so that any found later come from the copies under
    // test.
    while (pending(NoExpose)) {}
    first_expose();
    redraw(kDrawn);
    EXPECT_FALSE(pending(NoExpose));
    EXPECT_TRUE(restore_exposed(dpy, win, 0, 0, 100, 100));
    EXPECT_FALSE(pending(NoExpose));
    // A copy made with graphics exposures on in its GC reports either NoExpose or GraphicsExpose,
    // so both have to be absent.
    EXPECT_FALSE(pending(GraphicsExpose));
}

TEST_F(SnapshotTest, AnotherWindowStartsOver)
{
    first_expose();
    Window other = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 50, 40, 0, 0, 0);
    EXPECT_FALSE(restore_exposed(dpy, other, 0, 0, 50, 40));
    XMapWindow(dpy, other);
    XSync(dpy, False);
    // There is one snapshot, not one per window: drawing a frame for other takes it over, and win
    // is refused from then on.
    redraw(kDrawn, other);
    EXPECT_EQ(snapshot_state().snap_window, other);
    EXPECT_EQ(snapshot_state().snap_width, 50);
    EXPECT_FALSE(restore_exposed(dpy, win, 0, 0, 10, 10));
    EXPECT_EQ(frame_pixmap(dpy, win, nullptr, nullptr), None);
    XDestroyWindow(dpy, other);
}
