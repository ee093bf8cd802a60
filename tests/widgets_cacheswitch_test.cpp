// Entries drawn with the caches on and with FERNKIT_NO_CACHE=1 must give the same pixels:
// long scrolled texts, carets, selections and masked text, with the fixed font and a
// proportional one. Each run is a fresh process (tests/cache_switch_util.h).
#include <string>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "tests/cache_switch_util.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"
#include "toolkit/widgets/entry.h"

namespace {

constexpr int kWidth = 200, kHeight = 240;

// The window's pixels after drawing a column of entries, each caret and scroll offset, and the
// width cache's size, as one string.
std::string entry_pixels()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return "no display";
    const char* proportional = proportional_font_name(dpy);
    if (!proportional) return "no proportional font";
    const int scr = DefaultScreen(dpy);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, kWidth, kHeight, 0, 0,
                                     WhitePixel(dpy, scr));
    map_and_wait_expose(dpy, win);
    WindowContext ctx;
    ctx.display = dpy;
    ctx.window = win;
    ctx.screen = scr;
    ctx.gc = DefaultGC(dpy, scr);
    const Rgb face{225, 225, 225}, pressed{120, 120, 120}, line{60, 60, 60}, text_rgb{20, 20, 20};
    add_style(ctx, "fixed", face, pressed, line, text_rgb, 6, 1, "-misc-fixed-medium-r-normal--13-*");
    add_style(ctx, "prop", face, pressed, line, text_rgb, 6, 1, proportional);

    std::string text;
    while (text.size() < 2000) text += "Wil1 mM.,;";
    const struct {
        const char* style;
        bool masked;
        KeySym key;       // after the text is set: End (stay), Home, or a press into the middle
        int anchor;       // a selection from here to the caret; -1 for none
    } cases[] = {
        {"fixed", false, XK_End, -1}, {"prop", false, XK_End, -1}, {"prop", false, XK_End, 1990},
        {"prop", false, XK_Home, -1}, {"prop", true, XK_Home, -1}, {"prop", false, NoSymbol, 2},
    };
    std::string out;
    int y = 2;
    for (const auto& c : cases) {
        TextEntry e;
        entry_create(e, dpy, scr, win, ctx.gc, &ctx, 5, y, 180, 34);
        e.base.style_name = c.style;
        e.masked = c.masked;
        e.base.focused = true;
        entry_set_text(e, text);
        if (c.key != NoSymbol) entry_key(e, c.key, "");
        else entry_press(e, 5 + 90, y + 10, 1);
        if (c.anchor >= 0) e.anchor = c.anchor;
        entry_draw(e);
        out += std::to_string(e.caret) + "/" + std::to_string(e.scroll_x) + " ";
        y += 38;
    }
    XImage* img = XGetImage(dpy, win, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!img) return "no image";
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            const unsigned long p = XGetPixel(img, i, j);
            out.append(reinterpret_cast<const char*>(&p), 4);
        }
    XDestroyImage(img);
    out += " cache=" + std::to_string(text_width_cache_size());
    XCloseDisplay(dpy);
    return out;
}

}  // namespace

TEST(EntryCacheSwitch, SamePixelsWithAndWithoutTheCaches)
{
    REQUIRE_X_DISPLAY();
    const std::string cached = in_fresh_process(nullptr, entry_pixels);
    const std::string uncached = in_fresh_process("1", entry_pixels);
    ASSERT_GT(cached.size(), size_t(kWidth * kHeight * 4)) << cached;
    EXPECT_TRUE(cached == uncached) << "the drawings differ: " << cached.substr(0, 60) << " vs "
                                    << uncached.substr(0, 60);
    EXPECT_EQ(cached.substr(cached.size() - 8), " cache=0") << "entry prefixes in the width cache";
}
