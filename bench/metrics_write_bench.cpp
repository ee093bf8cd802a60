// Cost of writing the metrics file on every tick, at the full table of 64 zones, as a ratio to
// one tick without it (the floor, measured in the same run, interleaved round by round so both
// see the same machine). A tick is sample_tick over a fake sysfs tree in a temporary directory,
// console table to /dev/null: first bare (no window, the strictest floor), then, when DISPLAY
// opens, with the real main window redrawn as in the program and the X server waited for.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>

#include "app/alert.h"
#include "app/options.h"
#include "app/x_handles.h"
#include "app/publish.h"
#include "app/session/actions.h"
#include "app/session_metrics.h"
#include "app/window.h"
#include "bench/bench_timing.h"

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) std::abort();
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Every zone holds `samples` samples, rising a little, with a current slope series.
void prefill(MonitorState& s, int samples)
{
    for (int z = 0; z < s.zone_count; ++z) {
        ZoneHistory& h = s.zones[z].history;
        for (int i = 0; i < samples; ++i) {
            h.times[i] = 2.0 * i;
            h.temps[i] = 50 + 0.01 * z + 0.002 * i;
        }
        h.count = samples;
        h.has_reading = 1;
        h.current = h.temps[samples - 1];
        zone_refit(s.zones[z]);
    }
    s.next_slot = s.ticks_taken = samples;
    s.temp_series.assign(size_t(s.zone_count), ZoneSeries{});
    for (ZoneSeries& series : s.temp_series)
        for (int i = 0; i < samples; ++i) series_append(series, 0);
}

struct Arms {
    double tick_us, with_metrics_us, with_alert_us;
};

Arms measure(MonitorState& s, MetricsFile& file, int samples, int rounds, int ticks_per_round)
{
    std::vector<double> plain, metrics, alert;
    auto run = [&](int arm) {
        double start = steady_now();
        for (int t = 0; t < ticks_per_round; ++t) {
            // The fit costs the same on every tick: the history stays at `samples`.
            if (samples < kHistoryCapacity)
                for (int z = 0; z < s.zone_count; ++z) s.zones[z].history.count = samples;
            publish(sample_tick());
            if (main_display) XSync(main_display, False);
            if (arm == 1) metrics_file_write(file, s, nullptr);
            if (arm == 2) {
                volatile bool due = alert_due(s, kAlertDefaultMinutes);
                (void)due;
            }
        }
        return (steady_now() - start) / ticks_per_round * 1e6;
    };
    run(0);  // warm caches and the file
    run(1);
    for (int r = 0; r < rounds; ++r) {
        plain.push_back(run(0));
        metrics.push_back(run(1));
        alert.push_back(run(2));
    }
    return {median(plain), median(metrics), median(alert)};
}

}  // namespace

int main()
{
    // Results go to the original standard output; the ticks' console tables go to /dev/null.
    FILE* report = fdopen(dup(1), "w");
    if (!report || !std::freopen("/dev/null", "w", stdout)) return 1;

    char tmpl[] = "/tmp/pyro-metrics-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path root = tmpl;
    for (int z = 0; z < kMaxZones; ++z) {
        fs::path dir = root / "class/thermal" / ("thermal_zone" + std::to_string(z));
        write_text(dir / "type", "coretemp core " + std::to_string(z) + "\n");
        write_text(dir / "temp", std::to_string(50000 + 100 * z) + "\n");
    }
    fs::create_directories(root / "textfile");
    MetricsFile file;
    metrics_file_init(file, (root / "textfile/pyrolark.prom").c_str());

    MonitorState& s = monitor_state();
    auto table = [&](const char* title) {
        publish(start_tracking_from(root.c_str()));
        std::fprintf(report, "%s\n", title);
        std::fprintf(report, "%8s %10s %12s %8s %12s %8s\n", "samples", "tick_us", "+metrics_us", "ratio",
                     "+alert_us", "ratio");
        for (int samples : {2, 120, 1000, kHistoryCapacity}) {
            prefill(s, samples);
            Arms a = measure(s, file, samples, 15, samples >= 1000 ? 10 : 40);
            std::fprintf(report, "%8d %10.1f %12.1f %8.3f %12.1f %8.3f\n", samples, a.tick_us, a.with_metrics_us,
                         a.with_metrics_us / a.tick_us, a.with_alert_us, a.with_alert_us / a.tick_us);
            std::fflush(report);
        }
    };
    std::fprintf(report, "metrics file per tick, %d zones; floor: one tick without it, same run\n", kMaxZones);
    table("bare tick (no window)");

    if (Display* dpy = XOpenDisplay(nullptr)) {
        main_window_open(dpy, CommonOptions{});
        XEvent ev;
        XWindowEvent(dpy, main_window, ExposureMask, &ev);
        table("tick with the main window redrawn");
    } else {
        std::fprintf(report, "(no DISPLAY: the tick with the window is not measured)\n");
    }
    std::fprintf(report, "file size: %zu bytes\n", file.text.size());
    fs::remove_all(root);
    return 0;
}
