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

// What one window says about where a zone is going. Every reader of a zone's heating rate and
// time to its limit reads these, made once per tick.
struct ZoneForecast {
    bool fitted = false;           // two samples or more
    double slope_c_per_s = 0;      // the heating rate now
    double heating_c_per_min = 0;  // the same in C/min
    bool has_plateau = false;      // the samples show the curve flattening
    double plateau_c = 0;          // T-infinity of dT/dt = (T-infinity - T) / tau
    double tau_s = 0;
    double seconds_to_throttle = 0;  // 0 at or past the limit, +inf when not heading there
    // The same time in minutes. Where the straight line answers, both are what the line gives
    // in its own unit (minutes_to_throttle of the slope in C/min), to the last bit.
    double minutes_to_throttle = 0;
};
// The forecast over samples oldest first, the newest at n - 1 (current_c its reading): load
// edges, the die and heatsink after a rise, bursts by their envelope, breaks in the heating, and
// the plateau; with no load change and no clear bend, the least-squares line over all n. A zone
// whose fit has not risen 2 C over its samples (or as much as it has left) is not heading for
// its limit.
ZoneForecast forecast_window(const double* times, const double* temps, int n, double current_c, double limit_c);

// A zone's throttle temperature and where it came from.
struct ZoneLimit {
    double celsius = kDefaultLimitC;
    const char* source = "default";  // "passive", "critical", "max", "crit", "default", or the given one's
};
// A limit given for every zone (the exporter's --throttle, a number typed in the window) wins;
// else the kernel's, when it lies within kLimitMinC .. kLimitMaxC; else the default.
ZoneLimit zone_limit_choose(const SensorLimit& kernel, std::optional<ZoneLimit> given = std::nullopt);
