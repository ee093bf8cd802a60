// graph_draw on a private Xvfb, plain or rounded in any theme, after random series, view fields
// and a few input steps: any X protocol error counts as a crash. The graph takes one of a few
// fixed sizes, so its panels come from the tile cache after the first inputs, and each input
// draws once: the logic between draws is fuzz_graph_logic's.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_graph_input.h"
#include "tests/fuzz/fuzz_xserver.h"
#include "toolkit/render/style.h"
#include "toolkit/render/theme.h"

namespace {

Display* g_display = nullptr;
Window g_window = 0;
WindowContext g_context;
int g_x_errors = 0;

int count_x_error(Display*, XErrorEvent*)
{
    ++g_x_errors;
    return 0;
}

struct Box {
    int x, y, w, h;
};
// The window's own graph, a small one, a sliver, an empty one and one reaching past the window.
const Box kBoxes[] = {{20, 110, 960, 300}, {10, 10, 240, 120}, {5, 5, 30, 2}, {0, 0, 0, 0}, {300, 200, 400, 150}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string name = fuzz_start_private_server("1024x400x24");
    if (name.empty() || !(g_display = XOpenDisplay(name.c_str()))) {
        std::fprintf(stderr, "fuzz_graph_draw: no Xvfb\n");
        std::exit(1);
    }
    XSetErrorHandler(count_x_error);
    const int screen = DefaultScreen(g_display);
    g_window = XCreateSimpleWindow(g_display, RootWindow(g_display, screen), 0, 0, 1024, 400, 0,
                                   BlackPixel(g_display, screen), WhitePixel(g_display, screen));
    XSelectInput(g_display, g_window, ExposureMask);
    XMapWindow(g_display, g_window);
    XEvent ev;
    do XNextEvent(g_display, &ev);
    while (ev.type != Expose);
    XSelectInput(g_display, g_window, NoEventMask);
    g_context.display = g_display;
    g_context.window = g_window;
    g_context.screen = screen;
    g_context.gc = DefaultGC(g_display, screen);
    add_style(g_context, "default", Rgb{225, 225, 225}, Rgb{120, 120, 120}, Rgb{60, 60, 60},
              Rgb{20, 20, 20}, 6, 1, "-misc-fixed-medium-r-normal--13-*");
    // Every cache is made to exist first, so this runs before any of them is destroyed:
    // closing the connection hands the cached fonts back while the caches still hold them.
    (void)alloc_color(g_display, screen, Rgb{1, 2, 3});
    (void)text_width(g_context.styles.empty() ? nullptr : g_context.styles[0].font, "0");
    std::atexit([] {
        g_context.styles.clear();
        XCloseDisplay(g_display);
        g_display = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    style_metrics_reset();
    set_current_theme(nullptr);
    if (in.ConsumeBool()) apply_rounded_preset(&kThemes[in.ConsumeIntegralInRange(0, kThemeCount - 1)]);

    const Box b = kBoxes[in.ConsumeIntegralInRange<size_t>(0, std::size(kBoxes) - 1)];
    Graph g;
    graph_create(g, g_display, DefaultScreen(g_display), g_window, g_context.gc, &g_context, b.x, b.y, b.w, b.h);
    FuzzViewNotice notice;
    fuzz_graph_data(in, g, 300, notice);
    for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) fuzz_graph_step(in, g, notice);
    graph_draw(g);
    XSync(g_display, False);
    FUZZ_CHECK(g_x_errors == 0, "graph_draw raised %d X errors", g_x_errors);
    style_metrics_reset();
    set_current_theme(nullptr);
    return 0;
}
