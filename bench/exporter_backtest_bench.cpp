// Backtest of the time-to-throttle prediction on simulated load steps, deterministic (seeded, no
// clock). Each run: 64 zones idle at 35-50 C, a load step at a random moment, then a fast rise
// (the die, 10-20 C with tau 6-12 s) and a slow one (the heatsink, tau 120-300 s) to a plateau; half the
// zones settle at 98-115 C, above the 95 C limit, half at 70-92 C. Readings have 0.3 C of noise
// and whole-degree steps, every 2 s for 10 minutes.
//
// For the window program's line over all samples, the line over the exporter's window and the
// exporter's estimate it prints: crossing zones warned at least 60 s ahead and the median lead,
// never-crossing zones warned, and the median relative error of the prediction while 60-300 s
// are truly left. A warning is what the shipped rule does: under 300 s for one minute.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "io/metrics.h"
#include "monitor/monitor.h"
#include "exporter/exporter.h"

namespace {

constexpr double kLimit = 95;
constexpr double kInterval = 2;
constexpr double kRun = 600;
constexpr double kWarnBelow = 300;
constexpr double kFor = 60;

struct Trace {
    double t0, step, fast_tau, slow_tau, fast_rise, slow_rise;
    bool settles_above;
};

double truth(const Trace& z, double t)
{
    if (t < z.step) return z.t0;
    double d = t - z.step;
    return z.t0 + z.fast_rise * (1 - std::exp(-d / z.fast_tau)) + z.slow_rise * (1 - std::exp(-d / z.slow_tau));
}

// First time the true curve reaches the limit, or -1 within the run.
double crossing_time(const Trace& z)
{
    for (double t = 0; t <= kRun; t += 0.05)
        if (truth(z, t) >= kLimit) return t;
    return -1;
}

struct Tally {
    int crossing = 0, warned_in_time = 0;
    std::vector<double> leads;
    int never = 0, false_warnings = 0;
    int quick = 0;  // crossed within 150 s of the step: the die settling and the rule's minute leave less lead
    std::vector<double> rel_errors;
};

double median(std::vector<double> v)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum Predictor { AllSamples, WindowedLine, Estimate, kPredictors };
const char* kNames[kPredictors] = {"all samples, line", "window, line", "window, plateau estimate"};

void run_seed(unsigned seed, Tally (&tally)[kPredictors])
{
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    std::normal_distribution<double> noise(0, 0.3);
    for (int zi = 0; zi < 64; ++zi) {
        Trace z;
        z.settles_above = zi % 2 == 0;
        z.t0 = uniform(35, 50);
        z.step = uniform(10, 120);
        z.fast_tau = uniform(6, 12);
        z.slow_tau = uniform(120, 300);
        double plateau = z.settles_above ? uniform(98, 115) : uniform(70, 92);
        z.fast_rise = uniform(10, 20);
        z.slow_rise = (plateau - z.t0) - z.fast_rise;
        double cross = crossing_time(z);

        std::vector<double> times, temps;
        double fired[kPredictors], since[kPredictors];
        std::fill(fired, fired + kPredictors, -1.0);
        std::fill(since, since + kPredictors, -1.0);
        for (double t = 0; t <= kRun; t += kInterval) {
            double reading = std::round(truth(z, t) + noise(rng));
            times.push_back(t);
            temps.push_back(reading);
            int n = int(times.size());
            int first = n;
            while (first > 0 && t - times[size_t(first - 1)] <= kExporterDefaultWindow) --first;
            double predicted[kPredictors];
            predicted[AllSamples] = seconds_to_throttle(reading, fit_slope(times.data(), temps.data(), n) / 60, kLimit);
            predicted[WindowedLine] = seconds_to_throttle(
                reading, fit_slope(times.data() + first, temps.data() + first, n - first) / 60, kLimit);
            predicted[Estimate] =
                forecast_window(times.data() + first, temps.data() + first, n - first, reading, kLimit)
                    .seconds_to_throttle;
            for (int p = 0; p < kPredictors; ++p) {
                if (n < 2) continue;
                if (predicted[p] < kWarnBelow) {
                    if (since[p] < 0) since[p] = t;
                    if (fired[p] < 0 && t - since[p] >= kFor) fired[p] = t;
                } else {
                    since[p] = -1;
                }
                double left = cross - t;
                if (cross >= 0 && left >= 60 && left <= 300)
                    tally[p].rel_errors.push_back(std::min(std::fabs(predicted[p] - left) / left, 10.0));
            }
        }
        for (int p = 0; p < kPredictors; ++p) {
            Tally& y = tally[p];
            if (cross >= 0) {
                ++y.crossing;
                if (cross - z.step < 150) ++y.quick;
                double lead = fired[p] < 0 || fired[p] > cross ? -1 : cross - fired[p];
                if (lead >= 60) ++y.warned_in_time;
                if (lead >= 0) y.leads.push_back(lead);
            } else if (!z.settles_above) {
                ++y.never;
                if (fired[p] >= 0) ++y.false_warnings;
            }
        }
    }
}

}  // namespace

int main()
{
    Tally tally[kPredictors];
    const unsigned seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (unsigned seed : seeds) run_seed(seed, tally);
    std::printf("backtest: %zu runs of 64 zones, window %g s, limit %g C, warning = under %g s for %g s\n",
                std::size(seeds), kExporterDefaultWindow, kLimit, kWarnBelow, kFor);
    std::printf("%-26s %22s %12s %18s %16s\n", "predictor", "warned >= 60 s ahead", "median lead",
                "false warnings", "median rel.err");
    for (int p = 0; p < kPredictors; ++p) {
        const Tally& y = tally[p];
        char warned[32], falses[32];
        std::snprintf(warned, sizeof warned, "%d / %d", y.warned_in_time, y.crossing);
        std::snprintf(falses, sizeof falses, "%d / %d", y.false_warnings, y.never);
        std::printf("%-26s %22s %10.0f s %18s %16.2f\n", kNames[p], warned, median(y.leads), falses,
                    median(y.rel_errors));
    }
    std::printf("%d of the crossing zones crossed within 150 s of their load step\n", tally[0].quick);
    return 0;
}
