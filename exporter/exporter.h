// The headless exporter: every zone sampled on a monotonic clock, fitted over the last --window
// seconds only, a plateau estimate for the time to throttle, and the textfile for node exporter.
// No X, no window state: its own records over the monitor's discovery, reading and fit.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "io/metrics.h"
#include "monitor/sensors.h"

constexpr double kExporterDefaultInterval = 2;
constexpr double kExporterDefaultWindow = 300;
constexpr double kExporterDefaultThrottle = 95;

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

// The samples of the last window seconds, oldest first and contiguous, so fit_slope reads them
// in place: appends go to the end, and the live part moves to the front when the end is reached.
// A short interval over a long window would keep thousands: then every `per_sample` readings
// are averaged into one sample, so no window holds more than kWindowMaxSamples; the average
// still being gathered is the newest sample meanwhile.
constexpr int kWindowMaxSamples = 512;
struct SampleWindow {
    std::vector<double> times, temps;  // capacity max_samples + max_samples / 2 + 2
    int begin = 0, end = 0;
    int max_samples = 0;
    int per_sample = 1;          // readings averaged into one sample
    int pending = 0;             // readings in the sample being averaged
    double sum_t = 0, sum_temp = 0;
};
// Room for `readings` readings over the window.
void window_init(SampleWindow& w, int readings);
// Adds the reading (t, temp) and drops samples older than t - span_s.
void window_push(SampleWindow& w, double t, double temp, double span_s);
int window_count(const SampleWindow& w);

// What one window says about where a zone is going.
struct ZoneForecast {
    bool fitted = false;       // two samples or more
    double slope_c_per_s = 0;  // least-squares line over the window
    bool has_plateau = false;  // the window showed the curve flattening
    double plateau_c = 0;      // T-infinity of dT/dt = (T-infinity - T) / tau
    double tau_s = 0;
    double seconds_to_throttle = 0;
};
// The line over the window, and the plateau of an exponential approach fitted to the samples
// after the last load step. While that stretch is too short to tell, or the curve does not bend
// toward a plateau, the straight line's time stands.
ZoneForecast forecast_window(const double* times, const double* temps, int n, double current_c, double limit_c);

// A zone's throttle temperature and where it came from.
struct ZoneLimit {
    double celsius = kExporterDefaultThrottle;
    const char* source = "default";  // "passive", "critical", "max", "crit", "default" or "option"
};
ZoneLimit zone_limit_choose(const SensorLimit& kernel, const ExporterOptions& o);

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
