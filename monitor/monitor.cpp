#include "monitor/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "monitor/forecast.h"
#include "posix/number.h"

namespace {

double leading_number(const std::string& text)
{
    const NumberRead n = number_read(text.c_str());
    // A NaN would fail every clamp below and become the interval itself.
    if (!n.found || std::isnan(n.value)) return 0;
    return n.value;
}
}  // namespace

void series_append(ZoneSeries& s, double value)
{
    s.recent[s.length % kSeriesShown] = value;
    ++s.length;
}

std::vector<double> series_recent(const ZoneSeries& s)
{
    std::vector<double> out;
    series_recent_fill(out, s);
    return out;
}

void series_recent_fill(std::vector<double>& out, const ZoneSeries& s)
{
    long n = s.length < kSeriesShown ? s.length : kSeriesShown;
    // Oldest kept value first: from the ring's next write position to its end, then the start.
    long oldest = (s.length - n) % kSeriesShown;
    long first_part = n < kSeriesShown - oldest ? n : kSeriesShown - oldest;
    out.clear();
    out.reserve(size_t(kSeriesShown));  // at once: a kept vector would grow by one every tick
    out.insert(out.end(), s.recent + oldest, s.recent + oldest + first_part);
    out.insert(out.end(), s.recent, s.recent + (n - first_part));
}

double interval_from_text(const std::string& text)
{
    double v = leading_number(text);
    if (v <= 0) return kIntervalDefaultS;
    return std::clamp(v, kIntervalMinS, kIntervalMaxS);
}

double throttle_from_text(const std::string& text)
{
    double v = leading_number(text);
    if (v <= 0) return kDefaultLimitC;
    return std::clamp(v, kLimitMinC, kLimitMaxC);
}

namespace {

// Samples times[0 .. n-1], temps[0 .. n-1].
struct SampleRun {
    const double* times;
    const double* temps;
    int n;
};

// mean_t, mean_T, then Sxy / Sxx; each sum over the first run, then the second, each in index
// order, so the result depends on nothing but the samples and their order.
double fit_runs(SampleRun a, SampleRun b)
{
    const SampleRun runs[2] = {a, b};
    int n = a.n + b.n;
    if (n <= 0) return 0;
    double sum_t = 0, sum_T = 0;
    for (const SampleRun& r : runs)
        for (int i = 0; i < r.n; ++i) {
            sum_t += r.times[i];
            sum_T += r.temps[i];
        }
    double mean_t = sum_t / n, mean_T = sum_T / n;
    double sxy = 0, sxx = 0;
    for (const SampleRun& r : runs)
        for (int i = 0; i < r.n; ++i) {
            double dt = r.times[i] - mean_t;
            sxy += dt * (r.temps[i] - mean_T);
            sxx += dt * dt;
        }
    if (sxx == 0) return 0;
    return sxy / sxx * 60;  // C/s to C/min
}

}  // namespace

double fit_slope(const double* times, const double* temps, int n)
{
    if (n <= 0) return 0;
    return fit_runs({times, temps, n}, {times, temps, 0});
}

void history_append(ZoneHistory& h, double t, double temp_c)
{
    if (h.count < kHistoryCapacity) {
        h.times[h.count] = t;
        h.temps[h.count] = temp_c;
        ++h.count;
        return;
    }
    h.times[h.oldest] = t;
    h.temps[h.oldest] = temp_c;
    h.oldest = (h.oldest + 1) % kHistoryCapacity;
}

double history_span_s(const ZoneHistory& h)
{
    if (h.count < 2) return 0;
    return h.times[(h.oldest + h.count - 1) % kHistoryCapacity] - h.times[h.oldest];
}

bool zone_fitted(const ThermalZone& z) { return z.history.has_reading && z.history.count >= 2; }

// Oldest first: from the oldest to the arrays' end, then the part that wrapped to the start.
double zone_slope(const ThermalZone& z)
{
    const ZoneHistory& h = z.history;
    return fit_runs({h.times + h.oldest, h.temps + h.oldest, h.count - h.oldest}, {h.times, h.temps, h.oldest});
}

double zone_limit_c(const ThermalZone& z) { return z.limit.source ? z.limit.celsius : kDefaultLimitC; }

void zone_refit(ThermalZone& z)
{
    if (!zone_fitted(z)) {
        z.forecast = ZoneForecast{};
        z.slope = 0;
        return;
    }
    const ZoneHistory& h = z.history;
    // Stored sample j, counted from the oldest, lives at ring(j).
    auto ring = [&h](int j) {
        const int k = h.oldest + j;
        return k < kHistoryCapacity ? k : k - kHistoryCapacity;
    };
    const int newest = h.count - 1;
    const double now = h.times[ring(newest)];
    // The readings in the window: the fewest from the newest back that reach one older than
    // kForecastSpanS, kForecastMinSamples at least. The times only grow (nominal tick times),
    // so the first such count is found by halving.
    int lo = std::min(kForecastMinSamples, h.count), hi = h.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (now - h.times[ring(newest - mid)] > kForecastSpanS) hi = mid;
        else lo = mid + 1;
    }
    const int n = lo;
    const int first = h.count - n;  // the window's oldest reading
    // Readings averaged as the exporter's window averages them (forecast.h): groups of a power
    // of two, the first at a ring place that it divides. Reading k since the reset lives at
    // k % kHistoryCapacity, so each group keeps its readings from tick to tick; groups that moved
    // with the window would change every average at every tick, and the forecast would follow
    // that noise. The interval is the readings' own: their times are nominal.
    static_assert((kHistoryCapacity & (kHistoryCapacity - 1)) == 0, "groups must divide the ring");
    const double spacing = (now - h.times[ring(first)]) / (n - 1);
    const int group = std::min(readings_per_sample(spacing, n), kHistoryCapacity);
    const double* times_at = h.times + ring(first);
    const double* temps_at = h.temps + ring(first);
    int m = n;
    thread_local std::vector<double> times, temps;
    bool averaged = false;
    if (group > 1 && h.count >= readings_unaveraged(group)) {
        // Whole groups only: from the first that starts in the window to the last complete one.
        times.clear();
        temps.clear();
        int from = first;
        while (ring(from) % group != 0) ++from;
        for (; from + group <= h.count; from += group) {
            const int at = ring(from);
            double sum_t = 0, sum_y = 0;
            for (int k = 0; k < group; ++k) sum_t += h.times[at + k], sum_y += h.temps[at + k];
            times.push_back(sum_t / group);
            temps.push_back(sum_y / group);
        }
        averaged = times.size() >= 2;
    }
    if (averaged) {
        times_at = times.data();
        temps_at = temps.data();
        m = int(times.size());
    } else if (ring(first) + n > kHistoryCapacity) {
        // Wrapped: the part up to the arrays' end, then the rest from their start.
        const int tail = kHistoryCapacity - ring(first);
        times.assign(times_at, times_at + tail);
        temps.assign(temps_at, temps_at + tail);
        times.insert(times.end(), h.times, h.times + (n - tail));
        temps.insert(temps.end(), h.temps, h.temps + (n - tail));
        times_at = times.data();
        temps_at = temps.data();
    }
    z.forecast = forecast_window(times_at, temps_at, m, h.current, zone_limit_c(z), &z.forecast);
    z.slope = z.forecast.heating_c_per_min;
}

void zone_store_sample(ThermalZone& z, double t, double temp_c)
{
    ZoneHistory& h = z.history;
    h.has_reading = 1;
    h.current = temp_c;
    history_append(h, t, temp_c);
    zone_refit(z);
}

double time_to_throttle(double current_c, double slope, double throttle_c, double heating_slope)
{
    if (throttle_c <= current_c) return 0;
    if (slope <= heating_slope) return INFINITY;
    return (throttle_c - current_c) / slope;
}

double minutes_to_throttle(double current_c, double slope_c_per_min, double throttle_c)
{
    return time_to_throttle(current_c, slope_c_per_min, throttle_c, kHeatingSlope);
}

double seconds_to_throttle(double current_c, double slope_c_per_s, double throttle_c)
{
    return time_to_throttle(current_c, slope_c_per_s, throttle_c, kHeatingSlope / 60);
}

std::string minutes_text(double current_c, double slope, double throttle_c)
{
    return minutes_text(minutes_to_throttle(current_c, slope, throttle_c));
}

std::string minutes_text(double minutes)
{
    std::string text;
    minutes_append(text, minutes);
    return text;
}

void minutes_append(std::string& out, double minutes)
{
    if (minutes == 0) out += "AT THROTTLE";
    else if (std::isinf(minutes)) out += "none (stable/cooling)";
    else number_append_fixed(out, minutes, 1);
}

double tick_due_s(long slot, double interval_s) { return double(slot + 1) * interval_s; }

long tick_slot(double elapsed_s, long next_slot, double interval_s)
{
    const double due = std::floor(elapsed_s / interval_s) - 1;
    // Also for a clock or an interval that is no usable number, or an absurd gap.
    if (!(due > double(next_slot)) || !(due < 1e15)) return next_slot;
    return long(due);
}
