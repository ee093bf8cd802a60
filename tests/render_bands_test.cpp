// render_rounded_rect on the private Xvfb against the plain composite of the whole tile (read
// the clipped tile back, blend every pixel, put it all back), pixel for pixel over a background
// where every pixel differs: large panels whose interior is painted and whose ring is read back
// in bands, medium and small boxes, boxes partly off the window on every side, a box larger
// than the window. Also: the GC is left as it was, a tiled GC still gives the same pixels, a
// band that cannot be read back falls back to the opaque tile, and the frame's one size query.
#include <gtest/gtest.h>

#include "tests/render_x.h"
#include "tests/support/xclient.h"
#include "tests/support/xfixture.h"
#include "toolkit/render/raster.h"

namespace {

constexpr Rgb kTopRgb{250, 120, 60}, kBottomRgb{190, 95, 47}, kBorderRgb{10, 20, 30};

struct Box {
    int x1, y1, x2, y2, radius;
    double strength;
    const char* what;
};

std::vector<uint32_t> grab_all(Display* dpy, Drawable d, int w, int h)
{
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0xdeadbeefu);
    XImage* img = XGetImage(dpy, d, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[size_t(y) * size_t(w) + size_t(x)] = image_rgb(img, x, y);
    XDestroyImage(img);
    return out;
}

class BandsTest : public XFixture {
protected:
    GC gc = nullptr;
    std::vector<uint32_t> pattern;

    void SetUp() override
    {
        win_width = 400;
        win_height = 300;
        style_metrics_reset();
        XFixture::SetUp();
        if (!dpy) return;
        gc = DefaultGC(dpy, screen);
        pattern.resize(size_t(win_width) * size_t(win_height));
        for (size_t k = 0; k < pattern.size(); ++k) pattern[k] = uint32_t(k * 2654435761u) & 0xffffffu;
    }

    void paint_pattern(Drawable d, int w, int h)
    {
        XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)),
                                   ZPixmap, 0, reinterpret_cast<char*>(pattern.data()), unsigned(w),
                                   unsigned(h), 32, int(win_width) * 4);
        ASSERT_NE(img, nullptr);
        img->byte_order = LSBFirst;
        XPutImage(dpy, d, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
        img->data = nullptr;
        XDestroyImage(img);
    }

    // The whole tile composited the plain way: clipped to the drawable, read back at once,
    // every pixel blended, all of it put back.
    void plain_composite(Drawable d, int dw, int dh, const Box& b)
    {
        const PanelTile t = rasterise_tile(
            panel_params(b.x2 - b.x1, b.y2 - b.y1, b.radius, kTopRgb, kBottomRgb, kBorderRgb, b.strength));
        const int ox = b.x1 - t.margin, oy = b.y1 - t.margin;
        const int left = std::max(ox, 0), top = std::max(oy, 0);
        const int right = std::min(dw, ox + t.tile_width), bottom = std::min(dh, oy + t.tile_height);
        if (right <= left || bottom <= top) return;
        XImage* img = XGetImage(dpy, d, left, top, unsigned(right - left), unsigned(bottom - top),
                                AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(img->bits_per_pixel, 32);
        composite_tile(t, left - ox, top - oy, right - left, bottom - top,
                       reinterpret_cast<uint32_t*>(img->data), size_t(img->bytes_per_line) / 4);
        XPutImage(dpy, d, gc, img, 0, 0, left, top, unsigned(right - left), unsigned(bottom - top));
        XDestroyImage(img);
    }

    bool render(Drawable d, GC g, const Box& b)
    {
        return render_rounded_rect(dpy, d, g, b.x1, b.y1, b.x2, b.y2, b.radius, kTopRgb, kBottomRgb,
                                   kBorderRgb, b.strength);
    }

    // Pixels where the box drawn through `g` differs from the plain composite.
    int diffs_from_plain(const Box& b, GC g)
    {
        paint_pattern(win, win_width, win_height);
        EXPECT_TRUE(render(win, g, b));
        const std::vector<uint32_t> got = grab_all(dpy, win, win_width, win_height);
        paint_pattern(win, win_width, win_height);
        plain_composite(win, win_width, win_height, b);
        const std::vector<uint32_t> want = grab_all(dpy, win, win_width, win_height);
        int diffs = 0;
        for (size_t k = 0; k < got.size(); ++k)
            if (got[k] != want[k] && diffs++ < 3)
                ADD_FAILURE() << b.what << ": pixel " << k % size_t(win_width) << ","
                              << k / size_t(win_width) << " " << std::hex << got[k] << " want " << want[k];
        return diffs;
    }
};

}  // namespace

TEST_F(BandsTest, SamePixelsAsThePlainComposite)
{
    const Box boxes[] = {
        {40, 30, 360, 250, 12, 1.0, "large: interior painted, ring read back in bands"},
        {-100, -60, 250, 150, 12, 1.0, "large, off the left and the top"},
        {200, 150, 520, 420, 12, 1.0, "large, off the right and the bottom through its interior"},
        {-20, -20, 420, 320, 12, 1.0, "larger than the window"},
        {30, 200, 330, 290, 16, 0.5, "large, half strength"},
        {60, 60, 220, 100, 8, 1.0, "medium"},
        {150, 120, 250, 154, 8, 1.0, "button"},
        {380, 280, 480, 314, 8, 1.0, "button, mostly off the bottom right corner"},
        {-60, 100, 20, 134, 8, 1.0, "button, mostly off the left"},
        {100, 100, 300, 200, 0, 0.0, "square corners, no shadow"},
        {10, 10, 13, 13, 8, 1.0, "3 x 3"},
    };
    for (const Box& b : boxes) {
        panel_cache_clear();
        EXPECT_EQ(diffs_from_plain(b, gc), 0) << b.what;
        // The second draw comes from the cache.
        EXPECT_EQ(diffs_from_plain(b, gc), 0) << b.what << ", cached";
    }
    EXPECT_EQ(x_errors, 0);
}

TEST_F(BandsTest, InteriorIsNeitherReadBackNorSent)
{
    const Box large{40, 30, 360, 250, 12, 1.0, "large"};
    const PanelRing ring = rasterise_ring(panel_params(320, 220, 12, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    const long ink = ring.ink.area(), interior = ring.interior.area();
    ASSERT_GT(interior * 2, ink);
    const uint64_t px0 = panel_pixels_read(), n0 = panel_read_backs();
    const unsigned long sent = requests_of(dpy, [&] { render(win, gc, large); });
    EXPECT_EQ(long(panel_pixels_read() - px0), ink - interior);  // the ring alone
    EXPECT_EQ(panel_read_backs() - n0, 4u);                  // above, below, left, right
    EXPECT_GT(sent, 1u + 4u + 4u);                           // and fills for the interior

    // A window inside the interior: nothing to read back at all.
    const uint64_t n1 = panel_read_backs();
    EXPECT_TRUE(render(win, gc, Box{-20, -20, 420, 320, 12, 1.0, "larger"}));
    EXPECT_EQ(panel_read_backs() - n1, 0u);

    // A button reads back its inked rectangle once, less than its tile.
    const uint64_t px2 = panel_pixels_read(), n2 = panel_read_backs();
    EXPECT_TRUE(render(win, gc, Box{150, 120, 250, 154, 8, 1.0, "button"}));
    EXPECT_EQ(panel_read_backs() - n2, 1u);
    EXPECT_LT(panel_pixels_read() - px2, uint64_t(148 * 82));
}

TEST_F(BandsTest, GcKeepsItsForegroundAndATiledGcChangesNothing)
{
    XSetForeground(dpy, gc, 0x123456);
    ASSERT_TRUE(render(win, gc, Box{40, 30, 360, 250, 12, 1.0, "large"}));
    XGCValues v;
    ASSERT_TRUE(XGetGCValues(dpy, gc, GCForeground, &v));
    EXPECT_EQ(v.foreground, 0x123456u);
    XFillRectangle(dpy, win, gc, 0, 0, 4, 4);  // the server's copy of the GC, too
    EXPECT_EQ(pixel(1, 1), 0x123456u);

    // A GC that fills with a tile: painting the interior with it would show the tile.
    Pixmap tile = XCreatePixmap(dpy, win, 2, 2, unsigned(DefaultDepth(dpy, screen)));
    XSetForeground(dpy, gc, 0x00ff00);
    XFillRectangle(dpy, tile, gc, 0, 0, 2, 2);
    XGCValues tv;
    tv.fill_style = FillTiled;
    tv.tile = tile;
    GC tiled = XCreateGC(dpy, win, GCFillStyle | GCTile, &tv);
    for (const Box& b : {Box{40, 30, 360, 250, 12, 1.0, "large, tiled GC"},
                         Box{60, 60, 220, 100, 8, 1.0, "medium, tiled GC"}})
        EXPECT_EQ(diffs_from_plain(b, tiled), 0) << b.what;
    XFreeGC(dpy, tiled);
    XFreePixmap(dpy, tile);
}

TEST_F(BandsTest, BandThatCannotBeReadFallsBackToTheOpaqueTile)
{
    // Hanging over the bottom of the screen: the band above the interior reads back and is
    // drawn, the band below fails (BadMatch), and the opaque tile then covers all of it.
    const int sh = DisplayHeight(dpy, screen);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 100, sh - 150, 400, 300, 0, 0, 0x336699);
    map_and_wait_expose(dpy, w);
    const Box b{40, 30, 360, 250, 12, 1.0, "large, off the screen"};
    const uint64_t n0 = panel_read_backs();
    ASSERT_TRUE(render(w, gc, b));
    EXPECT_GE(panel_read_backs() - n0, 2u);
    EXPECT_EQ(x_errors, 0);

    const OpaqueTile o = rasterise_opaque_tile(panel_params(320, 220, 12, kTopRgb, kBottomRgb, kBorderRgb, 1.0));
    const int margin = (o.tile_width - 320) / 2;
    XImage* img = XGetImage(dpy, w, 0, 0, 400, 150, AllPlanes, ZPixmap);  // the part on the screen
    ASSERT_NE(img, nullptr);
    int diffs = 0;
    for (int y = 30 - margin; y < 150; ++y)
        for (int x = 40 - margin; x < 40 - margin + o.tile_width; ++x)
            diffs += image_rgb(img, x, y) !=
                     o.pixels[size_t(y - 30 + margin) * size_t(o.tile_width) + size_t(x - 40 + margin)];
    XDestroyImage(img);
    EXPECT_EQ(diffs, 0);
    XDestroyWindow(dpy, w);
}

TEST_F(BandsTest, FrameAsksForTheSizeOnce)
{
    const Box outside{500, 10, 600, 44, 8, 1.0, "wholly outside"};
    EXPECT_EQ(requests_of(dpy, [&] { render(win, gc, outside); }), 1u);  // XGetGeometry
    raster_frame_begin(dpy, win);
    EXPECT_EQ(requests_of(dpy, [&] { render(win, gc, outside); }), 1u);
    EXPECT_EQ(requests_of(dpy, [&] { render(win, gc, outside); }), 0u);
    EXPECT_EQ(diffs_from_plain(Box{150, 120, 250, 154, 8, 1.0, "button in a frame"}, gc), 0);

    // Another drawable in the frame asks for its own size: a pixmap smaller than the window,
    // a box partly off it.
    const int pw = 120, ph = 80;
    Pixmap pm = XCreatePixmap(dpy, win, pw, ph, unsigned(DefaultDepth(dpy, screen)));
    Pixmap ref = XCreatePixmap(dpy, win, pw, ph, unsigned(DefaultDepth(dpy, screen)));
    paint_pattern(pm, pw, ph);
    paint_pattern(ref, pw, ph);
    const Box b{60, 40, 200, 120, 8, 1.0, "partly off the pixmap"};
    EXPECT_TRUE(render(pm, gc, b));
    raster_frame_end();
    plain_composite(ref, pw, ph, b);
    EXPECT_EQ(grab_all(dpy, pm, pw, ph), grab_all(dpy, ref, pw, ph));
    EXPECT_EQ(x_errors, 0);
    XFreePixmap(dpy, pm);
    XFreePixmap(dpy, ref);

    EXPECT_EQ(requests_of(dpy, [&] { render(win, gc, outside); }), 1u);  // each box asks again
}

TEST_F(BandsTest, FailedSizeQueryDeclinesTheWholeFrame)
{
    Window gone = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 50, 50, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    raster_frame_begin(dpy, gone);
    EXPECT_FALSE(render(gone, gc, Box{10, 10, 40, 40, 8, 1.0, "first"}));
    EXPECT_FALSE(render(gone, gc, Box{5, 5, 30, 30, 8, 1.0, "second"}));
    raster_frame_end();
    EXPECT_EQ(x_errors, 1);  // one BadDrawable: the query was made once
    x_errors = 0;
}
