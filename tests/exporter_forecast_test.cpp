// The exporter's arithmetic without its process: the sample window, the windowed line, the
// plateau estimate, the choice of each zone's limit from sysfs, and the command line.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

#include "exporter/exporter.h"
#include "tests/monitor_test_util.h"
#include "tests/support/process.h"

namespace {

// A reading every `step` seconds from 0 to `span` of T0 + rise * (1 - exp(-t / tau)), whole degrees.
struct Trace {
    // Parallel vectors: index i holds one reading's time in seconds and its temperature. forecast
    // takes the length of times as the count for both, so they must grow together.
    std::vector<double> times, temps;
};
// Builds a first-order approach to a plateau at t0 + rise, where tau is the time to cover about
// 63% of the rise. With t0 50, rise 38 and tau 150, the reading at 150 s is 50 + 38 * 0.632 =
// 74.02, stored as 74.
Trace approach(double t0, double rise, double tau, double span, double step = 2)
{
    Trace tr;
    // The end point is included, so a span of 200 s at 2 s steps gives 101 readings, the last at
    // 200 s exactly.
    for (double t = 0; t <= span; t += step) {
        tr.times.push_back(t);
        tr.temps.push_back(std::round(t0 + rise * (1 - std::exp(-t / tau))));
    }
    return tr;
}

ZoneForecast forecast(const Trace& tr, double limit)
{
    // The last reading doubles as the current temperature. back() needs at least one reading, so
    // an empty trace must not come here.
    return forecast_window(tr.times.data(), tr.temps.data(), int(tr.times.size()), tr.temps.back(), limit);
}

TEST(ExporterWindow, KeepsOnlyTheLastSpanContiguous)
{
    SampleWindow w;
    window_init(w, 4);
    // The span goes in with each push, not with window_init. After the last push at 98 s the cut
    // is at 93 s, so 94 s is the oldest time left.
    for (int i = 0; i < 50; ++i) window_push(w, 2.0 * i, 100 + i, 5);
    // Span 5 s at 2 s steps: the samples at 94, 96 and 98 s.
    ASSERT_EQ(window_count(w), 3);
    // Live samples start at begin, not at index 0, and must lie side by side from there, because
    // forecast_window takes plain pointers and a count.
    const double* t = w.times.data() + w.begin;
    const double* y = w.temps.data() + w.begin;
    EXPECT_EQ(t[0], 94);
    EXPECT_EQ(t[2], 98);
    EXPECT_EQ(y[2], 149);
    // The capacity bounds it when the span would hold more.
    window_init(w, 4);
    // A span of 1000 s drops none of the nine readings, so the capacity of 4 alone leaves 5, 6, 7
    // and 8. Samples left over from before the second window_init would show up here.
    for (int i = 0; i < 9; ++i) window_push(w, i, i, 1000);
    EXPECT_EQ(window_count(w), 4);
    EXPECT_EQ(w.times[size_t(w.begin)], 5);
}

TEST(ExporterWindow, ManyReadingsAreAveragedIntoAtMostTheCap)
{
    // 300 s at 0.1 s: 3001 readings, six to a sample.
    SampleWindow w;
    window_init(w, 3001);
    // 3001 counts both ends of 300 s at 0.1 s. Six readings to a sample need 501 samples for them.
    EXPECT_EQ(w.per_sample, 6);
    EXPECT_LE(w.max_samples, kWindowMaxSamples);
    for (int i = 0; i < 12; ++i) window_push(w, 0.1 * i, i % 2 ? 51 : 50, 300);
    ASSERT_EQ(window_count(w), 2);
    // A sample's time is the mean of its readings' times: (0 + 0.1 + ... + 0.5) / 6 = 0.25. The
    // tolerance absorbs the rounding of 0.1 * i, while the mean temperature 303 / 6 = 50.5 is
    // exact.
    EXPECT_NEAR(w.times[size_t(w.begin)], 0.25, 1e-12);
    EXPECT_EQ(w.temps[size_t(w.begin)], 50.5);
    // A reading starts the next average, which counts at once.
    window_push(w, 1.2, 52, 300);
    ASSERT_EQ(window_count(w), 3);
    EXPECT_EQ(w.temps[size_t(w.begin) + 2], 52);
    // The second reading of the group joins the open sample instead of adding one: (52 + 54) / 2 =
    // 53 and the count stays 3.
    window_push(w, 1.3, 54, 300);
    EXPECT_EQ(window_count(w), 3);
    EXPECT_EQ(w.temps[size_t(w.begin) + 2], 53);
    for (int i = 12; i < 40000; ++i) window_push(w, 0.1 * i, 50, 300);
    EXPECT_LE(window_count(w), kWindowMaxSamples);
    // The last push is at 3999.9 s, so the oldest sample may not lie before 3699 s. The extra
    // second leaves room for averaging, as a group of six covers half a second.
    EXPECT_GE(w.times[size_t(w.begin)], 0.1 * 40000 - 300 - 1);
}

TEST(ExporterForecast, LineOverTheWindowOnly)
{
    struct Case {
        std::vector<double> temps;
        bool fitted;
        double slope;  // C/s
        // INFINITY means the line never reaches the limit. Zero appears both without a fit and at
        // or above the limit, so the value has a meaning only together with fitted.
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
        // back() on an empty vector is undefined, hence the 0 passed for the case without
        // readings.
        ZoneForecast f = forecast_window(times.data(), c.temps.data(), n, n ? c.temps.back() : 0, 95);
        SCOPED_TRACE(n);
        EXPECT_EQ(f.fitted, c.fitted);
        EXPECT_NEAR(f.slope_c_per_s, c.slope, 1e-12);
        // Exact comparison on purpose: EXPECT_NEAR would subtract INFINITY from INFINITY, get NaN
        // and fail.
        EXPECT_EQ(f.seconds_to_throttle, c.seconds);
        EXPECT_FALSE(f.has_plateau);  // too few samples to tell a curve
    }
}

TEST(ExporterForecast, PlateauDecidesWhereTheLineWouldWarn)
{
    struct Case {
        const char* what;
        // Arguments for approach, plus the limit. The true plateau is t0 + rise, for example 50 +
        // 38 = 88 C.
        double t0, rise, tau, span, limit;
        double plateau;        // expected estimate, within 3 C
        double max_seconds;    // the prediction is at most this (INFINITY: must be +Inf)
        // Read only when max_seconds is finite. Times count from the end of the trace, so a
        // crossing at 208 s seen from 100 s is 108 s away, and 68 to 148 s is accepted.
        double min_seconds;
    } cases[] = {
        // Settles at 88 C: the line says minutes, the plateau says never.
        {"settles below", 50, 38, 150, 200, 95, 88, INFINITY, INFINITY},
        // Heads for 110 C: the true crossing is 150 ln(60 / 15) = 208 s after the start.
        {"crosses", 50, 60, 150, 100, 95, 110, 208 - 100 + 40, 208 - 100 - 40},
        // Heads for 80 C: never 95 C, but a passive trip point at 70 C at 150 ln(40 / 10) = 208 s.
        {"below the default limit", 40, 40, 150, 100, 95, 80, INFINITY, INFINITY},
        {"above a passive trip point", 40, 40, 150, 100, 70, 80, 208 - 100 + 40, 208 - 100 - 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trace tr = approach(c.t0, c.rise, c.tau, c.span);
        // The last two cases use the same trace towards 80 C and differ only in the limit. 95 C
        // lies above the plateau and must give +Inf, 70 C lies below it and must give a time.
        ZoneForecast f = forecast(tr, c.limit);
        // What the fitted slope alone would predict, without the plateau.
        double line = seconds_to_throttle(tr.temps.back(), f.slope_c_per_s, c.limit);
        if (std::string(c.what) == "settles below") {
            // This trace goes from 50 to 78 C in 200 s, 0.14 C/s from end to end. At that rate the
            // 17 C left to 95 C would take about 120 s, well under the bound.
            EXPECT_LT(line, 600) << "the fixture should fool a straight line";
        }
        // Stops the case here if there is no estimate, since plateau_c is then not worth
        // comparing.
        ASSERT_TRUE(f.has_plateau);
        EXPECT_NEAR(f.plateau_c, c.plateau, 3);
        // An upper bound of INFINITY would let through any finite time, so "never" gets an
        // equality check of its own.
        if (std::isinf(c.max_seconds)) {
            EXPECT_EQ(f.seconds_to_throttle, INFINITY);
        } else {
            EXPECT_LE(f.seconds_to_throttle, c.max_seconds);
            EXPECT_GE(f.seconds_to_throttle, c.min_seconds);
        }
    }
}

TEST(ExporterForecast, LineStandsWhileTheStepIsRecent)
{
    // Flat at 45 C, then a jump of 20 C within seconds, 16 s before the end of the window.
    Trace tr;
    for (double t = 0; t <= 120; t += 2) {
        tr.times.push_back(t);
        // Only the nine readings from 104 to 120 s belong to the rise, which levels off towards 65
        // C, far below the limit of 95 C.
        tr.temps.push_back(t < 104 ? 45 : std::round(45 + 20 * (1 - std::exp(-(t - 104) / 6))));
    }
    ZoneForecast f = forecast(tr, 95);
    EXPECT_FALSE(f.has_plateau);
    // Without a plateau the forecast must be the straight line's own answer, computed from the
    // same slope and so equal to the last bit.
    EXPECT_EQ(f.seconds_to_throttle, seconds_to_throttle(tr.temps.back(), f.slope_c_per_s, 95));
    // The equality above would also hold with both sides infinite; this shows that the fitted
    // slope is positive.
    EXPECT_TRUE(std::isfinite(f.seconds_to_throttle));
}

class ExporterLimits : public ::testing::Test {
protected:
    FakeSys fs;
    void SetUp() override { ASSERT_TRUE(fake_sys_create(fs)); }
    void TearDown() override { fake_sys_remove(fs); }
    // Zone 0 of discovery after writing `files` (relative path -> content).
    ThermalZone discover_one(const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [path, content] : files) fake_sys_write(fs, path, content);
        // One table serves every call, so the zone is returned by value and a later discovery
        // cannot change it in the caller's hands.
        static ThermalZone table[kMaxZones];
        // ASSERT_GE would not compile here, as it returns without a value from a function that
        // must return a zone.
        EXPECT_GE(discover_zones(table, fs.root.c_str()), 1);
        return table[0];
    }
};

TEST_F(ExporterLimits, KernelLimitOrDefaultOrOption)
{
    // Paths are relative to the fake root, and the kernel's files hold millidegrees: "70000" is 70
    // C.
    const std::string tz = "class/thermal/thermal_zone0/";
    const std::string hw = "class/hwmon/hwmon0/";
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        Files files;
        // In the first case the active trip at 50 C and the hot one at 60 C are both lower than
        // the expected 70 C, so a plain minimum over the trips would fail.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp has already made a tree. Each case needs a fresh one, or the trip points of an
        // earlier case would give "thermal zone without trips" a kernel limit.
        fake_sys_remove(fs);
        ASSERT_TRUE(fake_sys_create(fs));
        ThermalZone z = discover_one(c.files);
        ExporterOptions defaults;
        ZoneLimit l = zone_limit_choose(read_zone_limit(z), defaults);
        EXPECT_DOUBLE_EQ(l.celsius, c.celsius);
        EXPECT_STREQ(l.source, c.source);
        // --throttle overrides whatever the kernel says.
        ExporterOptions given;
        given.throttle_c = 80;
        // Marks the temperature as the user's choice; it stays false after a parse without
        // --throttle.
        given.throttle_given = true;
        l = zone_limit_choose(read_zone_limit(z), given);
        EXPECT_EQ(l.celsius, 80);
        EXPECT_STREQ(l.source, "option");
    }
}

struct Parsed {
    ExporterParse outcome;
    ExporterOptions options;
    std::string out, err;
};
// Runs exporter_parse in process and collects what it prints. The arguments come by value because
// argv needs writable strings.
Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "pyrolark-exporter");
    std::vector<char*> argv;
    // Pointers are taken only after the insert above, which may move the strings and leave earlier
    // pointers dangling.
    for (std::string& a : args) argv.push_back(a.data());
    Parsed p;
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    p.outcome = exporter_parse(p.options, int(argv.size()), argv.data(), out, err);
    for (auto [f, s] : {std::pair{out, &p.out}, std::pair{err, &p.err}}) {
        // Writing left the position at the end, and C requires a reposition between writing and
        // reading the same stream.
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
        std::fclose(f);
    }
    return p;
}

TEST(ExporterOptions, CommandLine)
{
    Parsed p = parse({"--metrics-file", "/tmp/x.prom"});
    EXPECT_EQ(p.outcome, ExporterParse::Run);
    EXPECT_EQ(p.options.metrics_file, "/tmp/x.prom");
    EXPECT_EQ(p.options.interval_s, 2);
    EXPECT_EQ(p.options.window_s, 300);
    EXPECT_FALSE(p.options.throttle_given);

    // Covers both spellings, "--name=value" and "--name value", in one command line.
    p = parse({"--metrics-file=/m.prom", "--interval=0.5", "--window", "60", "--throttle", "85"});
    EXPECT_EQ(p.outcome, ExporterParse::Run);
    EXPECT_EQ(p.options.interval_s, 0.5);
    EXPECT_EQ(p.options.window_s, 60);
    EXPECT_EQ(p.options.throttle_c, 85);
    EXPECT_TRUE(p.options.throttle_given);

    struct Bad {
        std::vector<std::string> args;
        const char* first_line;
    } bad[] = {
        {{}, "error: --metrics-file PATH is required"},
        {{"--metrics-file"}, "error: --metrics-file needs a path"},
        {{"--metrics-file="}, "error: --metrics-file needs a path"},
        {{"--metrics-file", "m", "--interval", "0.05"}, "error: --interval must be seconds in 0.1..60, got '0.05'"},
        {{"--metrics-file", "m", "--interval", "61"}, "error: --interval must be seconds in 0.1..60, got '61'"},
        {{"--metrics-file", "m", "--interval", "2s"}, "error: --interval must be seconds in 0.1..60, got '2s'"},
        {{"--metrics-file", "m", "--interval"}, "error: --interval needs seconds"},
        {{"--metrics-file", "m", "--throttle", "nan"}, "error: --throttle must be degrees Celsius in 1..500, got 'nan'"},
        {{"--metrics-file", "m", "--window", "5"}, "error: --window must be seconds in 10..3600, got '5'"},
        {{"--metrics-file", "m", "--frobnicate"}, "error: unknown option --frobnicate"},
    };
    for (const Bad& b : bad) {
        p = parse(b.args);
        EXPECT_EQ(p.outcome, ExporterParse::ExitUsage) << b.first_line;
        EXPECT_EQ(p.err.substr(0, p.err.find('\n')), b.first_line);
        // Everything after the first newline must be exactly the usage text, so a second error
        // line would fail here.
        EXPECT_EQ(p.err.substr(p.err.find('\n') + 1), exporter_usage_text());
        EXPECT_EQ(p.out, "");
    }

    p = parse({"--help"});
    EXPECT_EQ(p.outcome, ExporterParse::ExitSuccess);
    EXPECT_EQ(p.out, exporter_usage_text());
    p = parse({"--version"});
    EXPECT_EQ(p.outcome, ExporterParse::ExitSuccess);
    EXPECT_EQ(p.out, "pyrolark-exporter 1.0.0\n");
}

}  // namespace
