// The headless exporter: every zone sampled on a monotonic clock into a window of the last
// --window seconds, forecast by the monitor once per tick, and the textfile for node exporter.
// No X, no window state: its own records over the monitor's discovery, reading and forecast.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "io/metrics.h"
#include "monitor/forecast.h"
#include "monitor/monitor.h"
#include "monitor/sensors.h"

constexpr double kExporterDefaultInterval = kIntervalDefaultS;
constexpr double kExporterDefaultWindow = 300;
constexpr double kExporterDefaultThrottle = kDefaultLimitC;
// Zones tracked at most; more are counted in pyrolark_untracked_zones and told once on stderr.
constexpr int kExporterMaxZones = 1024;
// Discovery runs again at least this often, and after a zone's reading fails.
constexpr double kRediscoverySeconds = 30;
// A fit needs this many readings in its window.
constexpr int kWindowMinIntervals = 5;

struct ExporterOptions {
    std::string metrics_file;
    std::string sysfs_root = "/sys";  // --sysfs: reads ROOT/class/thermal and ROOT/class/hwmon
    double interval_s = kExporterDefaultInterval;
    double window_s = kExporterDefaultWindow;
    double throttle_c = kExporterDefaultThrottle;
    bool throttle_given = false;  // --throttle overrides every kernel limit
    bool once = false;            // --once: one textfile body on standard output, then exit
};

enum class ExporterParse { Run, ExitSuccess, ExitUsage };
// Prints help, version or the usage error itself.
ExporterParse exporter_parse(ExporterOptions& o, int argc, char** argv, FILE* out = stdout, FILE* err = stderr);
std::string exporter_usage_text();

// The limit --throttle gives every zone, source "option"; none without it.
std::optional<ZoneLimit> exporter_given_limit(const ExporterOptions& o);

struct ExporterZone {
    SensorInfo info;  // from discovery: name, path, chip, sensor; all of it is the zone's identity
    ZoneLimit limit{};
    SampleWindow window;
    SensorFile file{};  // closed: a zone made without its fields set closes nothing
    bool has_reading = false;  // a reading since the zone was found
    bool fresh = false;        // the latest good reading is recent enough to export
    bool failing = false;      // the latest reading failed
    double current = 0;
    double last_good_t = 0;
    long read_errors = 0;
    ZoneForecast forecast{};
};

struct ExporterState {
    ExporterOptions options;
    std::vector<ExporterZone> zones;
    long ticks = 0;
    MetricsFile file;
    int max_zones = kExporterMaxZones;
    int untracked = 0;            // found beyond max_zones at the last discovery
    bool told_untracked = false;  // the one stderr line about them was printed
    double discovered_t = 0;      // time of the last discovery
    long discoveries = 0;
    ~ExporterState();
};

// Discovers the zones under the options' sysfs root and reads their limits; `warn_to` receives
// the one line about zones past max_zones.
void exporter_init(ExporterState& s, const ExporterOptions& o, FILE* warn_to = stderr);
// Finds the zones again at time t: a zone still there (same name, path, chip and sensor) keeps
// its samples, counters and limit, a new one starts afresh, and one gone leaves. With
// `reread_limits` (SIGHUP) every zone's limit is read again.
void exporter_rediscover(ExporterState& s, double t, FILE* warn_to = stderr, bool reread_limits = false);
// Reads every zone at time t (monotonic seconds) and forecasts it. Discovery runs again first
// when kRediscoverySeconds have passed, and after the readings when a zone's reading failed
// that had not failed before.
void exporter_sample(ExporterState& s, double t, FILE* warn_to = stderr);
// The textfile: the zone families with the plateau and the read errors, and the exporter's
// gauges; `running` false for the last write on shutdown.
void exporter_format(std::string& out, const ExporterState& s, bool running);
// Formats and replaces the file; one warning on `warn_to` per streak of failures.
bool exporter_write(ExporterState& s, bool running, FILE* warn_to = stderr);
// The line printed at start: the zones found and each limit with its source.
std::string exporter_start_line(const ExporterState& s);
