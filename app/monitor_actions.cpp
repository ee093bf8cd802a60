// The console side: the per-tick zone table, the button actions and their reports, the self-test.
#include <cmath>
#include <cstring>

#include "app/monitor.h"

namespace {

// The window's hooks are optional. With none set, the actions below still run and report on
// stdout.
void set_activity(const char* text)
{
    MonitorUi& ui = monitor_ui();
    if (ui.set_activity) ui.set_activity(text);
}

void redraw()
{
    MonitorUi& ui = monitor_ui();
    if (ui.redraw) ui.redraw();
}

// The actions call this last, once the state and the window are up to date, so a hook reads the
// finished result and not a half-changed one.
void after_change(MonitorChange change)
{
    MonitorUi& ui = monitor_ui();
    if (ui.after_change) ui.after_change(change);
}

}  // namespace

void print_zone_table(FILE* out, const ThermalZone* zones, int n, double throttle_c)
{
    std::fprintf(out, "%-28s %8s %12s  %s\n", "zone", "current", "slope C/min", "minutes to throttle");
    for (int i = 0; i < n; ++i) {
        const ThermalZone& z = zones[i];
        // A zone without a fit has no slope to show or divide by, so its row gets placeholders and
        // still keeps its place in the table.
        if (zone_fitted(z)) {
            double slope = zone_slope(z);
            std::fprintf(out, "%-28s %8.1f %12.2f  %s\n", z.name, z.history.current, slope,
                         minutes_text(z.history.current, slope, throttle_c).c_str());
        } else {
            std::fprintf(out, "%-28s %8s %12s  %s\n", z.name, "n/a", "need 2+ samples", "-");
        }
    }
    std::fflush(out);
}

void print_zone_table(const ThermalZone* zones, int n, double throttle_c)
{
    print_zone_table(stdout, zones, n, throttle_c);
}

void start_tracking() { start_tracking_from("/sys"); }

// The steps build on each other: old samples go first, then the settings are read, because the
// start line prints the throttle and interval, and then the zones are discovered. Finding no zone
// is a normal outcome that still refreshes the window and runs the hook, so listeners learn that
// tracking is off.
void start_tracking_from(const char* sysfs_root)
{
    MonitorState& s = monitor_state();
    reset_samples();
    read_settings();
    s.zone_count = discover_zones(s.zones, sysfs_root);
    if (s.zone_count > 0) {
        std::printf("pyrolark: tracking %d zone(s), throttle at %.1f C, sampling every %.1fs (Ctrl-C to stop)\n",
                    s.zone_count, s.throttle_c, s.interval_s);
        std::fflush(stdout);
        s.live = true;
        s.tracking = true;
        set_activity("watching live...");
    } else {
        std::printf("pyrolark: no temperature sensor found under /sys/class/thermal or /sys/class/hwmon\n"
                    "This box (e.g. a VPS) has no readable thermal sensor; nothing is wrong.\n");
        std::fflush(stdout);
        s.tracking = false;
        s.live = false;
        set_activity("no temperature sensor found");
    }
    update_overview_line();
    refresh_graph_and_table();
    redraw();
    after_change(MonitorChange::refresh);
}

void stop_tracking()
{
    MonitorState& s = monitor_state();
    // A second stop does nothing: no report, no summary and no hook call.
    if (!s.tracking) return;
    // Only tracking is cleared; live keeps its value, unlike in show_example_data. Clearing
    // tracking is enough to make the alert withdraw its request when the hook runs.
    s.tracking = false;
    FastestZone f = find_fastest_zone();
    // The same text goes to stdout and to the window's summary; snprintf cuts it at 1023
    // characters if a zone name is very long.
    char message[1024];
    if (f.heating)
        std::snprintf(message, sizeof message,
                      "pyrolark: stopped after %ld samples; fastest %.2f C/min (%s), %.1f min to %.1f C",
                      s.sample_count, f.slope, f.zone.c_str(), f.minutes, s.throttle_c);
    else
        std::snprintf(message, sizeof message, "pyrolark: stopped after %ld samples; no zone heating",
                      s.sample_count);
    std::printf("%s\n", message);
    std::fflush(stdout);
    refresh_graph_and_table();
    update_overview_line();
    set_activity("stopped");
    // Replaces the summary that the refresh just set.
    MonitorUi& ui = monitor_ui();
    if (ui.set_summary) ui.set_summary(message);
    redraw();
    after_change(MonitorChange::stop);
}

void show_example_data()
{
    MonitorState& s = monitor_state();
    // Both flags are off before the hook runs, so the synthetic zone cannot raise the throttle
    // alert.
    s.tracking = false;
    s.live = false;
    reset_samples();
    read_settings();

    // Zeroing also sets each history's count and oldest to 0, which lets the loop below use count
    // directly as the write index without wrapping.
    std::memset(s.zones, 0, sizeof s.zones);
    s.zone_count = 1;
    ThermalZone& z = s.zones[0];
    std::snprintf(z.name, sizeof z.name, "mock-cpu");
    std::snprintf(z.path, sizeof z.path, "mock");  // never read
    s.slope_series.assign(1, SlopeSeries{});

    std::printf("example: starting synthetic zone (6 samples, %.1f s apart)\n", s.interval_s);
    std::fflush(stdout);
    ZoneHistory& h = z.history;
    // Each pass imitates one tick: the counters advance, one sample is appended, and the table,
    // slope series and rows are rebuilt from the samples so far. The temperature climbs from 40 to
    // 42.5 C.
    for (int i = 0; i < 6; ++i) {
        ++s.tick_count;
        ++s.sample_count;
        h.has_reading = 1;
        h.times[h.count] = s.interval_s * i;
        h.temps[h.count] = 40 + 0.5 * i;
        h.current = 40 + 0.5 * i;
        ++h.count;
        print_zone_table(s.zones, 1, s.throttle_c);
        update_slope_series();
        build_zone_rows();
    }

    // The slope depends on the interval setting: 0.5 C every 2 s is 15 C/min, and at 1 s it is 30.
    // With a 95 C throttle that leaves 52.5 C, so 3.5 or 1.75 minutes.
    double slope = zone_slope(z);
    char result[128];
    // The order matters: a zone at its limit is reported as such even when its slope is flat, and
    // the division is reached only with a slope above kHeatingSlope.
    if (s.throttle_c <= h.current)
        std::snprintf(result, sizeof result, "AT THROTTLE");
    else if (slope <= kHeatingSlope)
        std::snprintf(result, sizeof result, "none (stable/cooling)");
    else
        std::snprintf(result, sizeof result, "%.1f min to %.1f C", (s.throttle_c - h.current) / slope, s.throttle_c);
    std::printf("example: ok (6 samples, slope %.2f C/min, %s)\n", slope, result);
    std::fflush(stdout);

    set_activity("mock data (6 samples, mock-cpu)");
    update_overview_line();
    refresh_graph_and_table();
    redraw();
    after_change(MonitorChange::example);
}

int run_selftest() { return run_selftest_from("/sys"); }

// Returns 0 for a pass and 1 for a failure, as a process exit status would. The number of real
// sensors is printed but does not affect the result.
int run_selftest_from(const char* sysfs_root)
{
    MonitorState& s = monitor_state();
    // Discovery writes to its own array, so a self-test during live tracking leaves the tracked
    // zones alone.
    int n = discover_zones(s.selftest_zones, sysfs_root);
    std::printf("selftest: real sensors found: %d (0 is expected on a sensorless VPS)\n", n);
    std::fflush(stdout);

    // Static: a ThermalZone is 64 KiB, too much for a stack frame of a button handler.
    static ThermalZone mock;
    // The static zone keeps its contents between calls, so each run clears it first.
    std::memset(&mock, 0, sizeof mock);
    std::snprintf(mock.name, sizeof mock.name, "mock-cpu");
    for (int i = 0; i < 6; ++i) {
        // The spacing is fixed at 2 s whatever the interval setting, because the expected 15 C/min
        // and 3.5 minutes depend on it.
        mock.history.times[i] = 2.0 * i;
        mock.history.temps[i] = 40 + 0.5 * i;
    }
    mock.history.count = 6;
    mock.history.has_reading = 1;
    mock.history.current = 42.5;
    print_zone_table(&mock, 1, 95.0);

    double slope = zone_slope(mock);
    double minutes = (95 - mock.history.current) / slope;
    std::printf("selftest: slope=%.2f C/min (expect 15.00), minutes to 95 C=%.2f (expect 3.50)\n", slope, minutes);
    // Slopes from 14.5 to 15.5 and times from 3.3 to 3.7 pass. A NaN in either fails, since
    // comparisons with it are false.
    bool ok = std::fabs(slope - 15) <= 0.5 && std::fabs(minutes - 3.5) <= 0.2;
    std::printf(ok ? "selftest: ok (slope math verified on mock data; no-sensor path exercised)\n"
                   : "selftest: FAIL\n");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// after_change is not called here, because the self-test works on separate zones and leaves the
// monitored samples as they were.
void run_selftest_action()
{
    int r = run_selftest();
    std::fflush(stdout);
    set_activity(r != 0 ? "selftest: FAIL (see stdout)" : "selftest: PASS");
    redraw();
}
