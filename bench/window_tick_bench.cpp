// One tick of the window as the event loop takes it (sample_tick, then publish) on a private
// Xvfb, over fixture zones of 8 and of 64 whose histories are full, drawing only what changed
// and, as the reference measured in the same run, drawing every frame whole (FERNKIT_FULL_REDRAW).
// Per tick, medians: this thread's CPU time for the session's part (reading, fitting, texts,
// rows, series) and for publishing it (the widgets, the redraw, the alert and the metrics,
// Xlib included but not the server), the wall time up to the server's XSync, and the requests.
// Two parts of the session's time are told apart: "read us", reading the sensors (here files
// on the temporary directory's file system, where each read also checks that the file was not
// replaced; sysfs needs no such check), and "forecast us", storing the samples and refitting
// the zones (zone_store_sample, timed again on copies of the zones as the tick found them).
// Both are timed apart from the tick, right after it, on warm caches: floors of their shares,
// so "rest us", the session less both (the rows, texts, series and graph data), is a ceiling.
// For the split by instructions: valgrind --tool=callgrind --toggle-collect='*timed_tick*'.
// Plain look and nord.
//   window_tick_bench [--zones 8,64] [--looks plain,nord] [--ticks 101] [--whole on|off]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include "app/options.h"
#include "app/publish.h"
#include "app/session/actions.h"
#include "app/session/session.h"
#include "app/window.h"
#include "app/x_handles.h"
#include "bench/bench_window.h"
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

    std::string temp_path(int i) const { return "class/thermal/thermal_zone" + std::to_string(i) + "/temp"; }
    std::string temp_text(int i) const
    {
        return std::to_string(40000 + 300 * i + (step * (i % 5 + 1) * 37) % 4000) + "\n";
    }

    void create()
    {
        for (int i = 0; i < zones; ++i) {
            fake_sys_write(sys, "class/thermal/thermal_zone" + std::to_string(i) + "/type",
                           "zone-" + std::to_string(i) + "\n");
            fake_sys_write(sys, temp_path(i), temp_text(i));
        }
        fake_sys_write(sys, "class/hwmon/.keep", "");
    }

    // In place, as a sysfs attribute changes: the program's open descriptors stay valid. A file
    // renamed over would make every read reopen it and free the old inode, kernel work that
    // real sensors never cost. Every value has the same length, so nothing is truncated.
    std::vector<int> fds;
    void write_temps()
    {
        ++step;
        for (int i = 0; i < zones; ++i) {
            if (size_t(i) >= fds.size()) fds.push_back(open((sys.root + "/" + temp_path(i)).c_str(), O_WRONLY));
            const std::string text = temp_text(i);
            if (fds[size_t(i)] < 0 || text.size() != 6 ||
                pwrite(fds[size_t(i)], text.data(), text.size(), 0) != ssize_t(text.size()))
                std::abort();
        }
    }
    ~Fixture()
    {
        for (int fd : fds) close(fd);
    }
};

struct TickCost {
    double session_us, publish_us, wall_us, requests, read_us, forecast_us;
};

struct SessionParts {
    double read_us, forecast_us;
};

// The time the next ticks' reads of every zone take, and zone_store_sample for every zone on
// copies of the zones as the tick found them: the sensors' and the forecast's share of the
// session's part.
SessionParts session_parts_us(Fixture& f, int ticks)
{
    MonitorState& s = monitor_state();
    const int n = s.zone_count;
    std::unique_ptr<ThermalZone[]> copies(new ThermalZone[size_t(n)]);
    std::vector<double> reading, fitting;
    for (int i = 0; i < ticks; ++i) {
        f.write_temps();
        std::memcpy(static_cast<void*>(copies.get()), s.zones, sizeof(ThermalZone) * size_t(n));
        const double t = double(s.next_slot) * s.interval_s;
        discard_stdout([] { sample_tick(); });
        double c0 = thread_cpu_us();
        for (int z = 0; z < n; ++z) (void)sensor_read(s.zones[z].file, s.zones[z].path);
        reading.push_back(thread_cpu_us() - c0);
        c0 = thread_cpu_us();
        for (int z = 0; z < n; ++z) zone_store_sample(copies[size_t(z)], t, s.zones[z].history.current);
        fitting.push_back(thread_cpu_us() - c0);
    }
    return SessionParts{median(reading), median(fitting)};
}

// The measured tick, in a function of its own so that a profiler can be pointed at it alone
// (valgrind --tool=callgrind --toggle-collect='*timed_tick*').
[[gnu::noinline]] void timed_tick(double& c0, double& c1, double& c2)
{
    c0 = thread_cpu_us();
    SessionChange change = sample_tick();
    c1 = thread_cpu_us();
    publish(change);
    c2 = thread_cpu_us();
}

TickCost measure(Display* dpy, Fixture& f, const char* theme, bool whole, int ticks)
{
    bench_tracking_window_open(dpy, theme, whole, f.sys.root.c_str());
    // A full history: every fit runs over a ring that has wrapped.
    discard_stdout([] {
        for (int i = 0; i < kHistoryCapacity + 100; ++i) {
            SessionChange change = sample_tick();
            if (i >= kHistoryCapacity) publish(change);
        }
    });
    XSync(dpy, False);

    std::vector<double> session, publishing, wall, requests;
    for (int i = 0; i < ticks; ++i) {
        f.write_temps();
        const unsigned long r0 = XNextRequest(dpy);
        const double w0 = steady_now<std::micro>();
        double c0 = 0, c1 = 0, c2 = 0;
        discard_stdout([&] { timed_tick(c0, c1, c2); });
        XSync(dpy, False);
        wall.push_back(steady_now<std::micro>() - w0);
        session.push_back(c1 - c0);
        publishing.push_back(c2 - c1);
        requests.push_back(double(XNextRequest(dpy) - r0 - 1));  // less the XSync
    }
    const SessionParts parts = session_parts_us(f, ticks / 3 + 1);
    monitor_state().tracking = false;
    return TickCost{median(session), median(publishing), median(wall), median(requests), parts.read_us,
                    parts.forecast_us};
}

}  // namespace

std::vector<std::string> list_of(const char* text)
{
    std::vector<std::string> items;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == 0) {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*p == 0) break;
        } else {
            item += *p;
        }
    }
    return items;
}

int main(int argc, char** argv)
{
    std::vector<int> zone_counts = {8, 64};
    std::vector<std::string> looks = {"plain", "nord"};
    int ticks = 101;
    bool whole = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--zones") {
            zone_counts.clear();
            for (const std::string& z : list_of(argv[i + 1])) zone_counts.push_back(std::atoi(z.c_str()));
        } else if (opt == "--looks") {
            looks = list_of(argv[i + 1]);
        } else if (opt == "--ticks") {
            ticks = std::max(1, std::atoi(argv[i + 1]));
        } else if (opt == "--whole") {
            whole = std::strcmp(argv[i + 1], "off") != 0;
        } else {
            std::fprintf(stderr, "usage: window_tick_bench [--zones 8,64] [--looks plain,nord] [--ticks N] [--whole on|off]\n");
            return 2;
        }
    }
    XInitThreads();  // as the program starts: every Xlib call then takes the display's lock
    unsetenv("FERNKIT_ROUNDED");
    unsetenv("FERNKIT_NO_CACHE");
    std::string error;
    if (!test_display(&error)) {
        std::fprintf(stderr, "no private X server: %s\n", error.c_str());
        return 1;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    std::printf("per tick, medians of %d, histories full (%d samples)\n", ticks, kHistoryCapacity);
    std::printf("%-6s %-5s %-8s %11s %8s %11s %8s %11s %11s %9s\n", "look", "zones", "frames", "session us",
                "read us", "forecast us", "rest us", "publish us", "wall us", "requests");
    for (int zones : zone_counts) {
        Fixture f;
        // On a memory file system, as sysfs is, where it can be had: on a disk file system each
        // read after a write also journals the file's access time, kernel work real sensors
        // never cost.
        const char* tmpdir = std::getenv("TMPDIR");
        if (!tmpdir && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        const bool made = fake_sys_create(f.sys);
        if (!tmpdir) unsetenv("TMPDIR");
        if (!made) return 1;
        f.zones = zones;
        f.create();
        for (const std::string& name : looks) {
            const char* look = name.c_str();
            const char* theme = name == "plain" ? nullptr : look;
            auto print = [&](const char* frames, const TickCost& c) {
                std::printf("%-6s %-5d %-8s %11.1f %8.1f %11.1f %8.1f %11.1f %11.1f %9.0f\n", look, zones, frames,
                            c.session_us, c.read_us, c.forecast_us, c.session_us - c.read_us - c.forecast_us,
                            c.publish_us, c.wall_us, c.requests);
            };
            const TickCost part = measure(dpy, f, theme, false, ticks);
            print("changed", part);
            if (!whole) continue;
            const TickCost full = measure(dpy, f, theme, true, ticks);
            print("whole", full);
            std::printf("%-6s %-5d ratio to whole frames: client CPU %.3f, wall %.3f\n", look, zones,
                        (part.session_us + part.publish_us) / (full.session_us + full.publish_us),
                        part.wall_us / full.wall_us);
        }
        fake_sys_remove(f.sys);
    }
    return 0;
}
