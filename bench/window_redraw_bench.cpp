// redraw_all of the 960x680 main window on a private Xvfb, against two floors of the same size
// measured in the same run: one full-window XPutImage + XSync, and one full-window XGetImage +
// XPutImage + XSync. Plain drawing (no theme) is set against the first, the rounded look (a
// theme: shadowed tiles read back, blended and written back) against the second.
// Each redraw is followed by XSync, so the server's work is counted too.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/app.h"
#include "app/monitor.h"
#include "app/options.h"
#include "app/window.h"
#include "bench/bench_timing.h"
#include "tests/support/text.h"
#include "tests/support/xserver.h"
#include "toolkit/render/theme.h"

namespace {

constexpr int kWidth = 960, kHeight = 680;

struct Pair {
    double subject_us, floor_us;
};

// Batches of the subject and of its floor taken in turn, so that a shift in the machine's load
// moves both; the medians in microseconds per call.
template <class S, class F>
Pair interleaved_us(int rounds, int per_batch, S&& subject, F&& floor)
{
    std::vector<double> s, f;
    for (int r = 0; r < rounds; ++r) {
        double start = steady_now<std::micro>();
        for (int i = 0; i < per_batch; ++i) subject();
        s.push_back((steady_now<std::micro>() - start) / per_batch);
        start = steady_now<std::micro>();
        for (int i = 0; i < per_batch; ++i) floor();
        f.push_back((steady_now<std::micro>() - start) / per_batch);
    }
    return Pair{median(s), median(f)};
}

// The window as the program shows it after "Show example data", with or without a theme.
void open_main_window(Display* dpy, const char* theme_name)
{
    const Theme* theme = theme_find(theme_name);
    common_options().theme = theme;
    set_current_theme(theme);
    style_metrics_reset();
    apply_rounded_preset(theme);
    if (main_window) XDestroyWindow(dpy, main_window);
    main_display = dpy;
    main_screen = DefaultScreen(dpy);
    unsigned long bg = WhitePixel(dpy, main_screen);
    if (theme) {
        const Rgb c = theme->color(kBackground);
        bg = alloc_color(dpy, main_screen, c);
    }
    main_window = XCreateSimpleWindow(dpy, RootWindow(dpy, main_screen), 0, 0, kWidth, kHeight, 0, 0, bg);
    XSelectInput(dpy, main_window, ExposureMask);
    XMapWindow(dpy, main_window);
    XEvent ev;
    XWindowEvent(dpy, main_window, ExposureMask, &ev);
    build_main_window();

    // The example's console tables are not part of the measurement.
    discard_stdout(show_example_data);
    XSync(dpy, False);
}

}  // namespace

int main()
{
    unsetenv("FERNKIT_ROUNDED");
    unsetenv("FERNKIT_NO_CACHE");
    std::string error;
    if (!test_display(&error)) {
        std::fprintf(stderr, "no private X server: %s\n", error.c_str());
        return 1;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const int rounds = 41, batch = 10;

    open_main_window(dpy, nullptr);
    XImage* frame = XGetImage(dpy, main_window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    const auto put_floor = [&] {
        XPutImage(dpy, main_window, main_gc, frame, 0, 0, 0, 0, kWidth, kHeight);
        XSync(dpy, False);
    };
    const auto get_put_floor = [&] {
        XImage* img = XGetImage(dpy, main_window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        XPutImage(dpy, main_window, main_gc, img, 0, 0, 0, 0, kWidth, kHeight);
        XDestroyImage(img);
        XSync(dpy, False);
    };
    const auto redraw = [&] {
        redraw_all();
        XSync(dpy, False);
    };

    for (int i = 0; i < 20; ++i) redraw();  // caches warm
    const Pair plain = interleaved_us(rounds, batch, redraw, put_floor);

    open_main_window(dpy, "nord");
    for (int i = 0; i < 20; ++i) redraw();
    const Pair rounded = interleaved_us(rounds, batch, redraw, get_put_floor);
    XDestroyImage(frame);

    std::printf("floor put           %9.1f us  (full-window XPutImage + XSync)\n", plain.floor_us);
    std::printf("floor get+put       %9.1f us  (full-window XGetImage + XPutImage + XSync)\n", rounded.floor_us);
    std::printf("redraw_all plain    %9.1f us  ratio to put      %.3f  (target <= 0.5)\n", plain.subject_us,
                plain.subject_us / plain.floor_us);
    std::printf("redraw_all rounded  %9.1f us  ratio to get+put  %.3f  (target <= 0.4)\n", rounded.subject_us,
                rounded.subject_us / rounded.floor_us);
    XCloseDisplay(dpy);
    return 0;
}
