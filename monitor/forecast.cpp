#include "monitor/forecast.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "monitor/monitor.h"  // fit_slope, seconds_to_throttle

namespace {

// The plateau fit needs this many samples after the last load step; fewer, and the line answers.
constexpr int kPlateauMinSamples = 10;
// Samples of the local slope that finds a load step, and how long the die takes to follow one.
constexpr int kStepSamples = 5;
constexpr double kDieSettleSeconds = 30;
constexpr double kStepRatio = 3;
// The grid of time constants tried, 30 s to about 12 minutes, and the heatsink's typical one.
constexpr double kTauMin = 30;
constexpr double kTauRatio = 1.15;
constexpr int kTauSteps = 24;
constexpr double kTauPrior = 180;
constexpr double kPriorWeight = 10;
// Variance of a reading: whole degrees (1/12) and some 0.3 C of sensor noise.
constexpr double kNoiseVariance = 0.17;

// e^x; a short series for the small steps of a sampling gap over a time constant.
double exp_small(double x)
{
    if (x > 0.1 || x < 0) return std::exp(x);
    return 1 + x * (1 + x * (0.5 + x * (1.0 / 6 + x * (1.0 / 24 + x / 120))));
}

// The slowest tau of the grid: the curve shows no bend the window can see.
bool slowest_tau(double tau) { return tau >= kTauMin * std::pow(kTauRatio, kTauSteps - 1) * 0.999; }

}  // namespace

void window_init(SampleWindow& w, int readings)
{
    w = SampleWindow{};
    w.per_sample = (readings + kWindowMaxSamples - 1) / kWindowMaxSamples;
    if (w.per_sample < 1) w.per_sample = 1;
    w.max_samples = std::max(2, (readings + w.per_sample - 1) / w.per_sample);
    size_t capacity = size_t(w.max_samples + w.max_samples / 2 + 2);
    w.times.resize(capacity);
    w.temps.resize(capacity);
}

int window_count(const SampleWindow& w) { return w.end - w.begin + (w.pending > 0); }

void window_push(SampleWindow& w, double t, double temp, double span_s)
{
    // Not a number, or an infinite one, is no reading: it would poison every sum of the fit.
    if (!std::isfinite(t) || !std::isfinite(temp)) return;
    while (w.begin < w.end && (t - w.times[size_t(w.begin)] > span_s || w.end - w.begin >= w.max_samples)) ++w.begin;
    // Room for the sample being averaged, at `end`.
    if (size_t(w.end) + 1 >= w.times.size()) {
        int n = w.end - w.begin;
        std::memmove(w.times.data(), w.times.data() + w.begin, size_t(n) * sizeof(double));
        std::memmove(w.temps.data(), w.temps.data() + w.begin, size_t(n) * sizeof(double));
        w.begin = 0;
        w.end = n;
    }
    w.sum_t += t;
    w.sum_temp += temp;
    ++w.pending;
    // The partial average counts already, so the newest reading is always in the fit.
    w.times[size_t(w.end)] = w.sum_t / w.pending;
    w.temps[size_t(w.end)] = w.sum_temp / w.pending;
    if (w.pending < w.per_sample) return;
    ++w.end;
    w.pending = 0;
    w.sum_t = w.sum_temp = 0;
}

ZoneForecast forecast_window(const double* times, const double* temps, int n, double current_c, double limit_c)
{
    ZoneForecast f;
    // Without a current temperature there is nothing to tell.
    if (n < 2 || std::isnan(current_c)) return f;
    f.fitted = true;
    f.slope_c_per_s = fit_slope(times, temps, n) / 60;
    f.seconds_to_throttle = seconds_to_throttle(current_c, f.slope_c_per_s, limit_c);
    if (n < kPlateauMinSamples || f.seconds_to_throttle == 0) return f;

    // A load step shows as the steepest few samples (a chord is enough to find it); the die
    // settles within half a minute of it, and only what follows is the heatsink's approach.
    int peak = 0;
    double peak_slope = -INFINITY;
    for (int j = 0; j + kStepSamples <= n; ++j) {
        double span = times[j + kStepSamples - 1] - times[j];
        if (!(span > 0)) continue;
        double slope = (temps[j + kStepSamples - 1] - temps[j]) / span;
        if (slope > peak_slope) peak_slope = slope, peak = j;
    }
    // Steeper than the whole window by far: a step, not the start of a smooth approach.
    int first = 0;
    if (peak > 0 && peak_slope > kStepRatio * std::max(f.slope_c_per_s, 0.0)) {
        double step_t = times[peak + kStepSamples / 2];
        first = peak + kStepSamples / 2;
        while (first < n && times[first] - step_t < kDieSettleSeconds) ++first;
    }
    int count = n - first;
    if (count < kPlateauMinSamples) return f;

    // T = Tinf - A exp(-(t - t_now) / tau): for each tau of a log grid a linear fit in
    // x = exp((t_now - t) / tau), scored by its squared error in units of the sensor's noise
    // plus a pull toward a typical heatsink: a short stretch of a slow curve fits many tau
    // almost equally well, and the prior decides between them rather than the noise.
    const double* t = times + first;
    const double* y = temps + first;
    double mean_y = 0;
    for (int i = 0; i < count; ++i) mean_y += y[i];
    mean_y /= count;
    double syy = 0;
    for (int i = 0; i < count; ++i) syy += (y[i] - mean_y) * (y[i] - mean_y);
    double best_score = INFINITY, best_tau = 0, best_plateau = 0, best_gap = 0;
    double tau = kTauMin;
    for (int g = 0; g < kTauSteps; ++g, tau *= kTauRatio) {
        // x from the newest sample back, one factor per gap: the sums in one pass.
        double x = 1, sx = 0, sxx = 0, sxy = 0;
        for (int i = count - 1; i >= 0; --i) {
            if (i < count - 1) x *= exp_small((t[i + 1] - t[i]) / tau);
            sx += x;
            sxx += x * x;
            sxy += x * (y[i] - mean_y);
        }
        double cxx = sxx - sx * sx / count;
        if (!(cxx > 1e-12)) continue;
        double beta = sxy / cxx;
        double sse = syy - beta * sxy;
        double pull = std::log(tau / kTauPrior);
        double score = sse / kNoiseVariance + kPriorWeight * pull * pull;
        if (score < best_score)
            best_score = score, best_tau = tau, best_plateau = mean_y - beta * sx / count, best_gap = -beta;
    }
    // Not flattening (cooling, or no curvature at the slowest tau): the line stands.
    if (!(best_gap > 0) || slowest_tau(best_tau)) return f;
    f.has_plateau = true;
    f.tau_s = best_tau;
    f.plateau_c = best_plateau;
    if (current_c >= limit_c) f.seconds_to_throttle = 0;
    else if (f.plateau_c <= limit_c) f.seconds_to_throttle = INFINITY;
    else f.seconds_to_throttle = std::max(0.0, f.tau_s * std::log(best_gap / (f.plateau_c - limit_c)));
    return f;
}

ZoneLimit zone_limit_choose(const SensorLimit& kernel, std::optional<ZoneLimit> given)
{
    if (given) return *given;
    double c = double(kernel.millidegrees) / 1000;
    if (kernel.source && c >= kLimitMinC && c <= kLimitMaxC) return {c, kernel.source};
    return {};
}
