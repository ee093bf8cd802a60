// redraw_all of the 960x680 main window on a private Xvfb, against two floors of the same size
// measured in the same run: one full-window XPutImage + XSync, and one full-window XGetImage +
// XPutImage + XSync. Plain drawing (no theme) is set against the first, the rounded look (a
// theme: shadowed tiles read back, blended and written back) against the second.
// Each redraw is followed by XSync, so the server's work is counted too.
#include <cstdio>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "bench/bench_timing.h"
#include "bench/bench_window.h"

namespace {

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
        s.push_back(batch_us(per_batch, subject));
        f.push_back(batch_us(per_batch, floor));
    }
    return Pair{median(s), median(f)};
}

}  // namespace

int main()
{
    Display* dpy = bench_display_open();
    if (!dpy) return 1;
    const int rounds = 41, batch = 10;

    bench_main_window_open(dpy, nullptr);
    XImage* frame = XGetImage(dpy, main_window, 0, 0, kBenchWidth, kBenchHeight, AllPlanes, ZPixmap);
    const auto put_floor = [&] {
        XPutImage(dpy, main_window, main_window_ui().gc, frame, 0, 0, 0, 0, kBenchWidth, kBenchHeight);
        XSync(dpy, False);
    };
    const auto get_put_floor = [&] { bench_get_put_floor(dpy); };
    const auto redraw = [&] { bench_redraw(dpy); };

    for (int i = 0; i < 20; ++i) redraw();  // caches warm
    const Pair plain = interleaved_us(rounds, batch, redraw, put_floor);

    bench_main_window_open(dpy, "nord");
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
