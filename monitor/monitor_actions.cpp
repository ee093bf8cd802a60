// The console side: the per-tick zone table, the button actions and their reports, the self-test.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <unistd.h>

#include "monitor/monitor.h"
#include "posix/terminal.h"

namespace {

// The three wrappers below call a hook only when the window has set it, so every action in this
// file also runs with no window attached.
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

void after_change(MonitorChange change)
{
    MonitorUi& ui = monitor_ui();
    if (ui.after_change) ui.after_change(change);
}

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second writes into a string of exactly that
// length. The first pass uses up args, hence the copy. A failed or empty format gives an empty
// string. The n + 1 lets vsnprintf put its terminator where the string already keeps its own.
std::string format_text(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), size_t(n) + 1, format, again);
    va_end(again);
    return text;
}

// One report on standard output, skipped rather than waited for when it cannot take it now.
void report(const std::string& text) { console_write(STDOUT_FILENO, text); }

}  // namespace

std::string zone_table_text(const std::vector<ZoneRow>& rows)
{
    // The rows' own texts, right-aligned: "%8s" of "%.1f" is "%8.1f", and so on.
    const char* line = "%-28s %8s %12s  %s\n";
    // The header goes through the same format as the rows, so changing a width moves both
    // together.
    std::string text = format_text(line, "zone", "current", "slope C/min", "minutes to throttle");
    for (const ZoneRow& r : rows)
        text += format_text(line, terminal_safe(r.zone).c_str(), r.current.c_str(), r.slope.c_str(), r.minutes.c_str());
    return text;
}

std::string zone_table_text(const ThermalZone* zones, int n, double throttle_c)
{
    return zone_table_text(zone_rows(zones, n, throttle_c));
}

// Unlike the console forms below, this one goes through stdio and can wait on a slow reader.
void print_zone_table(FILE* out, const ThermalZone* zones, int n, double throttle_c)
{
    std::fputs(zone_table_text(zones, n, throttle_c).c_str(), out);
    std::fflush(out);
}

void print_zone_table(const std::vector<ZoneRow>& rows) { console_write(STDOUT_FILENO, zone_table_text(rows)); }

void print_zone_table(const ThermalZone* zones, int n, double throttle_c)
{
    console_write(STDOUT_FILENO, zone_table_text(zones, n, throttle_c));
}

void start_tracking() { start_tracking_from("/sys"); }

// Settings are read before the report, which prints the limit and interval. Both outcomes end in
// the same refresh, so a start that finds no sensor also redraws the window, and the hook runs
// last, once the state is final.
void start_tracking_from(const char* sysfs_root)
{
    MonitorState& s = monitor_state();
    reset_samples();
    read_settings();
    s.zone_count = discover_zones(s.zones, sysfs_root);
    if (s.zone_count > 0) {
        report(format_text("pyrolark: tracking %d zone(s), throttle at %.1f C, sampling every %.1fs (Ctrl-C to stop)\n",
                           s.zone_count, s.throttle_c, s.interval_s));
        s.live = true;
        s.tracking = true;
        set_activity("watching live...");
    } else {
        report("pyrolark: no temperature sensor found under /sys/class/thermal or /sys/class/hwmon\n"
               "This box (e.g. a VPS) has no readable thermal sensor; nothing is wrong.\n");
        s.tracking = false;
        s.live = false;
        set_activity("no temperature sensor found");
    }
    update_overview_line();
    refresh_graph_and_table();
    redraw();
    after_change(MonitorChange::Refresh);
}

// Does nothing unless a run is tracking, so a second stop prints no second report. It leaves
// s.live as it was; only the example and a start without sensors clear it here.
void stop_tracking()
{
    MonitorState& s = monitor_state();
    if (!s.tracking) return;
    s.tracking = false;
    // Looked up once, so the console and window texts carry the same numbers and differ only in
    // how the name is shown.
    FastestZone f = find_fastest_zone();
    // The window shows the zone's name as it is; the console gets it with control bytes masked.
    auto stopped_text = [&](const std::string& zone) {
        if (!f.heating) return format_text("pyrolark: stopped after %ld samples; no zone heating", s.sample_count);
        return format_text("pyrolark: stopped after %ld samples; fastest %.2f C/min (%s), %.1f min to %.1f C",
                           s.sample_count, f.slope, zone.c_str(), f.minutes, s.throttle_c);
    };
    std::string message = stopped_text(f.zone);
    report(stopped_text(terminal_safe(f.zone)) + "\n");
    refresh_graph_and_table();
    update_overview_line();
    set_activity("stopped");
    // Replaces the summary that the refresh just set.
    MonitorUi& ui = monitor_ui();
    if (ui.set_summary) ui.set_summary(message);
    redraw();
    after_change(MonitorChange::Stop);
}

// Feeds six made-up readings through the same store and refit as real ones, all at once without
// waiting for ticks. The rise is 0.5 C per interval, so the rate depends on the setting: 15 C/min
// at 2 s, 30 C/min at 1 s.
void show_example_data()
{
    MonitorState& s = monitor_state();
    s.tracking = false;
    s.live = false;
    reset_samples();
    read_settings();

    // Zeroed zones have an empty history and no forecast, so nothing from an earlier run enters
    // the fit.
    std::memset(s.zones, 0, sizeof s.zones);
    s.zone_count = 1;
    ThermalZone& z = s.zones[0];
    std::snprintf(z.name, sizeof z.name, "mock-cpu");
    std::snprintf(z.path, sizeof z.path, "mock");  // never read
    s.slope_series.assign(1, SlopeSeries{});

    report(format_text("example: starting synthetic zone (6 samples, %.1f s apart)\n", s.interval_s));
    // A reference, so after the loop h.current is the last reading, 42.5 C.
    const ZoneHistory& h = z.history;
    for (int i = 0; i < 6; ++i) {
        ++s.tick_count;
        ++s.sample_count;
        zone_store_sample(z, s.interval_s * i, 40 + 0.5 * i);
        // The rows are rebuilt after the store, since the print below reads s.zone_rows and not
        // the zone.
        build_zone_rows();
        print_zone_table(s.zone_rows);
        update_slope_series();
    }

    // Worked out from the slope against s.throttle_c, the limit the report names; the zone's own
    // forecast is judged against zone_limit_c.
    const double minutes = minutes_to_throttle(h.current, z.slope, s.throttle_c);
    char result[128];
    // An exact test is enough: time_to_throttle returns a literal 0 at or past the limit.
    if (minutes == 0)
        std::snprintf(result, sizeof result, "AT THROTTLE");
    else if (std::isinf(minutes))
        std::snprintf(result, sizeof result, "none (stable/cooling)");
    else
        std::snprintf(result, sizeof result, "%.1f min to %.1f C", minutes, s.throttle_c);
    report(format_text("example: ok (6 samples, slope %.2f C/min, %s)\n", z.slope, result));

    set_activity("mock data (6 samples, mock-cpu)");
    update_overview_line();
    refresh_graph_and_table();
    redraw();
    after_change(MonitorChange::Example);
}

int run_selftest() { return run_selftest_from("/sys"); }

// The sensor count is only reported; the result rests on the mock zone alone. Sensors found go
// into selftest_zones, leaving the tracked zones in place.
int run_selftest_from(const char* sysfs_root)
{
    MonitorState& s = monitor_state();
    int n = discover_zones(s.selftest_zones, sysfs_root);
    report(format_text("selftest: real sensors found: %d (0 is expected on a sensorless VPS)\n", n));

    // Static: a ThermalZone is 64 KiB, too much for a stack frame of a button handler.
    static ThermalZone mock;
    // The static zone keeps its samples between calls; without this a second run would add six
    // readings after the old ones, with times starting again at 0.
    std::memset(&mock, 0, sizeof mock);
    std::snprintf(mock.name, sizeof mock.name, "mock-cpu");
    // 0.5 C every 2 s is 15 C/min, ending at 42.5 C, so 95 C is (95 - 42.5) / 15 = 3.5 minutes
    // away.
    for (int i = 0; i < 6; ++i) zone_store_sample(mock, 2.0 * i, 40 + 0.5 * i);
    print_zone_table(&mock, 1, 95.0);

    const double slope = mock.slope;
    const double minutes = minutes_to_throttle(mock.history.current, slope, 95);
    report(format_text("selftest: slope=%.2f C/min (expect 15.00), minutes to 95 C=%.2f (expect 3.50)\n", slope,
                       minutes));
    // A NaN or infinite result fails these comparisons too, so a missing slope cannot pass.
    bool ok = std::fabs(slope - 15) <= 0.5 && std::fabs(minutes - 3.5) <= 0.2;
    report(ok ? "selftest: ok (slope math verified on mock data; no-sensor path exercised)\n" : "selftest: FAIL\n");
    return ok ? 0 : 1;
}

void run_selftest_action()
{
    // The self-test takes the window's attention off the live run: it stops, as Stop does.
    stop_tracking();
    int r = run_selftest();
    // Comes after the stop, whose own "stopped" text it replaces.
    set_activity(r != 0 ? "selftest: FAIL (see stdout)" : "selftest: PASS");
    redraw();
}
