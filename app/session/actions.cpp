// The session's button actions and their reports on standard output, and the self-test.
#include "app/session/actions.h"

#include <cmath>
#include <cstring>
#include <unistd.h>

#include "posix/terminal.h"

namespace {

// One report on standard output, skipped rather than waited for when it cannot take it now.
void report(const std::string& text) { console_write(STDOUT_FILENO, text); }

}  // namespace

SessionChange start_tracking(const EntryTexts& texts) { return start_tracking_from("/sys", texts); }

// Builds the new run in a fixed order: counters and settings first, then the zones, then their
// limits, which need both the typed throttle and the discovered zones.
SessionChange start_tracking_from(const char* sysfs_root, const EntryTexts& texts)
{
    MonitorState& s = monitor_state();
    reset_samples(s);
    read_settings(texts.interval, texts.throttle, s);
    std::string activity;
    // The old zones are closed while zone_count still counts them; discover_zones then refills the
    // same array.
    zones_close(s.zones, s.zone_count);
    s.zone_count = discover_zones(s.zones, sysfs_root, &s.zones_left_out);
    judge_zones(s);
    if (s.zone_count > 0) {
        // Zones with differing limits have no shared one; with a common limit of 95 the line says
        // 95.0 C.
        const std::string throttle = shared_limit(s) ? throttle_text(s) : "each zone's own limit";
        report(format_text("pyrolark: tracking %d zone(s), throttle at %s, sampling every %.1fs (Ctrl-C to stop)\n",
                           s.zone_count, throttle.c_str(), s.interval_s));
        if (s.zones_left_out > 0)
            report(format_text("pyrolark: %d more zone(s) left out; the list holds %d\n", s.zones_left_out, kMaxZones));
        // live outlasts Stop and makes the summary begin with "live:" rather than "mock:", while
        // tracking tells stop_tracking that there is a run to end.
        s.live = true;
        s.tracking = true;
        activity = s.zones_left_out > 0 ? format_text("watching live... (%d zones left out)", s.zones_left_out)
                                        : "watching live...";
    } else {
        report("pyrolark: no temperature sensor found under /sys/class/thermal or /sys/class/hwmon\n"
               "This box (e.g. a VPS) has no readable thermal sensor; nothing is wrong.\n");
        s.tracking = false;
        s.live = false;
        activity = "no temperature sensor found";
    }
    SessionChange change = session_view(SessionEvent::Refresh, kChangedActivity | kChangedView | kChangedReadings, s);
    // Set after session_view, which clears the activity text while filling the change.
    change.activity = activity;
    return change;
}

SessionChange stop_tracking()
{
    MonitorState& s = monitor_state();
    SessionChange change;
    change.event = SessionEvent::Stop;
    // Without a run the change goes back with no mask bits, so a second Stop neither reports nor
    // redraws.
    if (!s.tracking) return change;
    s.tracking = false;
    FastestZone f = find_fastest_zone(s);
    // The window shows the zone's name as it is; the console gets it with control bytes masked.
    auto stopped_text = [&](const std::string& zone) {
        if (!f.heating) return format_text("pyrolark: stopped after %ld samples; no zone heating", s.ticks_taken);
        return format_text("pyrolark: stopped after %ld samples; %s", s.ticks_taken, fastest_text(f, zone).c_str());
    };
    report(stopped_text(terminal_safe(f.zone)) + "\n");
    change = session_view(SessionEvent::Stop, kChangedActivity | kChangedView | kChangedReadings, s);
    change.activity = "stopped";
    change.summary = stopped_text(f.zone);  // in place of the running summary
    return change;
}

SessionChange show_example_data(const EntryTexts& texts)
{
    MonitorState& s = monitor_state();
    s.tracking = false;
    s.live = false;
    reset_samples(s);
    read_settings(texts.interval, texts.throttle, s);

    zones_close(s.zones, s.zone_count);
    std::memset(s.zones, 0, sizeof s.zones);
    s.zone_count = 1;
    s.zones_left_out = 0;
    ThermalZone& z = s.zones[0];
    std::snprintf(z.name, sizeof z.name, "mock-cpu");
    std::snprintf(z.path, sizeof z.path, "mock");  // never read
    judge_zones(s);  // no kernel limit: the default, or the typed one
    s.temp_series.assign(1, ZoneSeries{});

    report(format_text("example: starting synthetic zone (6 samples, %.1f s apart)\n", s.interval_s));
    for (int i = 0; i < 6; ++i) {
        // No sample_tick runs here, so slot and tick count are advanced by hand, and the rows are
        // built before the table that prints them.
        ++s.next_slot;
        ++s.ticks_taken;
        // Readings climb from 40.0 to 42.5 C; the slope depends on the typed interval, for
        // instance 0.5 C every 5 s is 6 C/min.
        zone_store_sample(z, s.interval_s * i, 40 + 0.5 * i);
        build_zone_rows(s);
        print_zone_table(s.zone_rows);
        update_temp_series(s);
    }

    const double minutes = z.forecast.minutes_to_throttle;
    char result[128];
    if (minutes == 0)
        std::snprintf(result, sizeof result, "AT THROTTLE");
    else if (std::isinf(minutes))
        std::snprintf(result, sizeof result, "none (stable/cooling)");
    else
        std::snprintf(result, sizeof result, "%.1f min to %.1f C", minutes, zone_limit_c(z));
    report(format_text("example: ok (6 samples, slope %.2f C/min, %s)\n", z.slope, result));

    // The live run, if any, is over: the metrics file says so.
    SessionChange change = session_view(SessionEvent::Example, kChangedActivity | kChangedView | kChangedReadings, s);
    change.activity = "mock data (6 samples, mock-cpu)";
    return change;
}

int run_selftest() { return run_selftest_from("/sys"); }

int run_selftest_from(const char* sysfs_root)
{
    MonitorState& s = monitor_state();
    // Found zones go into their own array and are only counted, so the session's zones stay and
    // the verdict ignores the hardware.
    int n = discover_zones(s.selftest_zones, sysfs_root);
    report(format_text("selftest: real sensors found: %d (0 is expected on a sensorless VPS)\n", n));

    // Static: a ThermalZone is 64 KiB, too much for a stack frame of a button handler.
    static ThermalZone mock;
    // Static storage keeps the last run's samples, so each run wipes them first.
    std::memset(&mock, 0, sizeof mock);
    std::snprintf(mock.name, sizeof mock.name, "mock-cpu");
    // Fixed here rather than by judge_zones, so a typed throttle cannot shift the expected
    // minutes.
    mock.limit = ZoneLimit{95, "default"};
    // 0.5 C every 2 s is 15 C/min; the last reading is 42.5 C, and the 52.5 C left to 95 take 3.5
    // min.
    for (int i = 0; i < 6; ++i) zone_store_sample(mock, 2.0 * i, 40 + 0.5 * i);
    print_zone_table(&mock, 1);

    const double slope = mock.slope;
    const double minutes = mock.forecast.minutes_to_throttle;
    report(format_text("selftest: slope=%.2f C/min (expect 15.00), minutes to 95 C=%.2f (expect 3.50)\n", slope,
                       minutes));
    // Slopes from 14.5 to 15.5 and minutes from 3.3 to 3.7 pass; a NaN fails, since its
    // comparisons are false.
    bool ok = std::fabs(slope - 15) <= 0.5 && std::fabs(minutes - 3.5) <= 0.2;
    report(ok ? "selftest: ok (slope math verified on mock data; no-sensor path exercised)\n" : "selftest: FAIL\n");
    return ok ? 0 : 1;
}

SessionChange run_selftest_action()
{
    // The self-test takes the window off a live run: it stops it first, as Stop does.
    SessionChange change = stop_tracking();
    change.event = SessionEvent::Selftest;
    // Added to the mask, not assigned: after a live run the view and readings bits of Stop
    // survive, and when idle only the activity text is published.
    change.mask |= kChangedActivity;
    change.activity = run_selftest() != 0 ? "selftest: FAIL (see stdout)" : "selftest: PASS";
    return change;
}
