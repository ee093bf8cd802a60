// Backtest of the time to throttle on the load patterns of tests/support/load_sim.h,
// deterministic (seeded, no clock): every pattern, 8 seeds of 16 zones, sampled every 2 s into
// the exporter's 300 s window. For the forecast and for the straight lines beside it (the
// window's old line over all samples, the line over the window, and predict_linear over 2 and
// 5 minutes compared with the limit), per pattern:
//   caught   crossing zones whose crossing comes 90 s or more after its load change, warned
//            60 s or more ahead: under 300 s from some tick to the crossing, and the warning
//            held 60 s (the shipped rule: `< 300` for 1m); lead = crossing - that tick
//   lead     median lead over those zones (0 for a zone not warned)
//   held     zones that never cross and never headed past their limit, under 300 s for 60 s or
//            more at some point
//   tick     the same zones, under 300 s at any tick
//   short    zones that headed past their limit but never crossed, because their load ended
//            first (a cycle's on phase), warned with the rule: the time told was true while the
//            load lasted, so these are counted apart from the false alarms
//   flips    finite <-> +Inf changes per load change (all zones), and zones with more flips
//            than load changes
//   err      median relative error while 60-300 s are truly left, after the load change
// With --intervals 0.5,1,2,5,10 it prints the forecast's goals per pattern at each of those
// sampling intervals instead, fed as the window feeds its zones and as the exporter does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "monitor/forecast.h"
#include "monitor/monitor.h"
#include "tests/support/load_sim.h"

namespace {

constexpr double kWindow = 300;
constexpr double kWarnBelow = 300;
constexpr double kFor = 60;
constexpr double kMinCauseLead = 90;
constexpr int kSeeds = 8;
constexpr int kZonesPerSeed = 16;

enum Predictor { Forecast, AllSamples, WindowLine, Linear2m, Linear5m, kPredictors };
const char* kNames[kPredictors] = {"forecast", "line, all samples", "line, window", "predict_linear 2m",
                                   "predict_linear 5m"};

double line_seconds(double current, double slope_c_per_s, double limit)
{
    return time_to_throttle(current, slope_c_per_s, limit, kHeatingSlope / 60);
}

// predict_linear(x[span], t) >= limit solved for t: the fitted line's value now, not the reading.
double predict_linear_seconds(const double* t, const double* y, int n, double limit)
{
    if (n < 2) return INFINITY;
    double mt = 0, my = 0;
    for (int i = 0; i < n; ++i) mt += t[i], my += y[i];
    mt /= n, my /= n;
    double sxy = 0, sxx = 0;
    for (int i = 0; i < n; ++i) sxy += (t[i] - mt) * (y[i] - my), sxx += (t[i] - mt) * (t[i] - mt);
    if (sxx == 0) return INFINITY;
    double slope = sxy / sxx;
    double now = my + slope * (t[n - 1] - mt);
    if (now >= limit) return 0;
    if (slope <= 0) return INFINITY;
    return (limit - now) / slope;
}

struct Tally {
    int eligible = 0, caught = 0;
    std::vector<double> leads;
    int never = 0, held = 0, ticked = 0;
    int stopped = 0, stopped_held = 0;
    int flips = 0, changes = 0, zones_over = 0;
    std::vector<double> errors;
};

double median(std::vector<double> v)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How a zone's readings reach the forecast: the main table's window of every reading, or the
// feeds of the two programs.
enum class Feed { Plain, Window, Exporter };

void run_zone(const SimZone& z, Tally (&tally)[kPredictors], Feed feed = Feed::Plain)
{
    const int n = int(z.times.size());
    SampleWindow w;
    const int readings = int(std::ceil(kWindow / z.interval_s)) + 1;
    window_init(w, readings, feed == Feed::Exporter ? readings_per_sample(z.interval_s, readings) : 1);
    // 64 KiB: not on the stack.
    static std::unique_ptr<ThermalZone> zone(new ThermalZone{});
    *zone = ThermalZone{};
    zone->limit = ZoneLimit{z.limit_c, "typed"};
    std::vector<double> predicted[kPredictors];
    for (auto& p : predicted) p.reserve(size_t(n));
    ZoneForecast f{};
    for (int k = 0; k < n; ++k) {
        const double t = z.times[size_t(k)], reading = z.readings[size_t(k)];
        window_push(w, t, reading, kWindow);
        const double* wt = w.times.data() + w.begin;
        const double* wy = w.temps.data() + w.begin;
        const int wn = window_count(w);
        if (feed == Feed::Window) {
            zone_store_sample(*zone, t, reading);
            f = zone->forecast;
        } else if (feed == Feed::Exporter) {
            f = window_forecast(w, reading, z.limit_c, &f);
        } else {
            f = forecast_window(wt, wy, wn, reading, z.limit_c, &f);
        }
        predicted[Forecast].push_back(forecast_warning_seconds(f));
        predicted[AllSamples].push_back(
            k < 1 ? INFINITY : line_seconds(reading, fit_slope(z.times.data(), z.readings.data(), k + 1) / 60, z.limit_c));
        predicted[WindowLine].push_back(wn < 2 ? INFINITY : line_seconds(reading, fit_slope(wt, wy, wn) / 60, z.limit_c));
        for (auto [p, span] : {std::pair{Linear2m, 120.0}, std::pair{Linear5m, 300.0}}) {
            int first = k;
            while (first > 0 && t - z.times[size_t(first - 1)] <= span) --first;
            predicted[p].push_back(
                predict_linear_seconds(z.times.data() + first, z.readings.data() + first, k + 1 - first, z.limit_c));
        }
    }

    const double cross = z.crossing_s;
    const double cause = cross >= 0 ? sim_cause_before(z, cross) : 0;
    for (int p = 0; p < kPredictors; ++p) {
        Tally& y = tally[p];
        const std::vector<double>& v = predicted[p];
        int flips = 0;
        double run_from = -1, longest = 0, warn_start = -1;
        bool ticked = false;
        for (int k = 0; k < n; ++k) {
            const double t = z.times[size_t(k)];
            if (k > 0 && std::isinf(v[size_t(k)]) != std::isinf(v[size_t(k - 1)])) ++flips;
            if (v[size_t(k)] < kWarnBelow) {
                if (run_from < 0) run_from = t;
                ticked = true;
                longest = std::max(longest, t - run_from);
            } else {
                run_from = -1;
            }
            if (cross >= 0 && t < cross) warn_start = run_from;
            const double left = cross - t;
            if (cross >= 0 && t >= cause && left >= 60 && left <= 300)
                y.errors.push_back(std::min(std::fabs(v[size_t(k)] - left) / left, 10.0));
        }
        int changes = int(z.causes.size());
        y.flips += flips;
        y.changes += changes;
        if (flips > changes) ++y.zones_over;
        if (cross >= 0 && cross - cause >= kMinCauseLead) {
            ++y.eligible;
            double lead = warn_start >= 0 ? cross - warn_start : 0;
            // The rule fires only once the warning has held a minute; a crossing sooner than
            // that still counts when the warning held up to it.
            if (lead >= 60) ++y.caught;
            y.leads.push_back(lead);
        } else if (z.never_crosses && z.heads_past) {
            ++y.stopped;
            if (longest >= kFor) ++y.stopped_held;
        } else if (z.never_crosses) {
            ++y.never;
            if (longest >= kFor) ++y.held;
            if (ticked) ++y.ticked;
        }
    }
}

std::string ratio(int a, int b) { return std::to_string(a) + "/" + std::to_string(b); }

}  // namespace

// The forecast's goals per pattern at one sampling interval, through one feed.
void print_interval(double interval_s, Feed feed)
{
    std::printf("\nforecast at %g s ticks, fed as the %s does\n", interval_s, feed == Feed::Window ? "window" : "exporter");
    std::printf("  %-16s %9s %8s %8s %8s %14s %6s %8s\n", "pattern", "caught", "lead", "held", "tick", "flips/change",
                "err", "short");
    Tally all;
    auto row = [](const char* name, const Tally& y) {
        char flips[48];
        std::snprintf(flips, sizeof flips, "%.2f (%d)", y.changes ? double(y.flips) / y.changes : 0.0, y.zones_over);
        std::printf("  %-16s %9s %6.0f s %8s %8s %14s %6.2f %8s\n", name, ratio(y.caught, y.eligible).c_str(),
                    median(y.leads), ratio(y.held, y.never).c_str(), ratio(y.ticked, y.never).c_str(), flips,
                    median(y.errors), ratio(y.stopped_held, y.stopped).c_str());
    };
    for (int pi = 0; pi < kLoadPatterns; ++pi) {
        Tally tally[kPredictors];
        for (int seed = 1; seed <= kSeeds; ++seed)
            for (int i = 0; i < kZonesPerSeed; ++i)
                run_zone(sim_zone(LoadPattern(pi), uint64_t(seed), i, interval_s), tally, feed);
        const Tally& y = tally[Forecast];
        row(load_pattern_name(LoadPattern(pi)), y);
        all.eligible += y.eligible, all.caught += y.caught, all.never += y.never, all.held += y.held;
        all.stopped += y.stopped, all.stopped_held += y.stopped_held;
        all.ticked += y.ticked, all.flips += y.flips, all.changes += y.changes, all.zones_over += y.zones_over;
        all.leads.insert(all.leads.end(), y.leads.begin(), y.leads.end());
        all.errors.insert(all.errors.end(), y.errors.begin(), y.errors.end());
    }
    row("all", all);
}

int main(int argc, char** argv)
{
    // --intervals 0.5,1,2,5,10 [--feed window|exporter|both]: the tables per interval only.
    std::vector<double> intervals;
    std::string feeds = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--intervals") == 0) {
            for (char* p = argv[i + 1]; *p;) {
                char* end = nullptr;
                const double v = std::strtod(p, &end);
                if (end == p) break;
                if (v > 0) intervals.push_back(v);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (std::strcmp(argv[i], "--feed") == 0) {
            feeds = argv[i + 1];
        }
    }
    if (!intervals.empty()) {
        for (double interval : intervals) {
            if (feeds != "exporter") print_interval(interval, Feed::Window);
            if (feeds != "window") print_interval(interval, Feed::Exporter);
        }
        return 0;
    }

    std::printf("backtest: %d seeds x %d zones per pattern, 2 s ticks, window %g s; warning = under %g s, rule = held "
                "%g s\n",
                kSeeds, kZonesPerSeed, kWindow, kWarnBelow, kFor);
    std::printf("goals: caught all, lead >= 120 s, held <= 1/32, tick <= 1/16, flips <= 1 per load change, err <= 0.25\n");
    Tally all[kPredictors];
    for (int pi = 0; pi < kLoadPatterns; ++pi) {
        Tally tally[kPredictors];
        for (int seed = 1; seed <= kSeeds; ++seed)
            for (int i = 0; i < kZonesPerSeed; ++i) run_zone(sim_zone(LoadPattern(pi), uint64_t(seed), i), tally);
        std::printf("\n%s\n", load_pattern_name(LoadPattern(pi)));
        std::printf("  %-20s %9s %8s %8s %8s %14s %6s %8s\n", "predictor", "caught", "lead", "held", "tick",
                    "flips/change", "err", "short");
        for (int p = 0; p < kPredictors; ++p) {
            const Tally& y = tally[p];
            char flips[48];
            std::snprintf(flips, sizeof flips, "%.2f (%d)", y.changes ? double(y.flips) / y.changes : 0.0,
                          y.zones_over);
            std::printf("  %-20s %9s %6.0f s %8s %8s %14s %6.2f %8s\n", kNames[p],
                        ratio(y.caught, y.eligible).c_str(), median(y.leads), ratio(y.held, y.never).c_str(),
                        ratio(y.ticked, y.never).c_str(), flips, median(y.errors),
                        ratio(y.stopped_held, y.stopped).c_str());
            Tally& a = all[p];
            a.eligible += y.eligible, a.caught += y.caught, a.never += y.never, a.held += y.held;
            a.stopped += y.stopped, a.stopped_held += y.stopped_held;
            a.ticked += y.ticked, a.flips += y.flips, a.changes += y.changes, a.zones_over += y.zones_over;
            a.leads.insert(a.leads.end(), y.leads.begin(), y.leads.end());
            a.errors.insert(a.errors.end(), y.errors.begin(), y.errors.end());
        }
    }
    std::printf("\nall patterns\n");
    for (int p = 0; p < kPredictors; ++p) {
        const Tally& y = all[p];
        std::printf("  %-20s %9s %6.0f s %8s %8s %8.2f (%d) %6.2f %8s\n", kNames[p],
                    ratio(y.caught, y.eligible).c_str(), median(y.leads), ratio(y.held, y.never).c_str(),
                    ratio(y.ticked, y.never).c_str(), y.changes ? double(y.flips) / y.changes : 0.0, y.zones_over,
                    median(y.errors), ratio(y.stopped_held, y.stopped).c_str());
    }
    return 0;
}
