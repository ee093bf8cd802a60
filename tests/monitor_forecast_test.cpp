// The forecast unit: the sample window, the windowed line, the plateau estimate, and the choice
// of each zone's limit from sysfs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <gtest/gtest.h>

#include "monitor/forecast.h"
#include "tests/monitor_test_util.h"
#include "tests/support/load_sim.h"
#include "tests/support/process.h"

namespace {

// A reading every `step` seconds from 0 to `span` of T0 + rise * (1 - exp(-t / tau)), whole degrees.
struct Trace {
    std::vector<double> times, temps;
};
Trace approach(double t0, double rise, double tau, double span, double step = 2)
{
    Trace tr;
    for (double t = 0; t <= span; t += step) {
        tr.times.push_back(t);
        tr.temps.push_back(std::round(t0 + rise * (1 - std::exp(-t / tau))));
    }
    return tr;
}

// The straight line's time, in seconds, at a slope in C/s.
double line_seconds(double current, double slope_c_per_s, double limit)
{
    return time_to_throttle(current, slope_c_per_s, limit, kHeatingSlope / 60);
}

ZoneForecast forecast(const Trace& tr, double limit)
{
    return forecast_window(tr.times.data(), tr.temps.data(), int(tr.times.size()), tr.temps.back(), limit);
}

TEST(ForecastWindow, KeepsOnlyTheLastSpanContiguous)
{
    SampleWindow w;
    window_init(w, 4);
    for (int i = 0; i < 50; ++i) window_push(w, 2.0 * i, 100 + i, 5);
    // Span 5 s at 2 s steps: the samples at 94, 96 and 98 s.
    ASSERT_EQ(window_count(w), 3);
    const double* t = w.times.data() + w.begin;
    const double* y = w.temps.data() + w.begin;
    EXPECT_EQ(t[0], 94);
    EXPECT_EQ(t[2], 98);
    EXPECT_EQ(y[2], 149);
    // The capacity bounds it when the span would hold more.
    window_init(w, 4);
    for (int i = 0; i < 9; ++i) window_push(w, i, i, 1000);
    EXPECT_EQ(window_count(w), 4);
    EXPECT_EQ(w.times[size_t(w.begin)], 5);
}

TEST(ForecastWindow, ManyReadingsAreAveragedIntoAtMostTheCap)
{
    // 150 s at 0.1 s: 1501 readings, six to a sample.
    SampleWindow w;
    window_init(w, 1501);
    EXPECT_EQ(w.per_sample, 6);
    EXPECT_LE(w.max_samples, kWindowMaxSamples);
    for (int i = 0; i < 12; ++i) window_push(w, 0.1 * i, i % 2 ? 51 : 50, 150);
    ASSERT_EQ(window_count(w), 2);
    EXPECT_NEAR(w.times[size_t(w.begin)], 0.25, 1e-12);
    EXPECT_EQ(w.temps[size_t(w.begin)], 50.5);
    // A reading starts the next average, which counts at once.
    window_push(w, 1.2, 52, 150);
    ASSERT_EQ(window_count(w), 3);
    EXPECT_EQ(w.temps[size_t(w.begin) + 2], 52);
    window_push(w, 1.3, 54, 150);
    EXPECT_EQ(window_count(w), 3);
    EXPECT_EQ(w.temps[size_t(w.begin) + 2], 53);
    for (int i = 12; i < 40000; ++i) window_push(w, 0.1 * i, 50, 150);
    EXPECT_LE(window_count(w), kWindowMaxSamples);
    EXPECT_GE(w.times[size_t(w.begin)], 0.1 * 40000 - 150 - 1);
}

// Readings closer than about 2 s are averaged, a power of two of them to a sample; a window
// longer than 256 samples of those averages more.
TEST(ForecastWindow, ReadingsToASampleByTheInterval)
{
    struct Case {
        double interval_s;
        int readings, per;
    } cases[] = {
        {0.1, 3001, 16}, {0.2, 1501, 8},   {0.3, 1001, 8}, {0.5, 601, 4}, {0.7, 430, 4}, {1, 301, 2},
        {1.4, 216, 2},   {1.5, 201, 1},    {2, 151, 1},    {10, 31, 1},   {60, 6, 1},    {2, 1801, 8},
        {0.1, 36001, 256}, {NAN, 10, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(readings_per_sample(c.interval_s, c.readings), c.per) << c.interval_s;
}

// Until ten readings and two whole samples are in, each reading is a sample of its own; then
// they are averaged into the groups they belong to, counted from the first reading, and only
// whole ones are fitted.
TEST(ForecastWindow, ReadingsOneByOneUntilTwoSamplesAndACurve)
{
    SampleWindow w;
    window_init(w, 601, readings_per_sample(0.5, 601));
    ASSERT_EQ(w.per_sample, 4);
    for (int i = 0; i < 9; ++i) window_push(w, 0.5 * i, 50 + i, 300);
    EXPECT_EQ(window_fit_count(w), 9);
    EXPECT_EQ(w.times[size_t(w.begin) + 8], 4);
    EXPECT_EQ(w.temps[size_t(w.begin) + 8], 58);
    window_push(w, 4.5, 59, 300);
    ASSERT_EQ(window_fit_count(w), 2);
    EXPECT_EQ(w.times[size_t(w.begin)], 0.75);
    EXPECT_EQ(w.temps[size_t(w.begin) + 1], 55.5);
    EXPECT_EQ(w.pending, 2);
    window_push(w, 5, 60, 300);
    EXPECT_EQ(window_fit_count(w), 2);
    window_push(w, 5.5, 61, 300);
    ASSERT_EQ(window_fit_count(w), 3);
    EXPECT_EQ(w.temps[size_t(w.begin) + 2], 59.5);
    // The newest reading is where the zone is: the line through the samples, from it.
    const ZoneForecast f = window_forecast(w, 61, 95, nullptr);
    ASSERT_TRUE(f.fitted);
    EXPECT_DOUBLE_EQ(f.slope_c_per_s, 2);
    EXPECT_DOUBLE_EQ(f.seconds_to_throttle, 17);
}

// Found by fuzz_forecast: one NaN reading made every later time to the limit NaN.
TEST(ForecastWindow, ReadingsThatAreNoNumberAreNoReadings)
{
    SampleWindow w;
    window_init(w, 8);
    window_push(w, 0, 50, 100);
    window_push(w, 2, NAN, 100);
    window_push(w, 4, INFINITY, 100);
    window_push(w, NAN, 51, 100);
    window_push(w, 6, 53, 100);
    ASSERT_EQ(window_count(w), 2);
    EXPECT_EQ(w.temps[size_t(w.begin) + 1], 53);
    const ZoneForecast f = forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, 2, 53, 95);
    EXPECT_TRUE(f.fitted);
    EXPECT_EQ(f.slope_c_per_s, 0.5);
    EXPECT_EQ(f.seconds_to_throttle, 84);
    // Without a current temperature there is no time to tell.
    EXPECT_FALSE(forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, 2, NAN, 95).fitted);
}

// Found by fuzz_forecast: along a steady rise the time to the limit jumped to +inf between two
// ticks, once when a plateau was fitted to a straight line, once when a rise of 4.5 C a reading
// (0.1 C/s at 45 s) read as load edges and the fit put the plateau under the current reading,
// once when a short window all along the rise read as a step whose onset had left it.
TEST(Forecast, SteadyRiseOnlyShortensTheTime)
{
    struct Case {
        double dt, span, rate, t0, temp0, limit;
    } cases[] = {
        {11.814351746802128, 330.80184891045957, 0.046887900, 556862.745, 57.68, 278.87445},
        {44.97, 854.4, 0.1, 1000, 16.87, 150},
        // And a window of ten readings along 0.5 C/s, wholly a rise under way, fitted as a step.
        {2.0093596241930758, 18.08423661773768, 0.5, 956880.65563955286, 120, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        SampleWindow w;
        window_init(w, int(std::ceil(c.span / c.dt)) + 1);
        const int full = int(std::ceil(c.span / c.dt)) + 2;  // the window holds only the rise from here on
        double previous = INFINITY;
        for (int k = 0; k < full + 40; ++k) {
            const double t = c.t0 + k * c.dt, temp = c.temp0 + c.rate * k * c.dt;
            if (temp >= c.limit) break;
            window_push(w, t, temp, c.span);
            const ZoneForecast f =
                forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, window_count(w), temp, c.limit);
            if (k < full) continue;
            ASSERT_TRUE(f.fitted);
            EXPECT_TRUE(std::isfinite(f.seconds_to_throttle)) << k;
            EXPECT_LE(f.seconds_to_throttle, previous * (1 + 1e-9)) << k;
            previous = f.seconds_to_throttle;
        }
        EXPECT_TRUE(std::isfinite(previous));
    }
}

TEST(Forecast, LineOverTheWindowOnly)
{
    struct Case {
        std::vector<double> temps;
        bool fitted;
        double slope;  // C/s
        double seconds;
    } cases[] = {
        {{}, false, 0, 0},
        {{50}, false, 0, 0},
        {{50, 51}, true, 0.5, 88},                  // 44 C to go at 0.5 C/s
        {{50, 50, 50}, true, 0, INFINITY},          // flat
        {{60, 59, 58}, true, -0.5, INFINITY},       // cooling
        {{96, 97, 98}, true, 0.5, 0},               // already above the limit
    };
    for (const Case& c : cases) {
        std::vector<double> times;
        for (size_t i = 0; i < c.temps.size(); ++i) times.push_back(2.0 * double(i));
        int n = int(c.temps.size());
        ZoneForecast f = forecast_window(times.data(), c.temps.data(), n, n ? c.temps.back() : 0, 95);
        SCOPED_TRACE(n);
        EXPECT_EQ(f.fitted, c.fitted);
        EXPECT_NEAR(f.slope_c_per_s, c.slope, 1e-12);
        EXPECT_EQ(f.seconds_to_throttle, c.seconds);
        EXPECT_FALSE(f.has_plateau);  // too few samples to tell a curve
    }
}

TEST(Forecast, PlateauDecidesWhereTheLineWouldWarn)
{
    struct Case {
        const char* what;
        double t0, rise, tau, span, limit;
        double plateau;        // expected estimate, within `within` C
        double within;
        double max_seconds;    // the prediction is at most this (INFINITY: must be +Inf)
        double min_seconds;
    } cases[] = {
        // Settles at 88 C: the line says minutes, the plateau says never.
        {"settles below", 50, 38, 150, 200, 95, 88, 3, INFINITY, INFINITY},
        // Heads for 110 C: the true crossing is 150 ln(60 / 15) = 208 s after the start.
        // A third of the way there, the heatsink's typical time constant still weighs in.
        {"crosses", 50, 60, 150, 100, 95, 110, 10, 208 - 100 + 40, 208 - 100 - 40},
        // Heads for 80 C: never 95 C, but a passive trip point at 70 C at 150 ln(40 / 10) = 208 s.
        {"below the default limit", 40, 40, 150, 100, 95, 80, 3, INFINITY, INFINITY},
        {"above a passive trip point", 40, 40, 150, 100, 70, 80, 3, 208 - 100 + 40, 208 - 100 - 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trace tr = approach(c.t0, c.rise, c.tau, c.span);
        ZoneForecast f = forecast(tr, c.limit);
        double line = line_seconds(tr.temps.back(), f.slope_c_per_s, c.limit);
        if (std::string(c.what) == "settles below") {
            EXPECT_LT(line, 600) << "the fixture should fool a straight line";
        }
        ASSERT_TRUE(f.has_plateau);
        EXPECT_NEAR(f.plateau_c, c.plateau, c.within);
        if (std::isinf(c.max_seconds)) {
            EXPECT_EQ(f.seconds_to_throttle, INFINITY);
        } else {
            EXPECT_LE(f.seconds_to_throttle, c.max_seconds);
            EXPECT_GE(f.seconds_to_throttle, c.min_seconds);
        }
    }
}

TEST(Forecast, WhatCameBeforeAStepStandsWhileTheDieFollowsIt)
{
    // Flat at 45 C, then a jump of 20 C within seconds: a straight line through it would say
    // a minute or two; the die alone says nothing of the plateau yet.
    Trace tr;
    for (double t = 0; t <= 120; t += 2) {
        tr.times.push_back(t);
        tr.temps.push_back(t < 104 ? 45 : std::round(45 + 20 * (1 - std::exp(-(t - 104) / 6))));
    }
    EXPECT_LT(line_seconds(tr.temps.back(), fit_slope(tr.times.data(), tr.temps.data(), int(tr.times.size())) / 60, 95),
              600);
    ZoneForecast f = forecast(tr, 95);
    EXPECT_TRUE(f.fitted);
    EXPECT_EQ(f.seconds_to_throttle, INFINITY);
    EXPECT_GT(f.heating_c_per_min, 30) << "the verdict stands, not the flat stretch's rate";

    // Falling fast, then heating at once at 30 C/min: the fall's rate is gone with the fall.
    tr = Trace{};
    for (double t = 0; t <= 150; t += 2) {
        tr.times.push_back(t);
        tr.temps.push_back(std::round(t < 120 ? 50 + t / 4 : t < 130 ? 80 - 1.6 * (t - 120) : 64 + (t - 130) / 2));
    }
    f = forecast(tr, 110);
    EXPECT_NEAR(f.heating_c_per_min, 30, 3);

    // Heading for a plateau past the limit, then a further load: the time from before the rise
    // stands, counted down with the clock, until the die has had its time.
    tr = approach(40, 60, 150, 160);
    const double before = forecast(tr, 95).seconds_to_throttle;
    ASSERT_TRUE(std::isfinite(before));
    const double jump_from = tr.temps.back();
    std::vector<double> held;
    for (double t = 162; t <= 176; t += 2) {
        tr.times.push_back(t);
        tr.temps.push_back(std::round(jump_from + 8 * (1 - std::exp(-(t - 160) / 4))));
        held.push_back(forecast(tr, 95).seconds_to_throttle);
    }
    for (size_t k = 0; k < held.size(); ++k) EXPECT_DOUBLE_EQ(held[k], before - 2.0 * double(k + 1)) << k;
}

TEST(Forecast, APlateauNearTheLimitKeepsThePreviousVerdict)
{
    // Settling at about 88 C: the estimate does not depend on the limit it is judged against.
    Trace tr = approach(50, 38, 150, 200);
    const ZoneForecast estimate = forecast(tr, 95);
    ASSERT_TRUE(estimate.has_plateau);
    const double plateau = estimate.plateau_c;
    auto judged = [&](double limit, const ZoneForecast* previous) {
        return forecast_window(tr.times.data(), tr.temps.data(), int(tr.times.size()), tr.temps.back(), limit, previous);
    };
    ZoneForecast never{}, heading{};
    never.fitted = heading.fitted = true;
    never.seconds_to_throttle = never.minutes_to_throttle = INFINITY;
    heading.seconds_to_throttle = 400, heading.minutes_to_throttle = 400 / 60.0;
    heading.made_at_s = never.made_at_s = tr.times.back() - 2;  // a tick ago

    // Half a degree above the limit: a time of its own, unless it said never a tick ago.
    EXPECT_TRUE(std::isfinite(judged(plateau - 0.5, nullptr).seconds_to_throttle));
    EXPECT_TRUE(std::isfinite(judged(plateau - 0.5, &heading).seconds_to_throttle));
    EXPECT_EQ(judged(plateau - 0.5, &never).seconds_to_throttle, INFINITY);
    // Half a degree below: never, unless it gave a time a tick ago, which stands and counts down
    // with the clock; a time that has run out short of the limit stands no more, but a zone at its
    // limit a tick ago stays there.
    EXPECT_EQ(judged(plateau + 0.5, nullptr).seconds_to_throttle, INFINITY);
    EXPECT_EQ(judged(plateau + 0.5, &never).seconds_to_throttle, INFINITY);
    EXPECT_EQ(judged(plateau + 0.5, &heading).seconds_to_throttle, 398);
    EXPECT_EQ(judged(plateau + 0.5, &heading).minutes_to_throttle, 398 / 60.0);
    ZoneForecast counted = judged(plateau + 0.5, &heading);
    tr.times.push_back(tr.times.back() + 2), tr.temps.push_back(tr.temps.back());
    EXPECT_EQ(judged(plateau + 0.5, &counted).seconds_to_throttle, 396);
    tr.times.pop_back(), tr.temps.pop_back();
    ZoneForecast running_out = heading, at_limit = heading;
    running_out.seconds_to_throttle = 1.5, at_limit.seconds_to_throttle = 0;
    EXPECT_EQ(judged(plateau + 0.5, &running_out).seconds_to_throttle, INFINITY);
    EXPECT_EQ(judged(plateau + 0.5, &at_limit).seconds_to_throttle, 0);
    // Clearly past it either way, the estimate decides. From never to a time, clear means a
    // quarter of the 10 C still to go: an estimate that far ahead is that uncertain.
    EXPECT_EQ(judged(plateau + 2, &heading).seconds_to_throttle, INFINITY);
    EXPECT_EQ(judged(plateau - 2, &never).seconds_to_throttle, INFINITY);
    EXPECT_EQ(judged(plateau + 3, &heading).seconds_to_throttle, INFINITY);
    EXPECT_TRUE(std::isfinite(judged(plateau - 3, &never).seconds_to_throttle));
}

// A straight line's time counts as heading there only while no plateau that the samples and a
// typical heatsink allow settles below the limit; its numbers stay the line's either way.
// A rise counts as evidence only over 10 s of samples, at any interval: between the first
// readings one noise jump of a whole-degree sensor is a rise of degrees. The texts are the
// line's all the same.
TEST(Forecast, EvidenceNeedsTenSecondsOfSamples)
{
    struct Case {
        const char* what;
        double step;                // s between samples
        std::vector<double> temps;  // the newest last
        bool evidence;
    } cases[] = {
        {"a jump of 2 C between two samples", 2, {60, 62}, false},
        {"two whole-degree steps, 4 s", 2, {60, 61, 62}, false},
        {"the same rise over 10 s", 2, {57, 58, 59, 60, 61, 62}, true},
        {"a jump of 2 C between two readings 0.5 s apart", 0.5, {73, 75}, false},
        {"1 C/s over 9.5 s", 0.5, {}, false},
        {"1 C/s over 10 s", 0.5, {}, true},
    };
    for (int i = 0; i <= 19; ++i) cases[4].temps.push_back(60 + 0.5 * i);
    for (int i = 0; i <= 20; ++i) cases[5].temps.push_back(60 + 0.5 * i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> times;
        for (size_t i = 0; i < c.temps.size(); ++i) times.push_back(c.step * double(i));
        const int n = int(times.size());
        const ZoneForecast f = forecast_window(times.data(), c.temps.data(), n, c.temps.back(), 95);
        EXPECT_EQ(f.evidence, c.evidence);
        EXPECT_EQ(std::isfinite(forecast_warning_seconds(f)), c.evidence);
        // A short history's time is the line's, evidence or not.
        if (n < kCurveMinSamples) {
            EXPECT_DOUBLE_EQ(f.seconds_to_throttle,
                             line_seconds(c.temps.back(), fit_slope(times.data(), c.temps.data(), n) / 60, 95));
        }
    }
}

TEST(Forecast, ALineCountsOnlyWhereNoPlausiblePlateauSettlesBelow)
{
    auto line = [](double now, double c_per_min, int samples) {
        Trace tr;
        for (int i = 0; i < samples; ++i) {
            tr.times.push_back(2.0 * i);
            tr.temps.push_back(now - c_per_min * 2.0 * (samples - 1 - i) / 60);
        }
        return tr;
    };
    struct Case {
        const char* what;
        Trace tr;
        bool counts;
    } cases[] = {
        {"10 C/min for 80 s, 150 s to go", line(70, 10, 41), true},
        {"3 C/min for 80 s, 80 s to go", line(91, 3, 41), true},
        {"3 C/min for a minute, 5 minutes to go", line(80, 3, 31), false},
        {"10 C/min for 5 minutes, 3.5 minutes to go", line(60, 10, 151), true},
        {"a heatsink's first 40 s, bound for 88 C", approach(50, 38, 150, 40), false},
        {"six samples, too few for any curve", line(42.5, 15, 6), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZoneForecast f = forecast(c.tr, 95);
        ASSERT_TRUE(std::isfinite(f.seconds_to_throttle));
        if (!f.has_plateau) {
            const int n = int(c.tr.times.size());
            EXPECT_EQ(f.heating_c_per_min, fit_slope(c.tr.times.data(), c.tr.temps.data(), n));
        }
        EXPECT_EQ(std::isfinite(forecast_warning_seconds(f)), c.counts) << f.seconds_to_throttle << " s";
    }
}

// A simulated zone replayed through a feed: the exporter's (a 300 s window of samples about
// 2 s apart) or the window's (its stored readings); the warning's time.
enum class Feed { Exporter, Window };
struct Replay {
    double warned_from = -1;  // start of the warning (under 300 s) that runs into the crossing
    double longest = 0;       // longest stretch under 300 s
    double first_under = -1;  // first tick under 300 s
    int not_numbers = 0;      // ticks whose rate or time was NaN
    int flips = 0;            // changes between a time and never
};
Replay replay(const SimZone& z, Feed feed = Feed::Exporter)
{
    Replay r;
    SampleWindow w;
    const int readings = int(300 / z.interval_s) + 1;
    window_init(w, readings, readings_per_sample(z.interval_s, readings));
    static ThermalZone zone;  // 64 KiB
    zone = ThermalZone{};
    zone.limit = ZoneLimit{z.limit_c, "passive"};
    ZoneForecast f{};
    double run_from = -1, last = INFINITY;
    for (size_t k = 0; k < z.times.size(); ++k) {
        const double t = z.times[k];
        if (feed == Feed::Window) {
            zone_store_sample(zone, t, z.readings[k]);
            f = zone.forecast;
        } else {
            window_push(w, t, z.readings[k], 300);
            f = window_forecast(w, z.readings[k], z.limit_c, &f);
        }
        if (std::isnan(f.slope_c_per_s) || std::isnan(f.seconds_to_throttle) || std::isnan(f.minutes_to_throttle))
            ++r.not_numbers;
        const double warning = forecast_warning_seconds(f);
        if (k > 0 && std::isinf(warning) != std::isinf(last)) ++r.flips;
        last = warning;
        if (warning < 300) {
            if (run_from < 0) run_from = t;
            if (r.first_under < 0) r.first_under = t;
            r.longest = std::max(r.longest, t - run_from);
        } else {
            run_from = -1;
        }
        if (z.crossing_s >= 0 && t < z.crossing_s) r.warned_from = run_from;
    }
    return r;
}

// One signature zone of each pattern (seed 1), whole-degree sensors and 0.125 C ones: a zone
// that crosses is warned a minute ahead at least, one that never does is never warned for the
// minute the shipped rule holds.
TEST(ForecastPatterns, SignatureCases)
{
    struct Case {
        LoadPattern pattern;
        int index;
        const char* what;
        uint64_t seed = 1;
    } cases[] = {
        {LoadPattern::Step, 0, "a load step, die and heatsink, crossing"},
        {LoadPattern::Step, 1, "a load step settling below the limit"},
        {LoadPattern::Step, 2, "a load step on a 0.125 C sensor, crossing"},
        {LoadPattern::Step, 3, "a load step on a 0.125 C sensor, settling below"},
        {LoadPattern::Step, 6, "a load step over a passive trip point at 70 C"},
        {LoadPattern::Bursty, 4, "jobs on and off whose average heats past the limit"},
        {LoadPattern::Bursty, 1, "jobs on and off whose peaks stay below"},
        {LoadPattern::Bursty, 15, "jobs whose peaks creep up to the limit", 5},
        {LoadPattern::Cycles, 6, "minutes on, minutes idle, crossing"},
        {LoadPattern::Cycles, 1, "minutes on, minutes idle, below"},
        {LoadPattern::RoomDrift, 0, "a settled load while the room warms"},
        {LoadPattern::RoomDrift, 1, "the room warms a little and stops"},
        {LoadPattern::FanFailure, 0, "settled, then the fan fails"},
        {LoadPattern::FanFailure, 1, "settled, then a fan failure that stays below"},
        {LoadPattern::StuckSensor, 0, "a sensor frozen near the limit"},
        {LoadPattern::StuckSensor, 1, "a sensor frozen while it heats"},
        {LoadPattern::ColdStart, 0, "no history, half way up to a crossing"},
        {LoadPattern::ColdStart, 1, "no history, settled below"},
        {LoadPattern::ColdStart, 3, "no history, still rising to a plateau below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SimZone z = sim_zone(c.pattern, c.seed, c.index);
        const Replay r = replay(z);
        if (z.crossing_s >= 0) {
            ASSERT_GE(z.crossing_s - sim_cause_before(z, z.crossing_s), 90) << "the fixture's crossing";
            ASSERT_GE(r.warned_from, 0) << "never warned before the crossing at " << z.crossing_s;
            EXPECT_GE(z.crossing_s - r.warned_from, 60) << "crossing at " << z.crossing_s;
        } else {
            ASSERT_TRUE(z.never_crosses);
            EXPECT_LT(r.longest, 60) << "warned from " << r.first_under;
        }
    }
}

// The signature cases at every sampling interval, through both programs' feeds: a load step
// that settles below its limit is never given a time under five minutes, not for one tick, and
// one that crosses is warned a minute ahead at least. The forecast reads samples about 2 s apart
// whatever the interval, so readings taken four times as often are not four times the evidence.
TEST(ForecastPatterns, SignatureCasesAtEveryInterval)
{
    struct Case {
        LoadPattern pattern;
        int index;
        const char* what;
        bool not_one_tick;  // else not for the minute the shipped rule holds
    } cases[] = {
        {LoadPattern::Step, 0, "a load step, die and heatsink, crossing", false},
        {LoadPattern::Step, 2, "a load step on a 0.125 C sensor, crossing", false},
        {LoadPattern::Step, 3, "a load step on a 0.125 C sensor, settling below", true},
        {LoadPattern::Step, 7, "a load step settling below a passive trip point", true},
        {LoadPattern::Step, 9, "a load step settling below, whole degrees", true},
        {LoadPattern::FanFailure, 0, "settled, then the fan fails", false},
        {LoadPattern::ColdStart, 1, "no history, settled a few degrees below", false},
    };
    for (double interval : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0})
        for (const Case& c : cases)
            for (Feed feed : {Feed::Exporter, Feed::Window}) {
                SCOPED_TRACE(std::string(c.what) + (feed == Feed::Window ? ", the window's feed" : ", the exporter's") +
                             " at " + std::to_string(interval) + " s");
                const SimZone z = sim_zone(c.pattern, 1, c.index, interval);
                const Replay r = replay(z, feed);
                EXPECT_EQ(r.not_numbers, 0);
                if (z.crossing_s >= 0) {
                    ASSERT_GE(z.crossing_s - sim_cause_before(z, z.crossing_s), 90) << "the fixture's crossing";
                    ASSERT_GE(r.warned_from, 0) << "never warned before the crossing at " << z.crossing_s;
                    EXPECT_GE(z.crossing_s - r.warned_from, 60) << "crossing at " << z.crossing_s;
                } else {
                    ASSERT_TRUE(z.never_crosses);
                    if (c.not_one_tick) {
                        EXPECT_LT(r.first_under, 0) << "warned at " << r.first_under;
                    }
                    EXPECT_LT(r.longest, 60) << "warned from " << r.first_under;
                }
            }
}

// The window's stored readings and the exporter's window make the same samples of the same
// readings, so both programs tell the same forecast while the window holds every reading.
TEST(ForecastFeeds, TheWindowAndTheExporterReadTheSameSamples)
{
    for (double interval : {0.1, 0.3, 0.5, 1.0, 2.0, 5.0}) {
        SCOPED_TRACE(interval);
        // Idle at 45 C, a load step at 40 s toward 85 C, whole degrees and a little noise.
        const SimZone z = sim_zone(LoadPattern::Step, 2, 1, interval);
        SampleWindow w;
        const int readings = int(300 / interval) + 1;
        window_init(w, readings, readings_per_sample(interval, readings));
        static ThermalZone zone;
        zone = ThermalZone{};
        zone.limit = ZoneLimit{z.limit_c, "passive"};
        ZoneForecast f{};
        int fitted = 0;
        for (size_t k = 0; k < z.times.size() && z.times[k] < 290; ++k) {
            SCOPED_TRACE(z.times[k]);
            window_push(w, z.times[k], z.readings[k], 300);
            f = window_forecast(w, z.readings[k], z.limit_c, &f);
            zone_store_sample(zone, z.times[k], z.readings[k]);
            ASSERT_EQ(zone.forecast.fitted, f.fitted);
            ASSERT_EQ(zone.forecast.heating_c_per_min, f.heating_c_per_min);
            ASSERT_EQ(zone.forecast.seconds_to_throttle, f.seconds_to_throttle);
            ASSERT_EQ(zone.forecast.has_plateau, f.has_plateau);
            ASSERT_EQ(zone.forecast.evidence, f.evidence);
            fitted += f.fitted;
        }
        EXPECT_GT(fitted, 0);
    }
}

// A load step from 45 C, the die 12 C within 8 s and the heatsink the rest, whole degrees: where
// it settles below its limit it is never warned for the minute the shipped rule holds, however
// fast its heatsink; where it crosses it is warned ahead, and stays warned when the step's onset
// leaves the 300 s window. Two time constants on, the fit shows the heatsink's own, not a
// typical one's.
TEST(ForecastPatterns, AStepIsJudgedByItsOwnHeatsink)
{
    struct Case {
        const char* what;
        double sink_tau, plateau;
        double lead;  // warned at least this far ahead; 0: it never crosses
    } cases[] = {
        {"a one-minute heatsink settling 6 C below", 60, 89, 0},
        {"a minute and a half, 5 C below", 90, 90, 0},
        {"four minutes, 5 C below", 240, 90, 0},
        {"a one-minute heatsink crossing", 60, 101, 60},
        {"a minute and a half, crossing", 90, 100, 120},
        {"three minutes, crossing after its onset has left the window", 180, 101, 200},
    };
    const double idle = 45, die = 12, die_tau = 8, step_at = 60, limit = 95;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimZone z;
        z.limit_c = limit;
        // Two time constants on, or as far as the window still holds the step.
        const double fit_until = step_at + std::min(2 * c.sink_tau, 230.0);
        Trace fitted;
        for (double t = 0; t <= 900; t += 2) {
            const double d = std::max(0.0, t - step_at);
            const double truth =
                idle + (die * (1 - std::exp(-d / die_tau)) + (c.plateau - idle - die) * (1 - std::exp(-d / c.sink_tau)));
            z.times.push_back(t);
            z.truth.push_back(truth);
            z.readings.push_back(std::round(truth));
            if (z.crossing_s < 0 && truth >= limit) z.crossing_s = t;
            if (t <= fit_until && t >= fit_until - 300) fitted.times.push_back(t), fitted.temps.push_back(std::round(truth));
        }
        const Replay r = replay(z);
        if (c.lead > 0) {
            ASSERT_GE(z.crossing_s, 0);
            ASSERT_GE(r.warned_from, 0) << "never warned before the crossing at " << z.crossing_s;
            EXPECT_GE(z.crossing_s - r.warned_from, c.lead) << "crossing at " << z.crossing_s;
        } else {
            ASSERT_LT(z.crossing_s, 0);
            EXPECT_LT(r.longest, 60) << "warned from " << r.first_under;
        }
        const ZoneForecast f = forecast(fitted, limit);
        ASSERT_TRUE(f.has_plateau);
        EXPECT_NEAR(std::log(f.tau_s / c.sink_tau), 0, 0.25) << f.tau_s << " s";
    }
}

// A long rise whose plateau the samples cannot pin down yet: once its time counted, noise that
// moves the lowest plausible plateau a little under the limit does not take it back; at most one
// change between a time and never per load change.
TEST(ForecastPatterns, ATimeThatCountedStandsThroughNoise)
{
    struct Case {
        LoadPattern pattern;
        int index;
        const char* what;
    } cases[] = {
        {LoadPattern::RoomDrift, 12, "the room warms 1 C a minute under a settled load"},
        {LoadPattern::RoomDrift, 14, "the same on a 0.125 C sensor"},
        {LoadPattern::FanFailure, 0, "a fan failure, crossing"},
        {LoadPattern::FanFailure, 4, "a fan failure over an 84 C limit"},
        {LoadPattern::ColdStart, 4, "no history, half way up to 84 C"},
        {LoadPattern::ColdStart, 14, "no history, a 0.125 C sensor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SimZone z = sim_zone(c.pattern, 1, c.index);
        ASSERT_GE(z.crossing_s, 0) << "the fixture crosses";
        EXPECT_LE(replay(z).flips, int(z.causes.size()));
    }
}

// Early after a load step only the heatsink's first rise shows, and a typical heatsink's time
// constant would carry these zones past their limits: they settle below them, and a time is
// given only once every plateau the samples allow lies past the limit, so not for one tick.
TEST(ForecastPatterns, NoTimeWhileSomePlausiblePlateauSettlesBelow)
{
    for (int index : {3, 7, 9, 15}) {
        SCOPED_TRACE(index);
        const SimZone z = sim_zone(LoadPattern::Step, 1, index);
        ASSERT_TRUE(z.never_crosses);
        EXPECT_LT(replay(z).first_under, 0) << "warned at " << replay(z).first_under;
    }
}

// A load starting 10-15 s after sampling does is most of a short window: it is still a load
// change, followed by the die and the heatsink, not a straight line's steady rise. These zones
// settle below their limits and are never warned, not for one tick.
TEST(ForecastPatterns, ALoadSoonAfterTheStartIsALoadChange)
{
    struct Case {
        LoadPattern pattern;
        uint64_t seed;
        int index;
    } cases[] = {
        {LoadPattern::Cycles, 1, 15},
        {LoadPattern::Cycles, 6, 13},
        {LoadPattern::Cycles, 8, 13},
        {LoadPattern::Bursty, 7, 3},
    };
    for (const Case& c : cases) {
        const SimZone z = sim_zone(c.pattern, c.seed, c.index);
        SCOPED_TRACE(std::string(load_pattern_name(c.pattern)) + " load at " + std::to_string(z.causes.at(1)) + " s");
        ASSERT_LT(z.causes.at(1), 16) << "the fixture's load";
        ASSERT_TRUE(z.never_crosses);
        EXPECT_LT(replay(z).first_under, 0) << "warned at " << replay(z).first_under;
    }
}

// Load cycles of a minute on and a minute idle: their envelope never nears the limit, so no
// time, but while an on-phase heats, the rate shown is its own, not the envelope's.
TEST(ForecastPatterns, AnOnPhaseShowsItsOwnRate)
{
    static ThermalZone z;
    z = ThermalZone{};
    double t = 0;
    for (int cycle = 0; cycle < 6; ++cycle)
        for (int k = 0; k < 60; ++k, t += 2) {
            const double phase = 2.0 * k;
            const double lift = phase < 60 ? 1 - std::exp(-phase / 20) : std::exp(-(phase - 60) / 20);
            zone_store_sample(z, t, std::round(50 + 20 * lift));
            if (cycle < 3) continue;
            if (phase == 12) {
                EXPECT_GT(z.slope, 20) << "12 s into an on-phase at " << t << " s";
            }
            EXPECT_TRUE(std::isinf(forecast_warning_seconds(z.forecast))) << "at " << t << " s";
        }
}

// The converse: a zone heating steadily from its first sample has no load change in it, however
// steep; the line's time holds at every tick from the first few on.
TEST(ForecastPatterns, ASteadyRiseFromTheFirstSampleIsNoLoadChange)
{
    const struct {
        double c_per_min, limit;
    } cases[] = {{20, 70}, {30, 95}, {24, 84}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.c_per_min)) + " C/min to " + std::to_string(int(c.limit)));
        static ThermalZone z;
        z = ThermalZone{};
        z.limit = ZoneLimit{c.limit, "passive"};
        for (double t = 0; 45 + c.c_per_min * t / 60 < c.limit; t += 2) {
            zone_store_sample(z, t, std::round(45 + c.c_per_min * t / 60));
            if (t >= 10) {
                EXPECT_TRUE(std::isfinite(forecast_warning_seconds(z.forecast))) << "at " << t << " s";
            }
        }
    }
}

// A compile job's first seconds look like a load step onto a plateau far past the limit, and
// most jobs end within a minute: a load's time counts only as far ahead as it has lasted three
// times over. A step that stays on is warned all the same, a minute ahead of its crossing.
TEST(ForecastPatterns, ALoadCountsOnlyAsFarAheadAsItHasLasted)
{
    // Jobs of 30-90 s periods that settle below their limits: each warned before for a tick or more.
    const struct {
        uint64_t seed;
        int index;
    } jobs[] = {{1, 9}, {3, 1}, {4, 5}, {6, 13}, {8, 11}};
    for (const auto& c : jobs) {
        const SimZone z = sim_zone(LoadPattern::Bursty, c.seed, c.index);
        SCOPED_TRACE("jobs, seed " + std::to_string(c.seed) + " zone " + std::to_string(c.index));
        ASSERT_TRUE(z.never_crosses);
        EXPECT_LT(replay(z).first_under, 0) << "warned at " << replay(z).first_under;
    }
    // A flat minute, then a die of 15 C and a heatsink of 60 C over 200 s: past 95 C at 140 s.
    const struct {
        double die_tau, sink_tau;
    } steps[] = {{8, 200}, {4, 150}, {12, 300}};
    for (const auto& c : steps) {
        SCOPED_TRACE("a step, heatsink " + std::to_string(int(c.sink_tau)) + " s");
        ZoneForecast f{};
        std::vector<double> times, temps;
        double crossing = -1, first_warned = -1;
        for (double t = 0; t <= 600 && crossing < 0; t += 2) {
            const double on = std::max(0.0, t - 60);
            const double temp = 45 + (on > 0 ? 15 * (1 - std::exp(-on / c.die_tau)) + 60 * (1 - std::exp(-on / c.sink_tau)) : 0);
            times.push_back(t), temps.push_back(std::round(temp));
            const int n = int(std::min<size_t>(times.size(), 151));
            f = forecast_window(times.data() + times.size() - n, temps.data() + temps.size() - n, n, temps.back(), 95, &f);
            const double warning = forecast_warning_seconds(f);
            if (std::isfinite(warning) && first_warned < 0) {
                first_warned = t;
                EXPECT_LE(warning, 3 * on + 2) << "counted at " << t << " s, " << on << " s into the load";
            }
            if (temp >= 95) crossing = t;
        }
        ASSERT_GT(crossing, 0);
        ASSERT_GE(first_warned, 0) << "never warned";
        EXPECT_GE(crossing - first_warned, 60) << "warned at " << first_warned << ", crossing at " << crossing;
    }
}

// A load cycle's on-phase after its idle phase: the idle phase's decay shows the heatsink, so the
// time is told through most of the five minutes before the crossing, and near the truth. These
// zones read never for most of them when only the on-phase was fitted.
TEST(ForecastPatterns, AnOnPhaseIsJudgedWithTheHeatsinkItsIdlePhaseShowed)
{
    const struct {
        uint64_t seed;
        int index;
    } cases[] = {{2, 12}, {5, 6}};
    for (const auto& c : cases) {
        const SimZone z = sim_zone(LoadPattern::Cycles, c.seed, c.index);
        SCOPED_TRACE("cycles, seed " + std::to_string(c.seed) + " zone " + std::to_string(c.index));
        ASSERT_GE(z.crossing_s, 0);
        const double cause = sim_cause_before(z, z.crossing_s);
        SampleWindow w;
        window_init(w, 151);
        ZoneForecast f{};
        std::vector<double> errors;
        int never = 0;
        for (size_t k = 0; k < z.times.size(); ++k) {
            const double t = z.times[k], left = z.crossing_s - t;
            window_push(w, t, z.readings[k], 300);
            f = forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, window_count(w), z.readings[k],
                                z.limit_c, &f);
            if (t < cause || left < 60 || left > 300) continue;
            const double warning = forecast_warning_seconds(f);
            if (std::isinf(warning)) ++never;
            errors.push_back(std::fabs(warning - left) / left);
        }
        ASSERT_GT(errors.size(), 10u);
        EXPECT_LT(never, int(errors.size()) / 2);
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[errors.size() / 2], 0.5);
    }
}

// The conservative rule: a history shorter than the forecast's window, with no load change,
// gives exactly the least-squares line's numbers and texts, as the self-test, the example data
// and the worked examples always had them.
TEST(ForecastPatterns, ShortHistoryWithoutALoadChangeIsTheLineToTheBit)
{
    struct Case {
        const char* what;
        double step_s;
        std::vector<double> temps;
        double limit;
    } cases[] = {
        {"the self-test's zone", 2, {40, 40.5, 41, 41.5, 42, 42.5}, 95},
        {"the example data at 1.5 s", 1.5, {40, 40.5, 41, 41.5, 42, 42.5}, 95},
        {"the example data at 0.5 s", 0.5, {40, 40.5, 41, 41.5, 42, 42.5}, 95},
        {"the example data at 0.1 s", 0.1, {40, 40.5, 41, 41.5, 42, 42.5}, 95},
        {"the example data at 10 s", 10, {40, 40.5, 41, 41.5, 42, 42.5}, 95},
        {"nine whole-degree readings at 0.2 s", 0.2, {50, 50, 51, 50, 51, 51, 52, 51, 52}, 95},
        {"two samples, one step", 2, {50, 51}, 95},
        {"cooling 0.1 C a tick", 2, {60, 59.9, 59.8, 59.7, 59.6, 59.5, 59.4}, 95},
        {"flat", 2, std::vector<double>(40, 55.0), 95},
        {"past its limit", 2, {94, 95, 96}, 95},
        {"against a typed 40 C", 2, {40, 40.5, 41, 41.5, 42, 42.5}, 40},
        {"a trip point at 70 C", 2, {60, 61, 62, 63}, 70},
    };
    // A whole-degree sensor on a steady rise of 3 C/min for four minutes.
    std::vector<double> stairs;
    for (int i = 0; i <= 120; ++i) stairs.push_back(std::round(50 + 0.05 * 2 * i));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        static ThermalZone z;
        z = ThermalZone{};
        z.limit = ZoneLimit{c.limit, "typed"};
        for (size_t i = 0; i < c.temps.size(); ++i) zone_store_sample(z, c.step_s * double(i), c.temps[i]);
        const double line = zone_slope(z), current = z.history.current;
        EXPECT_EQ(z.slope, line);
        EXPECT_EQ(z.forecast.heating_c_per_min, line);
        EXPECT_FALSE(z.forecast.has_plateau);
        EXPECT_EQ(z.forecast.minutes_to_throttle, minutes_to_throttle(current, line, c.limit));
        EXPECT_EQ(z.forecast.seconds_to_throttle, seconds_to_throttle(current, line / 60, c.limit));
        EXPECT_EQ(minutes_text(z.forecast.minutes_to_throttle), minutes_text(current, line, c.limit));
    }
    static ThermalZone z;
    z = ThermalZone{};
    for (size_t i = 0; i < stairs.size(); ++i) zone_store_sample(z, 2.0 * double(i), stairs[i]);
    EXPECT_EQ(z.slope, zone_slope(z));
    EXPECT_EQ(z.forecast.minutes_to_throttle, minutes_to_throttle(z.history.current, zone_slope(z), 95));
    // The self-test's numbers.
    z = ThermalZone{};
    for (int i = 0; i < 6; ++i) zone_store_sample(z, 2.0 * i, 40 + 0.5 * i);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f", z.slope, z.forecast.minutes_to_throttle);
    EXPECT_STREQ(text, "15.00 3.50");
}

// After any history, a minute of steady heating shows that rate and a time: load cycles and a
// long flat stretch, or jobs on and off, which the newest job ends once it outlasts them.
TEST(ForecastPatterns, TheWindowTellsWhatIsTrueNow)
{
    static ThermalZone z;
    double t = 0, temp = 0;
    auto run = [&](int ticks, double per_tick) {
        for (int i = 0; i < ticks; ++i, t += 2) zone_store_sample(z, t, temp += per_tick);
    };
    // Jobs on for half of each period, each lifting the zone `lift_c` with a time constant of
    // `tau` seconds, and letting it fall back as fast while idle.
    auto jobs = [&](int count, double period, double lift_c, double tau) {
        const double idle = temp;
        for (int k = 0; k < count * int(period / 2); ++k, t += 2) {
            const double phase = std::fmod(2.0 * k, period), half = period / 2;
            const double lift = phase < half ? 1 - std::exp(-phase / tau) : std::exp(-(phase - half) / tau);
            zone_store_sample(z, t, temp = std::round(idle + lift_c * lift));
        }
    };
    struct Case {
        const char* what;
        double from_c;
        int cycles, jobs;
        double period = 60, lift_c = 15, tau = 6;
    } cases[] = {
        {"80 minutes of load cycles, then half an hour flat", 50, 20, 0},
        {"three minutes of jobs on and off", 55, 0, 3},
        {"ten minutes of jobs on and off", 55, 0, 10},
        {"load cycles of a minute on and a minute idle", 50, 0, 6, 120, 19, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        z = ThermalZone{};
        t = 0, temp = c.from_c;
        for (int cycle = 0; cycle < c.cycles; ++cycle) run(60, 0.5), run(60, -0.5);
        if (c.cycles > 0) run(900, 0);
        jobs(c.jobs, c.period, c.lift_c, c.tau);
        run(30, 1);  // a minute at 30 C/min
        EXPECT_LT(zone_slope(z), 5) << "the line over every sample is blind to it";
        EXPECT_NEAR(z.slope, 30, 3);
        EXPECT_TRUE(std::isfinite(z.forecast.minutes_to_throttle));
        EXPECT_TRUE(z.forecast.evidence);
        EXPECT_LT(forecast_warning_minutes(z.forecast), 5);
    }
}

TEST(ForecastLimitChoice, KernelValuesOutOfRangeAreNoLimit)
{
    struct Case {
        SensorLimit kernel;
        double celsius;
        const char* source;
    } cases[] = {
        {{70000, "passive"}, 70, "passive"},
        {{1000, "crit"}, 1, "crit"},
        {{500000, "max"}, 500, "max"},
        {{999, "crit"}, 95, "default"},
        {{500001, "max"}, 95, "default"},
        {{65261850, "max"}, 95, "default"},
        {{0, nullptr}, 95, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel.millidegrees);
        ZoneLimit l = zone_limit_choose(c.kernel);
        EXPECT_DOUBLE_EQ(l.celsius, c.celsius);
        EXPECT_STREQ(l.source, c.source);
        l = zone_limit_choose(c.kernel, ZoneLimit{60, "typed"});
        EXPECT_EQ(l.celsius, 60);
        EXPECT_STREQ(l.source, "typed");
    }
}

class ForecastLimits : public ::testing::Test {
protected:
    FakeSys fs;
    void SetUp() override { ASSERT_TRUE(fake_sys_create(fs)); }
    void TearDown() override { fake_sys_remove(fs); }
    // Zone 0 of discovery after writing `files` (relative path -> content).
    ThermalZone discover_one(const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [path, content] : files) fake_sys_write(fs, path, content);
        static ThermalZone table[kMaxZones];
        EXPECT_GE(discover_zones(table, fs.root.c_str()), 1);
        return table[0];
    }
};

TEST_F(ForecastLimits, KernelLimitOrDefaultOrOption)
{
    const std::string tz = "class/thermal/thermal_zone0/";
    const std::string hw = "class/hwmon/hwmon0/";
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        Files files;
        double celsius;
        const char* source;
    } cases[] = {
        {"lowest passive trip wins over critical and active",
         {{tz + "temp", "40000\n"}, {tz + "trip_point_0_type", "critical\n"}, {tz + "trip_point_0_temp", "105000\n"},
          {tz + "trip_point_1_type", "passive\n"}, {tz + "trip_point_1_temp", "80000\n"},
          {tz + "trip_point_2_type", "passive\n"}, {tz + "trip_point_2_temp", "70000\n"},
          {tz + "trip_point_3_type", "active\n"}, {tz + "trip_point_3_temp", "50000\n"},
          {tz + "trip_point_4_type", "hot\n"}, {tz + "trip_point_4_temp", "60000\n"}},
         70, "passive"},
        {"critical when no passive",
         {{tz + "temp", "40000\n"}, {tz + "trip_point_0_type", "active\n"}, {tz + "trip_point_0_temp", "55000\n"},
          {tz + "trip_point_1_type", "critical\n"}, {tz + "trip_point_1_temp", "110000\n"}},
         110, "critical"},
        {"unreadable and unset trips are skipped",
         {{tz + "temp", "40000\n"}, {tz + "trip_point_0_type", "passive\n"}, {tz + "trip_point_0_temp", "n/a\n"},
          {tz + "trip_point_1_type", "passive\n"}, {tz + "trip_point_1_temp", "0\n"},
          {tz + "trip_point_2_type", "critical\n"}, {tz + "trip_point_2_temp", "-273200\n"},
          {tz + "trip_point_3_type", "critical\n"}, {tz + "trip_point_3_temp", "99000\n"}},
         99, "critical"},
        {"thermal zone without trips", {{tz + "temp", "40000\n"}}, 95, "default"},
        {"hwmon max before crit",
         {{hw + "temp1_input", "40000\n"}, {hw + "temp1_max", "84000\n"}, {hw + "temp1_crit", "100000\n"}}, 84, "max"},
        {"hwmon crit alone", {{hw + "temp1_input", "40000\n"}, {hw + "temp1_crit", "100000\n"}}, 100, "crit"},
        {"hwmon max unreadable", {{hw + "temp1_input", "40000\n"}, {hw + "temp1_max", "\n"},
                                  {hw + "temp1_crit", "91500\n"}}, 91.5, "crit"},
        {"hwmon with neither", {{hw + "temp1_input", "40000\n"}}, 95, "default"},
        // Out of 1..500 C: the next source answers.
        {"passive trip of 0.001 C gives way to critical",
         {{tz + "temp", "40000\n"}, {tz + "trip_point_0_type", "passive\n"}, {tz + "trip_point_0_temp", "1\n"},
          {tz + "trip_point_1_type", "critical\n"}, {tz + "trip_point_1_temp", "100000\n"}},
         100, "critical"},
        {"the lowest passive trip in range",
         {{tz + "temp", "40000\n"}, {tz + "trip_point_0_type", "passive\n"}, {tz + "trip_point_0_temp", "999\n"},
          {tz + "trip_point_1_type", "passive\n"}, {tz + "trip_point_1_temp", "1000\n"},
          {tz + "trip_point_2_type", "passive\n"}, {tz + "trip_point_2_temp", "90000\n"}},
         1, "passive"},
        {"every trip out of range",
         {{tz + "temp", "40000\n"}, {tz + "trip_point_0_type", "passive\n"}, {tz + "trip_point_0_temp", "500001\n"},
          {tz + "trip_point_1_type", "critical\n"}, {tz + "trip_point_1_temp", "1200000\n"}},
         95, "default"},
        {"NVMe's unset max gives way to crit",
         {{hw + "temp1_input", "40000\n"}, {hw + "temp1_max", "65261850\n"}, {hw + "temp1_crit", "84850\n"}},
         84.85, "crit"},
        {"max at 500 C is still a limit",
         {{hw + "temp1_input", "40000\n"}, {hw + "temp1_max", "500000\n"}, {hw + "temp1_crit", "90000\n"}},
         500, "max"},
        {"crit of 0.001 C alone is none", {{hw + "temp1_input", "40000\n"}, {hw + "temp1_crit", "1\n"}}, 95,
         "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_sys_remove(fs);
        ASSERT_TRUE(fake_sys_create(fs));
        ThermalZone z = discover_one(c.files);
        ZoneLimit l = zone_limit_choose(read_zone_limit(z));
        EXPECT_DOUBLE_EQ(l.celsius, c.celsius);
        EXPECT_STREQ(l.source, c.source);
        // A limit given for every zone overrides whatever the kernel says.
        l = zone_limit_choose(read_zone_limit(z), ZoneLimit{80, "option"});
        EXPECT_EQ(l.celsius, 80);
        EXPECT_STREQ(l.source, "option");
    }
}

}  // namespace
