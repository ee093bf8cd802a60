// Window capture on the private Xvfb, checked by decoding the file it writes.
#include <sys/stat.h>

// gtest before Xlib: Xlib's macros (None, Bool) break gtest's templates.
#include "tests/support/xfixture.h"
#include "tests/support/xclient.h"
#include "tests/support/png_decode.h"
#include "tests/support/process.h"
#include "app/screenshot.h"
#include "toolkit/render/snapshot.h"

namespace {

// These tests run capture_window_png on live windows, then decode the PNG it wrote or check the
// error text and that no file was left. The fixture gives each test a small blue window and a
// fresh temporary directory for the output. A test draws through fill(), syncs so the server has
// finished, and holds the display lock just for the capture call. Expected pixels come from a
// second read of the window or from the colours drawn.
class Capture : public XFixture {
protected:
    std::string dir;
    void SetUp() override
    {
        // Size and background have to be set before XFixture::SetUp() runs: the first test counts
        // on a 64x48 blue window.
        win_width = 64;
        win_height = 48;
        win_background = 0x0000ff;
        XFixture::SetUp();
        dir = make_temp_dir("pyro-shot-");
    }
    void TearDown() override
    {
        // gtest also calls TearDown after a failed ASSERT, so the directory goes even when a test
        // stops early.
        remove_tree(dir);
        XFixture::TearDown();
    }

    void fill(Window w, unsigned long rgb, int x, int y, int width, int height)
    {
        // Windows and pixmaps share one ID type, so w may also be an off-screen frame. A GC made
        // from w itself has the matching depth.
        GC gc = XCreateGC(dpy, w, 0, nullptr);
        XSetForeground(dpy, gc, rgb);
        XFillRectangle(dpy, w, gc, x, y, unsigned(width), unsigned(height));
        XFreeGC(dpy, gc);
    }

    // A window mapped at (x, y) whose first Expose has been seen.
    Window mapped_window(int x, int y, int width, int height, unsigned long background)
    {
        Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, unsigned(width),
                                       unsigned(height), 0, 0, background);
        // Drawing into a window that is not yet mapped is lost, so callers may draw only once this
        // has returned.
        map_and_wait_expose(dpy, w);
        return w;
    }
};

}  // namespace

// A red "F" on blue catches flips and channel swaps; the noise square catches the rest.
TEST_F(Capture, FileDecodesToTheWindowPixels)
{
    fill(win, 0xff0000, 10, 8, 6, 1);
    fill(win, 0xff0000, 10, 8, 1, 5);
    fill(win, 0xff0000, 10, 10, 4, 1);
    // Sixteen single pixels form a 4x4 block at (40, 30), with different values in the three
    // channels. For i = 5 the factor is 72, giving 0x4890d8 at (41, 31); the largest factor, 202,
    // still fits in 24 bits.
    for (int i = 0; i < 16; ++i) fill(win, 0x010203u * unsigned(i * 13 + 7), 40 + i % 4, 30 + i / 4, 1, 1);
    XSync(dpy, False);

    // Nothing here creates "shots", so success also requires the capture to make the missing
    // directory.
    std::string path = dir + "/shots/a.png", error;
    XLockDisplay(dpy);
    bool ok = capture_window_png(dpy, win, 0, 0, path, error);
    // Unlock before the ASSERT, which returns from the test on failure and would leave the display
    // locked.
    XUnlockDisplay(dpy);
    ASSERT_TRUE(ok) << error;

    DecodedPng d = png_decode_file(path);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 64);
    ASSERT_EQ(d.height, 48);
    XImage* img = grab(0, 0, 64, 48);
    ASSERT_NE(img, nullptr);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // Rows are packed with three bytes per pixel: (10, 8) is pixel 522, at byte 1566.
            const uint8_t* p = &d.rgb[size_t(y * 64 + x) * 3];
            uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            // wrong++ runs only on a mismatch, so every bad pixel is counted but just the first
            // five are printed.
            if (got != image_rgb(img, x, y) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " want "
                              << image_rgb(img, x, y);
        }
    XDestroyImage(img);
    EXPECT_EQ(wrong, 0);
    // The loop would pass if both images were wrong in the same way; these two fixed colours would
    // not.
    EXPECT_EQ(d.rgb[size_t(8 * 64 + 10) * 3], 0xff) << "top-left of the F is red";
    EXPECT_EQ(d.rgb[size_t(0) * 3 + 2], 0xff) << "background is blue";
}

TEST_F(Capture, AllBlackWindowIsRefusedAfterRetries)
{
    Window black = mapped_window(300, 300, 32, 32, 0x000000);
    std::string path = dir + "/black.png", error;
    XLockDisplay(dpy);
    bool ok = capture_window_png(dpy, black, 0, 0, path, error);
    XUnlockDisplay(dpy);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_FALSE(path_exists(path));
    XDestroyWindow(dpy, black);
}

// BadMatch and BadWindow are the capture's own failures: reported, never passed on to the
// connection's handler (the fixture counts what reaches it).
TEST_F(Capture, WindowThatCannotBeReadIsAFailureNotAnXError)
{
    int sw = DisplayWidth(dpy, screen), sh = DisplayHeight(dpy, screen);
    // Only 50x40 of this 200x150 window lies on the screen, and XGetImage raises BadMatch for a
    // viewable window that is not wholly on it.
    Window past_edge = mapped_window(sw - 50, sh - 40, 200, 150, 0xffffff);
    Window unmapped = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 40, 40, 0, 0, 0xffffff);
    Window gone = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 40, 40, 0, 0, 0xffffff);
    XDestroyWindow(dpy, gone);
    // Any error from the setup arrives here, before the first capture.
    XSync(dpy, False);
    struct Case {
        Window w;
        // Passed as both width and height; 16 checks that supplying a size does not turn a
        // destroyed window into a success.
        int fallback;
        const char* what;
    } cases[] = {
        {past_edge, 0, "reaches past the screen"},
        {unmapped, 0, "not viewable"},
        {gone, 0, "destroyed"},
        {gone, 16, "destroyed, with a fallback size"},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/x.png", error;
        XLockDisplay(dpy);
        bool ok = capture_window_png(dpy, c.w, c.fallback, c.fallback, path, error);
        XUnlockDisplay(dpy);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(error, "XGetImage failed") << c.what;
        EXPECT_FALSE(path_exists(path)) << c.what;
    }
    EXPECT_EQ(x_errors, 0) << "trapped errors leaked to the connection's handler";

    // The previous handler is back: a later error of the program still reaches it.
    XDestroyWindow(dpy, gone);
    // XDestroyWindow has no reply, so its error arrives later; the sync brings it in before the
    // count is read.
    XSync(dpy, False);
    EXPECT_EQ(x_errors, 1);
    x_errors = 0;
    XDestroyWindow(dpy, past_edge);
    XDestroyWindow(dpy, unmapped);
}

// A window whose frame is kept off screen is captured whole from there: under a covering
// override-redirect window, and past the screen's edge, where reading the window fails.
TEST_F(Capture, WindowWithAFrameIsCapturedWholeCoveredOrPastTheEdge)
{
    const int sw = DisplayWidth(dpy, screen), sh = DisplayHeight(dpy, screen);
    struct Case {
        int x, y;
        bool covered;
        const char* what;
    } cases[] = {{400, 300, true, "covered"}, {sw - 50, sh - 40, false, "past the edge"}};
    for (const Case& c : cases) {
        Window w = mapped_window(c.x, c.y, 120, 90, 0xffffff);
        const Pixmap frame = frame_begin(dpy, w, 0x336699);
        ASSERT_NE(frame, None);
        // Past the edge only the window's left 50 columns and top 40 rows are on screen, so this
        // square, starting at (100, 70), can come only from the frame.
        fill(frame, 0xcc2200, 100, 70, 20, 20);  // the bottom right corner
        frame_end(dpy, w);
        XSetWindowAttributes a;
        // Override-redirect keeps a window manager from intercepting the map, so the cover is up
        // once XSync returns.
        a.override_redirect = True;
        a.background_pixel = 0x000000;
        // Created in both cases but mapped only in the covered one, which lets the cleanup destroy
        // it unconditionally.
        Window cover = XCreateWindow(dpy, RootWindow(dpy, screen), c.x, c.y, 120, 90, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        if (c.covered) XMapRaised(dpy, cover);
        XSync(dpy, False);

        std::string path = dir + "/frame.png", error;
        XLockDisplay(dpy);
        bool ok = capture_window_png(dpy, w, 0, 0, path, error);
        XUnlockDisplay(dpy);
        ASSERT_TRUE(ok) << c.what << ": " << error;
        DecodedPng d = png_decode_file(path);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.width, 120);
        ASSERT_EQ(d.height, 90);
        int wrong = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x) {
                const uint8_t* p = &d.rgb[size_t(y * 120 + x) * 3];
                const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                // Each mismatch adds one. The expected picture is 400 red pixels in the corner and
                // the frame's background in the other 10400.
                wrong += got != (x >= 100 && y >= 70 ? 0xcc2200u : 0x336699u);
            }
        EXPECT_EQ(wrong, 0) << c.what;
        XDestroyWindow(dpy, cover);
        XDestroyWindow(dpy, w);
        // Frame state is kept outside the fixture, so it is reset before the next case makes its
        // own window.
        snapshot_reset();
    }
}
