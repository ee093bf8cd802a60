// The headless exporter: every zone sampled on a monotonic clock into a window of the last
// --window seconds, forecast by the monitor once per tick, and the textfile for node exporter.
// No X, no window state: its own records over the monitor's discovery, reading and forecast.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "io/metrics.h"
#include "monitor/forecast.h"
#include "monitor/sensors.h"

constexpr double kExporterDefaultInterval = 2;
constexpr double kExporterDefaultWindow = 300;
constexpr double kExporterDefaultThrottle = kDefaultLimitC;

struct ExporterOptions {
    std::string metrics_file;
    double interval_s = kExporterDefaultInterval;
    double window_s = kExporterDefaultWindow;
    double throttle_c = kExporterDefaultThrottle;
    bool throttle_given = false;  // --throttle overrides every kernel limit
};

enum class ExporterParse { Run, ExitSuccess, ExitUsage };
// Prints help, version or the usage error itself.
ExporterParse exporter_parse(ExporterOptions& o, int argc, char** argv, FILE* out = stdout, FILE* err = stderr);
std::string exporter_usage_text();

// The limit --throttle gives every zone, source "option"; none without it.
std::optional<ZoneLimit> exporter_given_limit(const ExporterOptions& o);

struct ExporterZone {
    std::string name, chip, path;  // from discovery
    ZoneLimit limit;
    SampleWindow window;
    bool has_reading = false;
    double current = 0;
    ZoneForecast forecast;
};

struct ExporterState {
    ExporterOptions options;
    std::vector<ExporterZone> zones;
    long ticks = 0;
    MetricsFile file;
};

// Discovers the zones under sysfs_root and reads their limits.
void exporter_init(ExporterState& s, const ExporterOptions& o, const char* sysfs_root = "/sys");
// Reads every zone at time t (monotonic seconds) and refits.
void exporter_sample(ExporterState& s, double t);
// The textfile: the zone families with the plateau, and the exporter's gauges; `running` false
// for the last write on shutdown.
void exporter_format(std::string& out, const ExporterState& s, bool running);
// Formats and replaces the file; one warning on `warn_to` per streak of failures.
bool exporter_write(ExporterState& s, bool running, FILE* warn_to = stderr);
