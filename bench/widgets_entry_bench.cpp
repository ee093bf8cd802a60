// Typing into the main window's interval entry on a private Xvfb, as the event loop does it:
// one entry_key and one redraw_all per character (plain look, no theme). For texts of 1,000,
// 3,000 and 7,000 characters it prints the CPU time of this process per character typed, the
// total, the resident memory before and after, and the text-width cache's entries. The cost
// per character should stay flat as the text grows, and so should the memory.
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <X11/keysym.h>

#include "bench/bench_window.h"
#include "tests/reliability/fault_util.h"

namespace {

double cpu_s()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main()
{
    Display* dpy = bench_display_open();
    if (!dpy) return 1;
    bench_main_window_open(dpy, nullptr);
    focused_entry = &interval_entry;
    interval_entry.base.focused = true;

    std::printf("%6s %12s %9s %12s %12s %12s\n", "chars", "us/char", "total s", "rss before", "rss after",
                "width cache");
    for (int n : {1000, 3000, 7000}) {
        entry_set_text(interval_entry, "");
        redraw_all();
        XSync(dpy, False);
        const long rss_before = rss_kib(getpid());
        const double t0 = cpu_s();
        for (int i = 0; i < n; ++i) {
            const char c[2] = {char('0' + i % 10), '\0'};
            entry_key(interval_entry, XK_0 + KeySym(i % 10), c);
            redraw_all();
        }
        XSync(dpy, False);
        const double spent = cpu_s() - t0;
        std::printf("%6d %12.1f %9.2f %9ld KiB %9ld KiB %12zu\n", n, spent / n * 1e6, spent, rss_before,
                    rss_kib(getpid()), text_width_cache_size());
        std::fflush(stdout);
    }
    XCloseDisplay(dpy);
    return 0;
}
