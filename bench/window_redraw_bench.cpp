// redraw_all of the 960x680 main window on a private Xvfb, against two floors of the same size
// measured in the same run: one full-window XPutImage + XSync, and one full-window XGetImage +
// XPutImage + XSync. Plain drawing (no theme) is set against the first, the rounded look (a
// theme: shadowed tiles read back, blended and written back) against the second.
// Each redraw is followed by XSync, so the server's work is counted too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/app.h"
#include "app/monitor.h"
#include "app/options.h"
#include "app/window.h"
#include "tests/support/xserver.h"
#include "toolkit/render/theme.h"

namespace {

constexpr int kWidth = 960, kHeight = 680;

double now_us()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Median of `rounds` batches of `per_batch` calls, in microseconds per call.
template <class F>
double median_us(int rounds, int per_batch, F&& f)
{
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        const double start = now_us();
        for (int i = 0; i < per_batch; ++i) f();
        t.push_back((now_us() - start) / per_batch);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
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
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    show_example_data();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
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
    const int rounds = 15, batch = 20;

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
    const double plain_us = median_us(rounds, batch, redraw);
    const double put_us = median_us(rounds, batch, put_floor);

    open_main_window(dpy, "nord");
    for (int i = 0; i < 20; ++i) redraw();
    const double rounded_us = median_us(rounds, batch, redraw);
    const double get_put_us = median_us(rounds, batch, get_put_floor);
    XDestroyImage(frame);

    std::printf("floor put           %9.1f us  (full-window XPutImage + XSync)\n", put_us);
    std::printf("floor get+put       %9.1f us  (full-window XGetImage + XPutImage + XSync)\n", get_put_us);
    std::printf("redraw_all plain    %9.1f us  ratio to put      %.3f  (target <= 0.5)\n", plain_us,
                plain_us / put_us);
    std::printf("redraw_all rounded  %9.1f us  ratio to get+put  %.3f  (target <= 0.4)\n", rounded_us,
                rounded_us / get_put_us);
    XCloseDisplay(dpy);
    return 0;
}
