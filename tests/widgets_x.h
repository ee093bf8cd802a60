// A window on the private Xvfb for widget drawing tests, with the program's "default" style,
// on the connection the whole test program keeps.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/xclient.h"
#include "tests/support/xfixture.h"
#include "toolkit/render/style.h"

constexpr const char* kWidgetFont = "-misc-fixed-medium-r-normal--13-*";

// The plain look for a test's lifetime, and again after it: style metrics back to the default.
struct RoundedOff {
    RoundedOff() { style_metrics_reset(); }
    ~RoundedOff() { style_metrics_reset(); }
};

// Bounding box of the pixels a scan matched; empty when count is 0.
struct InkBox {
    int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    int count = 0;
    void add(int x, int y)
    {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
        ++count;
    }
};

class WidgetWindow : public XFixture {
protected:
    GC gc = nullptr;
    WindowContext ctx;
    static inline XFontStruct* kept_font = nullptr;

    WidgetWindow()
    {
        win_width = 400;
        win_height = 240;
        keep_display = true;
    }

    void SetUp() override
    {
        XFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        gc = DefaultGC(dpy, screen);
        XGCValues v;
        v.line_width = 1;
        v.line_style = LineSolid;
        XChangeGC(dpy, gc, GCLineWidth | GCLineStyle, &v);
        ctx.display = dpy;
        ctx.window = win;
        ctx.screen = screen;
        ctx.gc = gc;
        add_style(ctx, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6,
                  1, kWidgetFont);
        ASSERT_EQ(ctx.styles.size(), 1u) << "no core font";
        // The font cache's map is destroyed before the leak check runs at exit; a plain
        // global keeps the font it holds reachable.
        kept_font = ctx.styles[0].font;
    }

    XFontStruct* font() const { return ctx.styles.at(0).font; }

    // Pixels of the rectangle equal to rgb (match true) or different from it (match false).
    InkBox scan(int x, int y, int w, int h, uint32_t rgb, bool match = true)
    {
        InkBox box;
        XImage* img = grab(x, y, w, h);
        if (!img) return box;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if ((image_rgb(img, i, j) == rgb) == match) box.add(x + i, y + j);
        XDestroyImage(img);
        return box;
    }
};
