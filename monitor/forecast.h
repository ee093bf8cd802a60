// Where each zone is going: its recent samples, the forecast made from them once per tick, and
// the limit it is judged against. Plain arithmetic over arrays, no I/O beyond what the caller
// reads: the exporter and the window share it.
#pragma once
#include <optional>
#include <vector>

struct SensorLimit;  // monitor/sensors.h

// The forecast reads samples about kSampleSpacingS apart, the spacing its noise model and its
// counts of samples are made for: whole-degree readings taken closer repeat each other, and
// four of them are no more evidence than one. So readings taken closer are averaged, a power of
// two of them to a sample, counted from the first reading so every group keeps its readings
// from tick to tick; only whole groups are fitted, the newest reading being where the zone is.
// Both programs feed their zones so: the window over its stored readings (zone_refit), the
// exporter as it takes them (SampleWindow).
constexpr double kSampleSpacingS = 2;
// The fewest samples a curve is fitted to: a whole window of fewer, with no load change,
// answers with the least-squares line. Until this many readings and two whole samples are in,
// the readings themselves are the samples, so a short history is that line through them.
constexpr int kCurveMinSamples = 10;
// Readings to a sample at interval_s: the power of two that puts samples nearest
// kSampleSpacingS apart, 1 from about 1.4 s up; more while `readings` would make more than
// kWindowMaxSamples samples.
constexpr int kWindowMaxSamples = 256;
int readings_per_sample(double interval_s, int readings = 0);
// The readings taken one by one before averaging starts, at per_sample readings to a sample.
int readings_unaveraged(int per_sample);

// The samples of the last window seconds, oldest first and contiguous, so a fit reads them
// in place: appends go to the end, and the live part moves to the front when the end is reached.
// Each sample is the average of per_sample readings; the average still being gathered is kept
// at `end`, outside the whole samples.
struct SampleWindow {
    std::vector<double> times, temps;  // capacity max_samples + max_samples / 4 + 2 at least
    int begin = 0, end = 0;
    int max_samples = 0;
    int per_sample = 1;          // readings averaged into one sample
    int pending = 0;             // readings in the sample being averaged
    double sum_t = 0, sum_temp = 0;
    long readings = 0;           // taken since init
    int unaveraged = 0;          // readings_unaveraged(per_sample)
};
// Room for `readings` readings over the window, averaged min_per_sample or more to a sample.
void window_init(SampleWindow& w, int readings, int min_per_sample = 1);
// Adds the reading (t, temp) and drops samples older than t - span_s.
void window_push(SampleWindow& w, double t, double temp, double span_s);
// Samples in the window, the one being averaged included.
int window_count(const SampleWindow& w);
// The samples the forecast reads, from w.begin: the whole ones, or while fewer than two are
// whole, the one being averaged too.
int window_fit_count(const SampleWindow& w);
struct ZoneForecast;
// forecast_window over window_fit_count(w) samples.
ZoneForecast window_forecast(const SampleWindow& w, double current_c, double limit_c, const ZoneForecast* previous);

// What one window says about where a zone is going. Every reader of a zone's heating rate and
// time to its limit reads these, made once per tick. All zero (value-initialised) is "not fitted".
struct ZoneForecast {
    bool fitted;               // two samples or more
    double slope_c_per_s;      // the heating rate now
    double heating_c_per_min;  // the same in C/min
    bool has_plateau;          // the samples show the curve flattening
    double plateau_c;          // T-infinity of dT/dt = (T-infinity - T) / tau
    double tau_s;
    double seconds_to_throttle;  // 0 at or past the limit, +inf when not heading there
    // The same time in minutes. Where the straight line answers, both are what the line gives
    // in its own unit (minutes_to_throttle of the slope in C/min), to the last bit.
    double minutes_to_throttle;
    // The fit has risen 2 C over its samples, or within 2 C of the limit by what is left (1 C
    // at least): only then does the zone count as heading there. One step of a whole-degree
    // sensor is no evidence; nor is a straight line's time while the rise could still bend to a
    // plateau below the limit, as a heatsink's does, unless the history is too short for a curve.
    bool evidence;
    double made_at_s;  // the newest sample's time: a verdict that stands counts down from it
};
// The forecast over samples oldest first, the newest at n - 1 (current_c its reading): load
// edges, the die and heatsink after a rise, bursts by their envelope, breaks in the heating, and
// the plateau; with no load change and no clear bend, the least-squares line over all n.
// With the zone's previous forecast, a plateau near the limit keeps the previous verdict until
// it is clearly past it, so noise does not flip the time between a number and never; the time
// it kept counts down with the clock, and the verdict ends when it runs out short of the limit.
ZoneForecast forecast_window(const double* times, const double* temps, int n, double current_c, double limit_c,
                             const ZoneForecast* previous = nullptr);
// The time a warning reads: the forecast's, or +inf while it shows no evidence of heating,
// +inf when not fitted. The seconds, which the exporter and the window's metrics file export,
// keep 0 at or past the limit whatever the evidence: it is there. The minutes, which raise the
// window's alert, do not: one step onto the limit is no evidence either. The window's texts
// show the forecast's own numbers.
double forecast_warning_seconds(const ZoneForecast& f);
double forecast_warning_minutes(const ZoneForecast& f);

// A zone's throttle temperature and where it came from: "passive", "critical", "max", "crit",
// "default", or what the caller named a limit given for every zone ("option", "typed").
// All zero is "none chosen".
struct ZoneLimit {
    double celsius;
    const char* source;
};
// A limit given for every zone (the exporter's --throttle, a number typed in the window) wins;
// else the kernel's, when it lies within kLimitMinC .. kLimitMaxC; else kDefaultLimitC.
ZoneLimit zone_limit_choose(const SensorLimit& kernel, std::optional<ZoneLimit> given = std::nullopt);
