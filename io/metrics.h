// The monitor's state in the Prometheus text exposition format, written to PYROLARK_METRICS_FILE
// for node exporter's textfile collector or any scraper. The file is replaced whole (written
// under a fresh hidden name in the same directory, then swapped in), so a reader never sees
// half of it. Only a regular file is replaced; anything else at the path is left alone.
// No X here.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "monitor/monitor.h"

// Appends `value` as the inside of a quoted label value: backslash, double quote and line feed
// escaped as \\, \" and \n. Bytes that do not form UTF-8 become U+FFFD: a parser refuses the
// whole file over one such byte, and sensor names come from files any driver can fill.
void metrics_append_label_value(std::string& out, const char* value);

// One zone as exported, whichever program measured it. The strings outlive the call.
struct MetricsZone {
    const char* name;
    const char* chip;
    const char* path;
    bool has_reading;
    double temperature_c;
    bool fitted;  // slope and seconds are meaningful
    double slope_c_per_s;
    double seconds_to_throttle;
    double throttle_c;
    const char* throttle_source;
    bool has_plateau;
    double plateau_c;
};

// At a constant slope: 0 at or above the throttle, +Inf unless heating faster than kHeatingSlope.
double seconds_to_throttle(double current_c, double slope_c_per_s, double throttle_c);

// Appends the zone families, each announced even without samples: temperature (zones with a
// reading), slope and seconds to throttle (fitted zones), the throttle temperature with its
// source, and with `with_plateau` the plateau estimate (zones that have one). Every sample is
// labelled zone, chip and path.
void metrics_append_zones(std::string& out, const MetricsZone* zones, int n, bool with_plateau);
// Appends one unlabelled gauge with its HELP and TYPE lines.
void metrics_append_gauge(std::string& out, const char* name, const char* help, double value);

// Replaces `out` with the exposition of `s`: the zone families (throttle from the window's
// setting, source "setting") and the throttle, tracked zones, tick and tracking gauges. Unless
// live sensors are being tracked it is the stopped form below.
void metrics_format(std::string& out, const MonitorState& s);
// What a window that tracks nothing live says: the zone families announced without a sample,
// tracked zones 0, tracking 0, and the throttle and the ticks of the last live run.
void metrics_format_stopped(std::string& out, double throttle_c, long ticks);

struct MetricsFile {
    std::string path;      // empty: nothing is written
    std::string text;      // reused from write to write
    bool warned = false;   // this failure streak has been reported
    // Told the hidden temporary file's name just before it is created and again once it is open,
    // and "" once it is gone; false from it ends the write there (and removes the file). Lets
    // another thread that abandons a stalled write remove the file by name. May be empty.
    std::function<bool(const std::string& temp)> temp_watch;
};
void metrics_file_init(MetricsFile& f, const char* path);
// Formats `s` and replaces the file. On failure the temporary file is removed, the first
// failure of a streak is reported on `warn_to` (a success ends the streak) and false is
// returned; the next call tries again.
bool metrics_file_write(MetricsFile& f, const MonitorState& s, FILE* warn_to = stderr);
// The same with whatever f.text holds already.
bool metrics_file_write_text(MetricsFile& f, FILE* warn_to = stderr);

// The program's metrics file: PYROLARK_METRICS_FILE read by metrics_start, which starts the
// writer thread (io/metrics_writer) when it is set (non-empty); a later call starts afresh. metrics_update formats `s`
// and hands it to the thread, never waiting for the file.
void metrics_start();
void metrics_update(const MonitorState& s);
// Waits until the texts handed over are written; false when `deadline_s` (monotonic) came first.
bool metrics_flush(double deadline_s);
// The last write, in the stopped form with the throttle and ticks of the last update, waited
// for until `deadline_s` (monotonic) and abandoned after. Any thread; later updates write
// nothing. True when it landed or no file is written.
bool metrics_stop(double deadline_s);
