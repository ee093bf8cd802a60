// render_rounded_rect on the private Xvfb: read-back, blend and write-back against the buffer
// rasteriser, clipping, the opaque fallback, the tile cache and the 16-bit refusal.
#include <gtest/gtest.h>

#include "tests/render_x.h"
#include "tests/support/xfixture.h"
#include "toolkit/render/raster.h"

namespace {

constexpr Rgb kTopRgb{250, 120, 60}, kBottomRgb{190, 95, 47}, kBorderRgb{10, 20, 30};
constexpr uint32_t kWindowBg = 0x336699;

class ComposeTest : public XFixture {
protected:
    GC gc = nullptr;

    void SetUp() override
    {
        win_width = 240;
        win_height = 160;
        win_background = kWindowBg;
        style_metrics_reset();
        XFixture::SetUp();
        if (dpy) gc = DefaultGC(dpy, screen);
    }

    // Compares the window with the tile composited over a plain background, over the whole
    // visible part of the tile; returns the number of differing pixels.
    int compare_with_buffer(int x1, int y1, int w, int h, int radius, double strength)
    {
        const PanelTile t = rasterise_tile(panel_params(w, h, radius, kTopRgb, kBottomRgb, kBorderRgb, strength));
        const int ox = x1 - t.margin, oy = y1 - t.margin;
        const int left = std::max(ox, 0), top = std::max(oy, 0);
        const int right = std::min(win_width, ox + t.tile_width);
        const int bottom = std::min(win_height, oy + t.tile_height);
        XImage* img = grab(0, 0, win_width, win_height);
        if (!img) return -1;
        int diffs = 0;
        for (int y = 0; y < win_height; ++y)
            for (int x = 0; x < win_width; ++x) {
                uint32_t want = kWindowBg;
                if (x >= left && x < right && y >= top && y < bottom)
                    want = blend_pixel(t.pixels[size_t(y - oy) * size_t(t.tile_width) + size_t(x - ox)],
                                       kWindowBg);
                if (image_rgb(img, x, y) != want && diffs++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << image_rgb(img, x, y)
                                  << " want " << want;
            }
        XDestroyImage(img);
        return diffs;
    }
};

}  // namespace

TEST_F(ComposeTest, BoxOverKnownBackground)
{
    ASSERT_TRUE(render_rounded_rect(dpy, win, gc, 40, 30, 140, 64, 8, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    EXPECT_EQ(compare_with_buffer(40, 30, 100, 34, 8, 1.0), 0);

    // Probe points from the worked example, seen on the window.
    const struct { int x, y; uint32_t want; const char* what; } probes[] = {
        {40, 30, kWindowBg, "corner outside the radius, no shadow above"},
        {90, 63, 0x643a27, "bottom edge: half way to the border"},
        {90, 64, blend_pixel(107u << 24, kWindowBg), "shadow below the edge"},
        {10, 10, kWindowBg, "far outside"},
    };
    for (const auto& p : probes) EXPECT_EQ(pixel(p.x, p.y), p.want) << p.what;
    // The interior row colour, fully opaque.
    const uint32_t mid = pixel(90, 47);
    EXPECT_EQ(mid, uint32_t(round_half_away(250 - 60 * 17 / 33.0)) << 16 |
                       uint32_t(round_half_away(120 - 25 * 17 / 33.0)) << 8 |
                       uint32_t(round_half_away(60 - 13 * 17 / 33.0)));
}

TEST_F(ComposeTest, PartlyOutsideIsClipped)
{
    // Off the left and the bottom edge of the window.
    ASSERT_TRUE(render_rounded_rect(dpy, win, gc, -30, 120, 60, 180, 10, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    EXPECT_EQ(compare_with_buffer(-30, 120, 90, 60, 10, 1.0), 0);
    EXPECT_EQ(x_errors, 0);
}

TEST_F(ComposeTest, WhollyOutsideAsksOnlyForGeometry)
{
    XSynchronize(dpy, False);  // synchronous mode adds a round trip after every request
    for (int x1 : {-400, 400}) {
        const unsigned long before = XNextRequest(dpy);
        EXPECT_TRUE(render_rounded_rect(dpy, win, gc, x1, 10, x1 + 100, 44, 8, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
        EXPECT_EQ(XNextRequest(dpy) - before, 1u) << x1;  // XGetGeometry alone
    }
    XSynchronize(dpy, True);
    EXPECT_EQ(pixel(120, 27), kWindowBg);
}

TEST_F(ComposeTest, DeclinesTinyBoxes)
{
    const unsigned long before = XNextRequest(dpy);
    EXPECT_FALSE(render_rounded_rect(dpy, win, gc, 10, 10, 12, 40, 4, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    EXPECT_FALSE(render_rounded_rect(dpy, win, gc, 10, 10, 40, 12, 4, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    EXPECT_TRUE(render_rounded_rect(dpy, win, gc, 10, 10, 13, 13, 8, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    EXPECT_GT(XNextRequest(dpy), before + 1);
}

TEST_F(ComposeTest, TileCacheReuseAndBound)
{
    panel_cache_clear();
    const uint64_t n0 = panel_tiles_rasterised();
    auto draw = [&](Rgb top, Rgb bottom, Rgb border, double strength) {
        render_rounded_rect(dpy, win, gc, 20, 20, 120, 54, 8, top, bottom, border, strength);
    };
    draw(kTopRgb, kBottomRgb, kBorderRgb, 1.0);
    EXPECT_EQ(panel_tiles_rasterised(), n0 + 1);
    draw(kTopRgb, kBottomRgb, kBorderRgb, 1.0);
    EXPECT_EQ(panel_tiles_rasterised(), n0 + 1);  // the second draw rasterises nothing
    draw(Rgb{251, 120, 60}, kBottomRgb, kBorderRgb, 1.0);
    draw(kTopRgb, Rgb{190, 95, 48}, kBorderRgb, 1.0);
    draw(kTopRgb, kBottomRgb, Rgb{10, 21, 30}, 1.0);
    draw(kTopRgb, kBottomRgb, kBorderRgb, 0.5);
    EXPECT_EQ(panel_tiles_rasterised(), n0 + 5);
    EXPECT_EQ(panel_cache_size(), 5u);

    // Boxes wholly outside the window still go through the cache: fill it to 1025 tiles.
    panel_cache_clear();
    for (int w = 3; panel_cache_size() < 1025; ++w)
        render_rounded_rect(dpy, win, gc, 1000, 0, 1000 + w, 3, 0, kTopRgb, kBottomRgb, kBorderRgb, 0.0);
    EXPECT_EQ(panel_cache_size(), 1025u);
    render_rounded_rect(dpy, win, gc, 1000, 0, 1000 + 3, 3, 0, kTopRgb, kBottomRgb, kBorderRgb, 0.0);
    EXPECT_EQ(panel_cache_size(), 1025u);  // a hit
    render_rounded_rect(dpy, win, gc, 1000, 0, 1003, 4, 0, kTopRgb, kBottomRgb, kBorderRgb, 0.0);
    EXPECT_EQ(panel_cache_size(), 1u);     // tile 1,026 empties the cache first
}

TEST_F(ComposeTest, AreaOffTheScreenFallsBackToOpaqueTile)
{
    // A window hanging over the right edge of the 1280-pixel screen: reading back its hidden
    // part fails with BadMatch, which must neither end the process nor reach other handlers.
    const int sw = DisplayWidth(dpy, screen);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), sw - 100, 100, 200, 100, 0, 0, kWindowBg);
    XSelectInput(dpy, w, ExposureMask);
    XMapWindow(dpy, w);
    XEvent ev;
    do XNextEvent(dpy, &ev);
    while (ev.type != Expose || ev.xexpose.window != w);

    ASSERT_TRUE(render_rounded_rect(dpy, w, gc, 40, 30, 140, 64, 8, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    EXPECT_EQ(x_errors, 0);

    const OpaqueTile o = rasterise_opaque_tile(panel_params(100, 34, 8, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    XImage* img = XGetImage(dpy, w, 0, 0, 100, 100, AllPlanes, ZPixmap);  // the visible part
    ASSERT_NE(img, nullptr);
    int diffs = 0;
    for (int y = 6; y < 6 + o.tile_height; ++y)
        for (int x = 16; x < 100; ++x)
            diffs += image_rgb(img, x, y) != o.pixels[size_t(y - 6) * size_t(o.tile_width) + size_t(x - 16)];
    XDestroyImage(img);
    EXPECT_EQ(diffs, 0);
    EXPECT_EQ(x_errors, 0);
    XDestroyWindow(dpy, w);
}

// Declines on a screen of the given depth before sending a single request.
static void expect_declines_at_once(const char* screen, int depth)
{
    REQUIRE_X_DISPLAY();
    XvfbServer server;
    REQUIRE_XVFB_SCREEN(server, screen);
    Display* dpy = XOpenDisplay(server.display_name.c_str());
    ASSERT_NE(dpy, nullptr);
    ASSERT_EQ(DefaultDepth(dpy, DefaultScreen(dpy)), depth);
    EXPECT_FALSE(raster_visual_supported(dpy));
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 60, 0, 0, 0);
    const unsigned long before = XNextRequest(dpy);
    EXPECT_FALSE(render_rounded_rect(dpy, w, DefaultGC(dpy, 0), 10, 10, 90, 50, 8, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    EXPECT_EQ(XNextRequest(dpy), before);  // not even XGetGeometry
    XCloseDisplay(dpy);
    xvfb_stop(server);
}

TEST(ComposeDepth16, DeclinesAtOnce) { expect_declines_at_once("640x480x16", 16); }

// TrueColor and deeper than 24 bits, but 10 bits per channel: the tiles' 0x00RRGGBB would be
// read as other colours.
TEST(ComposeDepth30, DeclinesAtOnce) { expect_declines_at_once("640x480x30", 30); }

TEST(ComposeVisual, The24BitScreenIsAccepted)
{
    REQUIRE_X_DISPLAY();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    ASSERT_EQ(DefaultDepth(dpy, DefaultScreen(dpy)), 24);
    EXPECT_TRUE(raster_visual_supported(dpy));
    XCloseDisplay(dpy);
}
