// Where each zone is going: its recent samples, the forecast made from them once per tick, and
// the limit it is judged against. Plain arithmetic over arrays, no I/O beyond what the caller
// reads: the exporter and the window share it.
#pragma once
#include <optional>
#include <vector>

#include "monitor/sensors.h"

// The limit of a zone whose kernel gives none that is usable.
constexpr double kDefaultLimitC = 95;

// The samples of the last window seconds, oldest first and contiguous, so a fit reads them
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
    double celsius = kDefaultLimitC;
    const char* source = "default";  // "passive", "critical", "max", "crit", "default", or the given one's
};
// A limit given for every zone (the exporter's --throttle, a number typed in the window) wins;
// else the kernel's, when it lies within kLimitMinC .. kLimitMaxC; else the default.
ZoneLimit zone_limit_choose(const SensorLimit& kernel, std::optional<ZoneLimit> given = std::nullopt);
