// The rounded-box hot paths on a private Xvfb, at the size of the graph panel (920 x 190 with
// its shadow, a 968 x 238 tile):
//   rasterise  one tile from scratch                     (target: at most 3 ms)
//   composite  a cached tile: read back, blend, put back (target: at most 1.25 x the floor)
//   floor      a bare XGetImage + XPutImage of the same rectangle, measured in the same run
// Runs alternate between the variants and medians are compared, so a noisy neighbour shifts
// both alike. Prints figures; never fails.
#include <cstdio>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "bench/bench_timing.h"
#include "tests/support/xserver.h"
#include "toolkit/render/raster.h"

int main()
{
    XvfbServer server;
    std::string error;
    if (!xvfb_start(server, error, "1280x1024x24")) {
        std::fprintf(stderr, "render_raster_bench: no Xvfb: %s\n", error.c_str());
        return 1;
    }
    Display* dpy = XOpenDisplay(server.display_name.c_str());
    if (!dpy) {
        std::fprintf(stderr, "render_raster_bench: cannot open %s\n", server.display_name.c_str());
        xvfb_stop(server);
        return 1;
    }
    const int scr = DefaultScreen(dpy);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, 1000, 680, 0, 0, 0x0d1117);
    XSelectInput(dpy, win, ExposureMask);
    XMapWindow(dpy, win);
    XEvent ev;
    do XNextEvent(dpy, &ev);
    while (ev.type != Expose);
    GC gc = DefaultGC(dpy, scr);

    apply_rounded_preset(theme_find("github-dark"));
    const Rgb top{24, 29, 36}, bottom{21, 26, 33}, border{48, 54, 61};
    const int x1 = 30, y1 = 230, x2 = 950, y2 = 420;  // the graph panel, tile inside the window
    const int radius = corner_radius(x2 - x1, y2 - y1, 13);
    const PanelParams params = panel_params(x2 - x1, y2 - y1, radius, top, bottom, border, 1.0);

    // Rasterise: each run makes a fresh tile, as a cache miss does.
    std::vector<double> raster_ms, fill_ms;
    size_t sink = 0;
    for (int i = 0; i < 41; ++i) {
        double t0 = steady_now<std::milli>();
        PanelTile tile = rasterise_tile(params);
        raster_ms.push_back(steady_now<std::milli>() - t0);
        sink += tile.pixels[size_t(i) % tile.pixels.size()];
        // Floor: just allocating and filling a buffer of the tile's size.
        t0 = steady_now<std::milli>();
        std::vector<uint32_t> plain(tile.pixels.size(), 0xff000000u | uint32_t(i));
        fill_ms.push_back(steady_now<std::milli>() - t0);
        sink += plain[size_t(i)];
    }

    // Composite: the tile is cached after the first draw.
    render_rounded_rect(dpy, win, gc, x1, y1, x2, y2, radius, top, bottom, border, 1.0);
    XSync(dpy, False);
    const int margin = panel_margin(params);
    const int cx = x1 - margin, cy = y1 - margin;
    const unsigned cw = unsigned(x2 - x1 + 2 * margin), ch = unsigned(y2 - y1 + 2 * margin);
    std::vector<double> comp_ms, bare_ms;
    for (int i = 0; i < 201; ++i) {
        double t0 = steady_now<std::milli>();
        render_rounded_rect(dpy, win, gc, x1, y1, x2, y2, radius, top, bottom, border, 1.0);
        XSync(dpy, False);
        comp_ms.push_back(steady_now<std::milli>() - t0);

        t0 = steady_now<std::milli>();
        XImage* img = XGetImage(dpy, win, cx, cy, cw, ch, AllPlanes, ZPixmap);
        XPutImage(dpy, win, gc, img, 0, 0, cx, cy, cw, ch);
        XDestroyImage(img);
        XSync(dpy, False);
        bare_ms.push_back(steady_now<std::milli>() - t0);
    }

    const double raster = median(raster_ms), fill = median(fill_ms);
    const double comp = median(comp_ms), bare = median(bare_ms);
    std::printf("tile %ux%u (box %dx%d, radius %d, margin %d)\n", cw, ch, x2 - x1, y2 - y1, radius,
                margin);
    std::printf("rasterise tile: %.3f ms median (target <= 3 ms); %.1f x a plain fill of the "
                "same buffer (%.3f ms)\n", raster, raster / fill, fill);
    std::printf("composite cached tile: %.3f ms median; bare XGetImage+XPutImage %.3f ms; "
                "ratio %.3f (target <= 1.25)\n", comp, bare, comp / bare);
    if (sink == 42) std::printf("\n");
    XCloseDisplay(dpy);
    xvfb_stop(server);
    return 0;
}
