// One tick of the window as the event loop takes it (sample_tick, then publish) on a private
// Xvfb, over fixture zones of 8 and of 64 whose histories are full, drawing only what changed
// and, as the reference measured in the same run, drawing every frame whole (FERNKIT_FULL_REDRAW).
// Per tick, medians: this thread's CPU time for the session's part (reading, fitting, texts,
// rows, series) and for publishing it (the widgets, the redraw, the alert and the metrics,
// Xlib included but not the server), the wall time up to the server's XSync, and the requests.
// Plain look and nord.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#include <X11/Xlib.h>

#include "app/options.h"
#include "app/publish.h"
#include "app/session/actions.h"
#include "app/session/session.h"
#include "app/window.h"
#include "app/x_handles.h"
#include "bench/bench_timing.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/xserver.h"
#include "toolkit/render/snapshot.h"
#include "toolkit/render/theme.h"

namespace {

double thread_cpu_us()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct Fixture {
    FakeSys sys;
    int zones = 0;
    long step = 0;

    void write_temps()
    {
        ++step;
        for (int i = 0; i < zones; ++i)
            fake_sys_write(sys, "class/thermal/thermal_zone" + std::to_string(i) + "/temp",
                           std::to_string(40000 + 300 * i + (step * (i % 5 + 1) * 37) % 4000) + "\n");
    }
};

struct TickCost {
    double session_us, publish_us, wall_us, requests;
};

TickCost measure(Display* dpy, Fixture& f, const char* theme, bool whole, int ticks)
{
    setenv("FERNKIT_FULL_REDRAW", whole ? "1" : "0", 1);
    theme_use(theme_find(theme));
    if (main_window) XDestroyWindow(dpy, main_window);
    snapshot_reset();
    main_window_open(dpy, CommonOptions{});
    XEvent ev;
    XWindowEvent(dpy, main_window, ExposureMask, &ev);
    if (dispatch_event(ev) == EventOutcome::Redraw) redraw_all();
    discard_stdout([&] { publish(start_tracking_from(f.sys.root.c_str())); });
    // A full history: every fit runs over a ring that has wrapped.
    for (int i = 0; i < kHistoryCapacity + 100; ++i) discard_stdout([] { publish(sample_tick()); });
    XSync(dpy, False);

    std::vector<double> session, publishing, wall, requests;
    for (int i = 0; i < ticks; ++i) {
        f.write_temps();
        const unsigned long r0 = XNextRequest(dpy);
        const double w0 = steady_now<std::micro>();
        double c0 = 0, c1 = 0, c2 = 0;
        discard_stdout([&] {
            c0 = thread_cpu_us();
            SessionChange change = sample_tick();
            c1 = thread_cpu_us();
            publish(change);
            c2 = thread_cpu_us();
        });
        XSync(dpy, False);
        wall.push_back(steady_now<std::micro>() - w0);
        session.push_back(c1 - c0);
        publishing.push_back(c2 - c1);
        requests.push_back(double(XNextRequest(dpy) - r0 - 1));  // less the XSync
    }
    monitor_state().tracking = false;
    return TickCost{median(session), median(publishing), median(wall), median(requests)};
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
    const int ticks = 101;
    std::printf("per tick, medians of %d, histories full (%d samples)\n", ticks, kHistoryCapacity);
    std::printf("%-6s %-5s %-12s %12s %12s %12s %10s\n", "look", "zones", "frames", "session us", "publish us",
                "wall us", "requests");
    for (int zones : {8, 64}) {
        Fixture f;
        if (!fake_sys_create(f.sys)) return 1;
        f.zones = zones;
        for (int i = 0; i < zones; ++i)
            fake_sys_write(f.sys, "class/thermal/thermal_zone" + std::to_string(i) + "/type",
                           "zone-" + std::to_string(i) + "\n");
        fake_sys_write(f.sys, "class/hwmon/.keep", "");
        f.write_temps();
        for (const char* theme : {static_cast<const char*>(nullptr), "nord"}) {
            const TickCost part = measure(dpy, f, theme, false, ticks);
            const TickCost full = measure(dpy, f, theme, true, ticks);
            const char* look = theme ? theme : "plain";
            std::printf("%-6s %-5d %-12s %12.1f %12.1f %12.1f %10.0f\n", look, zones, "changed", part.session_us,
                        part.publish_us, part.wall_us, part.requests);
            std::printf("%-6s %-5d %-12s %12.1f %12.1f %12.1f %10.0f\n", look, zones, "whole", full.session_us,
                        full.publish_us, full.wall_us, full.requests);
            std::printf("%-6s %-5d ratio to whole frames: client CPU %.3f, wall %.3f\n", look, zones,
                        (part.session_us + part.publish_us) / (full.session_us + full.publish_us),
                        part.wall_us / full.wall_us);
        }
        fake_sys_remove(f.sys);
    }
    return 0;
}
