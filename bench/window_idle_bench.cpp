// The idle window's ticks as bench/process_cost.sh runs them, in one process on a private Xvfb:
// 8 fixture zones at steady temperatures (40 C, then 1.5 C apart), ticks from the start of
// tracking. Per tick, in two stretches (ticks 5 to 20, the part that script measures, and ticks
// 130 to 200, once the graph shows its full width of history): this thread's CPU time (session
// and publish, Xlib included), the X server's CPU time (from its schedstat) and the requests
// sent, drawing only what changed and drawing every frame whole (FERNKIT_FULL_REDRAW), and
// their ratio. Plain look, nord and github-light.
//   window_idle_bench [ticks of the second stretch]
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
#include "bench/bench_window.h"
#include "tests/monitor_test_util.h"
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

// On-CPU nanoseconds of a process, the first field of its schedstat.
double process_cpu_us(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
    std::fclose(f);
    return double(ns) / 1e3;
}

struct Stretch {
    double client_us = 0, server_us = 0, requests = 0;
    int ticks = 0;
    void add(double c, double s, double r)
    {
        client_us += c;
        server_us += s;
        requests += r;
        ++ticks;
    }
    double per(double v) const { return ticks ? v / ticks : 0; }
};

struct Run {
    Stretch early, steady;
};

Run measure(Display* dpy, pid_t server, const FakeSys& sys, const char* theme, bool whole, int steady_ticks)
{
    bench_tracking_window_open(dpy, theme, whole, sys.root.c_str());
    XSync(dpy, False);

    Run run;
    const int last = 130 + steady_ticks;
    for (int t = 1; t < last; ++t) {
        const unsigned long r0 = XNextRequest(dpy);
        const double s0 = process_cpu_us(server);
        const double c0 = thread_cpu_us();
        discard_stdout([] { publish(sample_tick()); });
        const double c1 = thread_cpu_us();
        XSync(dpy, False);
        const double s1 = process_cpu_us(server);
        const double requests = double(XNextRequest(dpy) - r0 - 1);  // less the XSync
        if (t >= 5 && t < 20) run.early.add(c1 - c0, s1 - s0, requests);
        if (t >= 130) run.steady.add(c1 - c0, s1 - s0, requests);
    }
    monitor_state().tracking = false;
    return run;
}

void report(const char* look, const char* part, const Stretch& s, const Stretch& full)
{
    const double total = s.per(s.client_us + s.server_us), full_total = full.per(full.client_us + full.server_us);
    std::printf("%-13s %-16s client %7.1f us + X server %7.1f us = %7.1f us (%5.1f ms/min at 2 s), %6.1f requests | "
                "whole frames %7.1f us, ratio %.3f\n",
                look, part, s.per(s.client_us), s.per(s.server_us), total, total * 30 / 1000, s.per(s.requests),
                full_total, total / full_total);
}

}  // namespace

int main(int argc, char** argv)
{
    const int steady_ticks = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 70;
    unsetenv("FERNKIT_ROUNDED");
    unsetenv("FERNKIT_NO_CACHE");
    XvfbServer server;
    std::string error;
    if (!xvfb_start(server, error)) {
        std::fprintf(stderr, "no private X server: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", server.display_name.c_str(), 1);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    FakeSys sys;
    if (!fake_sys_create(sys)) return 1;
    for (int i = 0; i < 8; ++i) {
        fake_sys_write(sys, thermal_type(i), "zone-" + std::to_string(i) + "\n");
        fake_sys_write(sys, thermal_temp(i), std::to_string(40000 + 1500 * i) + "\n");
    }
    fake_sys_write(sys, "class/hwmon/.keep", "");
    std::printf("8 zones at steady temperatures; per tick, means: ticks 5-19 (early) and %d ticks from 130 (steady)\n",
                steady_ticks);
    for (const char* theme : {static_cast<const char*>(nullptr), "nord", "github-light"}) {
        const Run part = measure(dpy, server.pid, sys, theme, false, steady_ticks);
        const Run full = measure(dpy, server.pid, sys, theme, true, steady_ticks);
        const char* look = theme ? theme : "plain";
        report(look, "early, changed", part.early, full.early);
        report(look, "steady, changed", part.steady, full.steady);
    }
    fake_sys_remove(sys);
    XCloseDisplay(dpy);
    xvfb_stop(server);
    return 0;
}
