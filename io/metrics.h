// Zones and gauges in the Prometheus text exposition format, for node exporter's textfile
// collector or any scraper, from plain records whichever program measured them. The file is replaced whole (written
// under a fresh hidden name in the same directory, then swapped in), so a reader never sees
// half of it. Only a regular file is replaced; anything else at the path is left alone.
// No X here.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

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
    // With a sensor the labels are zone, chip and sensor (node exporter's pair, which survives a
    // reboot); without, zone, chip and path.
    const char* sensor = nullptr;
    double read_errors = 0;  // failed readings so far, for the counter family
};

// Appends the zone families, each announced even without samples: temperature (zones with a
// reading), slope and seconds to throttle (fitted zones), the throttle temperature with its
// source, with `with_plateau` the plateau estimate (zones that have one), and with
// `with_read_errors` the counter of failed readings of every zone. No label set comes twice: a
// zone whose labels read like an earlier zone's (names that differ only in bytes outside UTF-8)
// has its zone label numbered "X #2", "X #3", ... as discovery numbers names.
void metrics_append_zones(std::string& out, const MetricsZone* zones, int n, bool with_plateau,
                          bool with_read_errors = false);
// Appends one unlabelled gauge or counter with its HELP and TYPE lines.
void metrics_append_gauge(std::string& out, const char* name, const char* help, double value);
void metrics_append_counter(std::string& out, const char* name, const char* help, double value);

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
// Replaces the file with f.text. On failure the temporary file is removed, the first failure of
// a streak is reported on `warn_to` (a success ends the streak) and false is returned; the next
// call tries again. Nothing is written, and false returned, when f.path is empty.
bool metrics_file_write_text(MetricsFile& f, FILE* warn_to = stderr);
