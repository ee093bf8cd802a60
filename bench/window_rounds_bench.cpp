// Where a rounded redraw of the 960x680 main window (theme nord, after "Show example data")
// spends its time, on a private Xvfb, against floors measured in the same run:
//   round trip  one XSync: what every request that waits for a reply costs at least
//   get+put     one full-window XGetImage + XPutImage + XSync (the redraw benchmark's floor)
// and per redraw: the bytes written to the server, the requests, the read-backs among them (each
// one a round trip), and the redraw expressed in round trips. Batches of subject and floors are
// taken in turn; medians. Prints; never fails.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <X11/Xlib.h>

#include "bench/bench_timing.h"
#include "bench/bench_window.h"
#include "toolkit/render/raster.h"

int main()
{
    Display* dpy = bench_display_open();
    if (!dpy) return 1;
    bench_main_window_open(dpy, "nord");

    const auto redraw = [&] { bench_redraw(dpy); };
    const auto sync = [&] { XSync(dpy, False); };
    const auto get_put = [&] { bench_get_put_floor(dpy); };
    for (int i = 0; i < 20; ++i) redraw();

    // wchar counts what the connection's writes carried.
    auto written = [] {
        FILE* f = std::fopen("/proc/self/io", "r");
        char name[64];
        unsigned long long v = 0, out = 0;
        while (f && std::fscanf(f, "%63[^:]: %llu\n", name, &v) == 2)
            if (std::string(name) == "wchar") out = v;
        if (f) std::fclose(f);
        return out;
    };
    constexpr int kCounted = 100;
    const unsigned long long w0 = written();
    const unsigned long req0 = XNextRequest(dpy);
    const uint64_t reads0 = panel_read_backs(), px0 = panel_pixels_read();
    for (int i = 0; i < kCounted; ++i) redraw();
    const double kib_written = double(written() - w0) / 1024.0 / kCounted;
    const double requests = double(XNextRequest(dpy) - req0) / kCounted - 1;  // less the XSync
    const double reads = double(panel_read_backs() - reads0) / kCounted;
    const double kib_read = double(panel_pixels_read() - px0) * 4 / 1024.0 / kCounted;

    std::vector<double> r, s, f;
    for (int round = 0; round < 41; ++round) {
        r.push_back(batch_us(10, redraw));
        s.push_back(batch_us(40, sync));
        f.push_back(batch_us(10, get_put));
    }
    const double redraw_us = median(r), rtt_us = median(s), floor_us = median(f);
    std::printf("round trip (XSync)  %8.1f us\n", rtt_us);
    std::printf("floor get+put       %8.1f us  = %.1f round trips\n", floor_us, floor_us / rtt_us);
    std::printf("redraw_all + XSync  %8.1f us  = %.1f round trips, ratio to get+put %.3f\n", redraw_us,
                redraw_us / rtt_us, redraw_us / floor_us);
    std::printf("per redraw: %.0f requests, %.1f KiB written; %.0f read-backs of %.1f KiB\n", requests,
                kib_written, reads, kib_read);
    // Each read-back waits for the server to finish all that was sent before it, then for the
    // reply: at least one round trip each, more with the data and the work queued ahead.
    std::printf("read-backs at one round trip each: %.1f us, %.0f%% of the redraw\n", reads * rtt_us,
                100.0 * reads * rtt_us / redraw_us);
    XCloseDisplay(dpy);
    return 0;
}
