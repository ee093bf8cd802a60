// The forecast unit: the sample window, the windowed line, the plateau estimate, and the choice
// of each zone's limit from sysfs.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

#include "monitor/forecast.h"
#include "tests/monitor_test_util.h"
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
    // 300 s at 0.1 s: 3001 readings, six to a sample.
    SampleWindow w;
    window_init(w, 3001);
    EXPECT_EQ(w.per_sample, 6);
    EXPECT_LE(w.max_samples, kWindowMaxSamples);
    for (int i = 0; i < 12; ++i) window_push(w, 0.1 * i, i % 2 ? 51 : 50, 300);
    ASSERT_EQ(window_count(w), 2);
    EXPECT_NEAR(w.times[size_t(w.begin)], 0.25, 1e-12);
    EXPECT_EQ(w.temps[size_t(w.begin)], 50.5);
    // A reading starts the next average, which counts at once.
    window_push(w, 1.2, 52, 300);
    ASSERT_EQ(window_count(w), 3);
    EXPECT_EQ(w.temps[size_t(w.begin) + 2], 52);
    window_push(w, 1.3, 54, 300);
    EXPECT_EQ(window_count(w), 3);
    EXPECT_EQ(w.temps[size_t(w.begin) + 2], 53);
    for (int i = 12; i < 40000; ++i) window_push(w, 0.1 * i, 50, 300);
    EXPECT_LE(window_count(w), kWindowMaxSamples);
    EXPECT_GE(w.times[size_t(w.begin)], 0.1 * 40000 - 300 - 1);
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

// Found by fuzz_forecast: along a steady rise the time to the limit jumped from 4328 s to +inf
// between two ticks, when a plateau was fitted to a straight line.
TEST(Forecast, SteadyRiseOnlyShortensTheTime)
{
    const double dt = 11.814351746802128, span = 330.80184891045957, rate = 0.046887900;
    SampleWindow w;
    window_init(w, int(std::ceil(span / dt)) + 1);
    double previous = INFINITY;
    for (int k = 0; k < 80; ++k) {
        const double t = 556862.745 + k * dt, temp = 57.68 + rate * k * dt;
        window_push(w, t, temp, span);
        const ZoneForecast f =
            forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, window_count(w), temp, 278.87445);
        if (k < 30) continue;  // the window is full of the rise from here on
        ASSERT_TRUE(f.fitted);
        EXPECT_TRUE(std::isfinite(f.seconds_to_throttle)) << k;
        EXPECT_LE(f.seconds_to_throttle, previous * (1 + 1e-9)) << k;
        previous = f.seconds_to_throttle;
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
