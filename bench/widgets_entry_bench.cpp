// Typing into the main window's interval entry on a private Xvfb, as the event loop takes it:
// each key through dispatch_event (the entry's edit and its check of the text). For texts of
// 10,000, 30,000 and 100,000 characters it prints the CPU time of this process per character,
// first as a paste arrives (the whole burst drawn once at its end, as drain_events does), then
// as slow typing (a full redraw after every key), each with its ratio to the 10,000 row: flat
// ratios mean the cost of a text is linear in its length. Resident memory and the text-width
// cache's entries should stay flat too.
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

XEvent digit_key(Display* dpy, int i)
{
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = dpy;
    ev.xkey.window = main_window;
    ev.xkey.keycode = XKeysymToKeycode(dpy, XK_0 + KeySym(i % 10));
    ev.xkey.same_screen = True;
    return ev;
}

// CPU seconds per character for n keys into an emptied entry, drawn after every `frame_every`.
double type_keys(Display* dpy, int n, int frame_every)
{
    TextEntry& e = main_window_ui().interval_entry;
    entry_set_text(e, "");
    redraw_all();
    XSync(dpy, False);
    const double t0 = cpu_s();
    for (int i = 0; i < n; ++i) {
        XEvent ev = digit_key(dpy, i);
        dispatch_event(ev);
        if ((i + 1) % frame_every == 0) redraw_all();
    }
    redraw_all();
    XSync(dpy, False);
    const double spent = cpu_s() - t0;
    if (int(e.base.text.size()) != n) std::fprintf(stderr, "typed %zu of %d\n", e.base.text.size(), n);
    return spent / n;
}

}  // namespace

int main()
{
    Display* dpy = bench_display_open();
    if (!dpy) return 1;
    bench_main_window_open(dpy, nullptr);  // the interval entry has the focus from the start

    std::printf("%7s %14s %7s %14s %7s %11s %11s %12s\n", "chars", "paste us/char", "ratio", "typed us/char",
                "ratio", "rss before", "rss after", "width cache");
    double paste_base = 0, typed_base = 0;
    for (int n : {10000, 30000, 100000}) {
        const long rss_before = rss_kib(getpid());
        const double paste = type_keys(dpy, n, n + 1);
        const double typed = type_keys(dpy, n, 1);
        if (paste_base == 0) {
            paste_base = paste;
            typed_base = typed;
        }
        std::printf("%7d %14.2f %7.2f %14.2f %7.2f %7ld KiB %7ld KiB %12zu\n", n, paste * 1e6, paste / paste_base,
                    typed * 1e6, typed / typed_base, rss_before, rss_kib(getpid()), text_width_cache_size());
        std::fflush(stdout);
    }
    XCloseDisplay(dpy);
    return 0;
}
