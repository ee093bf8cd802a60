// The six drawing operations on the private Xvfb: plain X drawing with the rounded look off,
// the rasterised paths with it on, the two memos, and the fallback on 16- and 30-bit screens.
#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "tests/render_x.h"
#include "tests/support/xfixture.h"
#include "toolkit/render/draw.h"
#include "toolkit/render/raster.h"

namespace {

constexpr uint32_t kWindowBg = 0x404040;
constexpr const char* kFont13 = "-misc-fixed-medium-r-normal--13-*";


Style make_style(Display* dpy, int screen, Rgb face, Rgb pressed, Rgb line, Rgb text)
{
    Style s;
    s.face_rgb = face;
    s.pressed_rgb = pressed;
    s.line_rgb = line;
    s.text_rgb = text;
    s.face_pixel = alloc_color(dpy, screen, face);
    s.pressed_pixel = alloc_color(dpy, screen, pressed);
    s.line_pixel = alloc_color(dpy, screen, line);
    s.text_pixel = alloc_color(dpy, screen, text);
    s.has_rgb = true;
    s.arc_radius = 6;
    s.line_width = 1;
    s.font = load_font(dpy, kFont13);
    s.name = "t";
    return s;
}

class DrawTest : public XFixture {
protected:
    GC gc = nullptr;
    Style style;

    void SetUp() override
    {
        unsetenv("FERNKIT_ROUNDED");
        style_metrics_reset();
        win_width = 420;
        win_height = 200;
        win_background = kWindowBg;
        XFixture::SetUp();
        if (!dpy) return;
        gc = XCreateGC(dpy, win, 0, nullptr);
        style = make_style(dpy, screen, {200, 210, 220}, {90, 90, 90}, {0, 0, 255}, {255, 255, 0});
    }
    void TearDown() override
    {
        if (dpy && gc) XFreeGC(dpy, gc);
        style_metrics_reset();
        XFixture::TearDown();
    }

    void rounded_on() { apply_rounded_preset(theme_find("nord")); }

    int gc_line_width()
    {
        XGCValues v;
        XGetGCValues(dpy, gc, GCLineWidth, &v);
        return v.line_width;
    }

    // Pixels of (ax, ay, w, h) that differ from those at (bx, by).
    int differing(int ax, int ay, int bx, int by, int w, int h)
    {
        XImage* a = grab(ax, ay, w, h);
        XImage* b = grab(bx, by, w, h);
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += image_rgb(a, x, y) != image_rgb(b, x, y);
        XDestroyImage(a);
        XDestroyImage(b);
        return n;
    }

    void clear() { XClearWindow(dpy, win); }
};

}  // namespace

TEST(DerivedColours, LighterDarkerShaded)
{
    style_metrics_reset();
    const struct { Rgb in, light, dark, shade; } cases[] = {
        {{0, 0, 0}, {18, 18, 18}, {0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {255, 255, 255}, {242, 242, 242}, {199, 199, 199}},
        {{100, 50, 10}, {111, 64, 27}, {95, 48, 10}, {78, 39, 8}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lighter(c.in), c.light);
        EXPECT_EQ(darker(c.in), c.dark);
        EXPECT_EQ(shaded(c.in), c.shade);
    }
}

TEST_F(DrawTest, PlainShapesWithRoundedOff)
{
    XSetForeground(dpy, gc, 0xff0000);
    EXPECT_FALSE(fill_panel(dpy, win, gc, style, {255, 255, 255}, true, 1.0, 10, 10, 60, 40, true));
    EXPECT_EQ(pixel(10, 10), 0xff0000u);
    EXPECT_EQ(pixel(59, 39), 0xff0000u);
    EXPECT_EQ(pixel(60, 40), kWindowBg);

    // Two rectangles and four quarter discs of radius 6, in the face colour.
    EXPECT_FALSE(fill_rounded(dpy, win, gc, style, 70, 10, 130, 50));
    const struct { int x, y; uint32_t want; const char* what; } fill_probes[] = {
        {70, 10, kWindowBg, "corner cut"},   {129, 49, kWindowBg, "far corner cut"},
        {73, 13, 0xc8d2dc, "inside the arc"}, {100, 10, 0xc8d2dc, "top edge"},
        {70, 30, 0xc8d2dc, "left edge"},      {130, 30, kWindowBg, "past the right edge"},
    };
    for (const auto& p : fill_probes) EXPECT_EQ(pixel(p.x, p.y), p.want) << p.what;

    // Four lines and four arcs in the line colour.
    draw_rounded_frame(dpy, win, gc, style, 70, 10, 130, 50);
    EXPECT_EQ(pixel(100, 10), 0x0000ffu);
    EXPECT_EQ(pixel(100, 50), 0x0000ffu);
    EXPECT_EQ(pixel(130, 30), 0x0000ffu);
    EXPECT_EQ(pixel(70, 10), kWindowBg);

    // 10x10 with arc radius 6: 12 is not less than 10, so a plain rectangle in the GC's colour.
    XSetForeground(dpy, gc, 0x123456);
    fill_rounded(dpy, win, gc, style, 150, 10, 160, 20);
    EXPECT_EQ(pixel(150, 10), 0x123456u);
    EXPECT_EQ(pixel(159, 19), 0x123456u);
    EXPECT_EQ(pixel(160, 20), kWindowBg);

    // Without arcs: one rectangle outline.
    style.arc_radius = 0;
    draw_rounded_frame(dpy, win, gc, style, 170, 10, 200, 30);
    EXPECT_EQ(pixel(170, 10), 0x0000ffu);
    EXPECT_EQ(pixel(200, 30), 0x0000ffu);
    EXPECT_EQ(pixel(185, 20), kWindowBg);
}

// The fill says whether its rasterised border stands for the frame; nothing is remembered
// between calls.
TEST_F(DrawTest, ARasterisedFillLeavesOutOnlyAThinFrame)
{
    rounded_on();
    auto fill = [&] { return fill_rounded(dpy, win, gc, style, 20, 20, 120, 50); };
    auto frame = [&](const Style& s, bool by_fill) { draw_rounded_frame(dpy, win, gc, s, 20, 20, 120, 50, by_fill); };

    ASSERT_TRUE(fill());
    EXPECT_EQ(requests_of(dpy, [&] { frame(style, true); }), 0u);  // the rasteriser's border stands
    EXPECT_GT(requests_of(dpy, [&] { frame(style, false); }), 0u);

    Style ring = style;
    ring.line_width = 2;
    EXPECT_GT(requests_of(dpy, [&] { frame(ring, true); }), 0u);
    EXPECT_EQ(gc_line_width(), 1);  // a focus ring leaves the GC as it found it

    // A plain fill draws no border of its own.
    style_metrics_reset();
    EXPECT_FALSE(fill());
}

TEST_F(DrawTest, RoundedOperationsHandTheRightBoxToTheRasteriser)
{
    rounded_on();
    const int fh = 13;
    const Rgb face = style.face_rgb;
    struct Case {
        const char* what;
        std::function<void(int)> draw;  // at x offset
        int radius;
        double strength;
        Rgb top;
    };
    const Case cases[] = {
        {"draw_button_face", [&](int x) { draw_button_face(dpy, win, gc, style, x + 30, 30, x + 130, 64); },
         control_radius(100, 34, fh), 1.0, face},
        {"draw_box", [&](int x) { draw_box(dpy, win, gc, style, x + 30, 30, x + 130, 64); },
         corner_radius(100, 34, fh), 1.0, face},
        {"fill_rounded", [&](int x) { fill_rounded(dpy, win, gc, style, x + 30, 30, x + 130, 64); },
         corner_radius(100, 34, fh), 0.5, face},
        {"fill_panel", [&](int x) {
             fill_panel(dpy, win, gc, style, {30, 60, 90}, true, 1.0, x + 30, 30, x + 130, 64, true);
         },
         corner_radius(100, 34, fh), 1.0, {30, 60, 90}},
        {"fill_panel, white as face", [&](int x) {
             fill_panel(dpy, win, gc, style, {255, 255, 255}, true, 1.0, x + 30, 30, x + 130, 64, true);
         },
         corner_radius(100, 34, fh), 1.0, face},
    };
    for (const Case& c : cases) {
        clear();
        c.draw(0);
        render_rounded_rect(dpy, win, gc, 230, 30, 330, 64, c.radius, lighter(c.top), darker(c.top),
                            style.line_rgb, c.strength);
        EXPECT_EQ(differing(0, 0, 200, 0, 180, 120), 0) << c.what;
    }
    EXPECT_TRUE(fill_panel(dpy, win, gc, style, {30, 60, 90}, true, 1.0, 30, 30, 130, 64, true));
}

TEST_F(DrawTest, PanelWithoutStyleColoursKeepsWhiteAndShadesItsBorder)
{
    rounded_on();
    Style plain = style;
    plain.has_rgb = false;
    EXPECT_TRUE(fill_panel(dpy, win, gc, plain, {255, 255, 255}, true, 1.0, 30, 30, 230, 130, true));
    // Top edge: half way from lighter(white) = 255 to shaded(white) = 199.
    EXPECT_EQ(pixel(130, 30), 0xe3e3e3u);
    EXPECT_EQ(pixel(130, 31), 0xffffffu);
    EXPECT_EQ(pixel(130, 128), 0xf2f2f2u);  // darker(white) at the last row above the edge

    // Not rounded, or rounded declined: the GC's colour fills the rectangle.
    XSetForeground(dpy, gc, 0xff00ff);
    EXPECT_FALSE(fill_panel(dpy, win, gc, plain, {255, 255, 255}, false, 1.0, 250, 30, 300, 60, true));
    EXPECT_EQ(pixel(250, 30), 0xff00ffu);
}

TEST_F(DrawTest, ButtonLabelCentredInsetAndShortened)
{
    ASSERT_NE(style.font, nullptr);
    const int cw = XTextWidth(style.font, "x", 1);
    const int baseline = 30 + (34 + style.font->ascent - style.font->descent) / 2;
    XSetFont(dpy, gc, style.font->fid);
    auto reference = [&](int x, const char* s) {
        XSetForeground(dpy, gc, style.text_pixel);
        XDrawString(dpy, win, gc, x, baseline, s, int(strlen(s)));
    };

    // Fits: centred.
    draw_button_label(dpy, win, gc, style, 10, 30, 110, 64, "Refresh");
    reference(210 + (100 - 7 * cw) / 2, "Refresh");
    EXPECT_EQ(differing(0, 20, 200, 20, 130, 60), 0);

    // Rounded: inset 14, so 100 pixels show at most 72 of caption.
    clear();
    rounded_on();
    draw_button_label(dpy, win, gc, style, 10, 30, 110, 64, "Show example data");
    const std::string want = fit_text(style, "Show example data", 72);
    EXPECT_LE(text_width(style.font, want), 72);
    EXPECT_EQ(want.substr(want.size() - 3), "...");
    reference(210 + std::max(14, (100 - text_width(style.font, want)) / 2), want.c_str());
    EXPECT_EQ(differing(0, 20, 200, 20, 130, 60), 0);

    // Nothing without a font, or when nothing fits.
    clear();
    Style nofont = style;
    nofont.font = nullptr;
    EXPECT_EQ(requests_of(dpy, [&] { draw_button_label(dpy, win, gc, nofont, 10, 30, 110, 64, "Refresh"); }), 0u);
    EXPECT_EQ(requests_of(dpy, [&] { draw_button_label(dpy, win, gc, style, 10, 30, 38, 64, "Refresh"); }), 0u);
    EXPECT_EQ(requests_of(dpy, [&] { draw_button_label(dpy, win, gc, style, 10, 30, 110, 64, ""); }), 0u);
}

// Every operation drawn with the rounded look on is what it draws with the look off, on a
// screen whose visual the rasteriser declines.
static void expect_plain_fallback(const char* screen)
{
    REQUIRE_X_DISPLAY();
    XvfbServer server;
    REQUIRE_XVFB_SCREEN(server, screen);
    Display* dpy = XOpenDisplay(server.display_name.c_str());
    ASSERT_NE(dpy, nullptr);
    const int scr = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, 400, 100, 0, 0, 0);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    const Style s = make_style(dpy, scr, {200, 210, 220}, {90, 90, 90}, {0, 0, 255}, {255, 255, 0});
    ASSERT_NE(s.font, nullptr);

    auto draw_all = [&](int x) {
        XSetForeground(dpy, gc, alloc_color(dpy, scr, 255, 0, 0));
        fill_panel(dpy, w, gc, s, {30, 60, 90}, true, 1.0, x + 5, 5, x + 60, 40, true);
        draw_box(dpy, w, gc, s, x + 70, 5, x + 120, 40);
        fill_rounded(dpy, w, gc, s, x + 130, 5, x + 180, 40);
        draw_rounded_frame(dpy, w, gc, s, x + 5, 50, x + 60, 90);
        draw_button_face(dpy, w, gc, s, x + 70, 50, x + 120, 90);
        draw_button_label(dpy, w, gc, s, x + 70, 50, x + 120, 90, "OK");
    };
    style_metrics_reset();
    draw_all(0);                                  // the rounded look off
    apply_rounded_preset(theme_find("dracula"));
    ASSERT_TRUE(rounded_style_active());
    draw_all(200);                                // on, but declined on this screen
    style_metrics_reset();

    XImage* img = XGetImage(dpy, w, 0, 0, 400, 100, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    int diffs = 0, drawn = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            diffs += XGetPixel(img, x, y) != XGetPixel(img, x + 200, y);
            drawn += XGetPixel(img, x, y) != 0;
        }
    EXPECT_EQ(diffs, 0);
    EXPECT_GT(drawn, 5000);
    EXPECT_EQ(XGetPixel(img, 10, 10), alloc_color(dpy, scr, 255, 0, 0));  // the panel: GC colour
    XDestroyImage(img);
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    xvfb_stop(server);
}

TEST(DrawDepth16, EveryOperationFallsBackToPlainDrawing) { expect_plain_fallback("640x480x16"); }

// 10 bits per channel: TrueColor and deep enough, but not the 8-8-8 layout of the tiles.
TEST(DrawDepth30, EveryOperationFallsBackToPlainDrawing) { expect_plain_fallback("640x480x30"); }
