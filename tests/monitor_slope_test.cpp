#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "tests/monitor_test_util.h"

namespace {

std::string fmt2(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

TEST(FitSlope, LeastSquaresInDegreesPerMinute)
{
    double t6[] = {0, 2, 4, 6, 8, 10};
    double rising[] = {40.0, 40.5, 41.0, 41.5, 42.0, 42.5};
    double cooling[] = {50.0, 49.9, 49.8, 49.7, 49.6, 49.5};
    double noisy[] = {40, 41, 40, 41, 40, 41};
    double same_t[] = {3, 3};
    double two[] = {40, 45};
    EXPECT_DOUBLE_EQ(fit_slope(t6, rising, 6), 15.0);
    EXPECT_EQ(fmt2(fit_slope(t6, cooling, 6)), "-3.00");
    EXPECT_NEAR(fit_slope(t6, noisy, 6), 60.0 * 3 / 70, 1e-12);  // Sxy 3, Sxx 70 about the means
    EXPECT_EQ(fit_slope(t6, rising, 1), 0.0);
    EXPECT_EQ(fit_slope(t6, rising, 0), 0.0);
    EXPECT_EQ(fit_slope(t6, rising, -3), 0.0);
    EXPECT_EQ(fit_slope(same_t, two, 2), 0.0);
    // Only the first n samples count.
    EXPECT_DOUBLE_EQ(fit_slope(t6, rising, 3), 15.0);
}

TEST(MinutesText, OrderOfTests)
{
    // The number behind each text, as the alert, the fastest zone and the metrics read it.
    struct Case {
        double current, slope, throttle;
        const char* want;
        double minutes;
    } cases[] = {
        {42.5, 15.0, 95, "3.5", 3.5},
        {49.5, -3.0, 95, "none (stable/cooling)", INFINITY},
        {90.0, 0.05, 95, "none (stable/cooling)", INFINITY},
        {90.0, 0.0501, 95, "99.8", 5 / 0.0501},
        {96.0, 100.0, 95, "AT THROTTLE", 0},
        {96.0, -5.0, 95, "AT THROTTLE", 0},
        {95.0, 1.0, 95, "AT THROTTLE", 0},
        {94.0, 0.5, 95, "2.0", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(minutes_text(c.current, c.slope, c.throttle), c.want) << c.current << " " << c.slope;
        EXPECT_EQ(minutes_to_throttle(c.current, c.slope, c.throttle), c.minutes) << c.current << " " << c.slope;
        // Per second: the same threshold, and the seconds of one division.
        EXPECT_EQ(time_to_throttle(c.current, c.slope / 60, c.throttle, kHeatingSlope / 60),
                  std::isinf(c.minutes) || c.minutes == 0 ? c.minutes : (c.throttle - c.current) / (c.slope / 60))
            << c.current << " " << c.slope;
    }
}

TEST(Settings, EntryTextsAreClampedOrDefaulted)
{
    // Defaults and bounds as both programs read them.
    const double di = kIntervalDefaultS, lo = kIntervalMinS, hi = kIntervalMaxS;
    const double dt = kDefaultLimitC, tlo = kLimitMinC, thi = kLimitMaxC;
    struct Case {
        const char* text;
        double interval_s, throttle_c;
    } cases[] = {
        {"0", di, dt},      {"", di, dt},        {"abc", di, dt},     {"-3", di, dt},
        {"0.05", lo, tlo},  {"0.5", 0.5, tlo},   {"120", hi, 120.0},  {"800", hi, thi},
        {"1.5", 1.5, 1.5},  {"85", hi, 85.0},    {" 7s", 7.0, 7.0},   {"60", 60.0, 60.0},
        {"nan", di, dt},    {"NaN(1)", di, dt},  {"-nan", di, dt},    {"inf", hi, thi},
        {"-inf", di, dt},   {"1e999", hi, thi},  {"0.1", lo, tlo},    {"1", 1.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interval_from_text(c.text), c.interval_s) << '"' << c.text << '"';
        EXPECT_EQ(throttle_from_text(c.text), c.throttle_c) << '"' << c.text << '"';
    }
}

// Ticks keep a schedule from the reset: slot k falls due k + 1 intervals after it. A tick woken
// a little late keeps its slot; one held up past later due times takes the slot it falls in.
TEST(TickSchedule, LateTicksTakeTheSlotTheyFallIn)
{
    struct Case {
        double elapsed_s;
        long next_slot;
        double interval_s;
        long slot;
    } cases[] = {
        {2.0, 0, 2.0, 0},      // exactly due
        {2.003, 0, 2.0, 0},    // woken a little late
        {3.99, 0, 2.0, 0},     // late by just under an interval
        {4.0, 0, 2.0, 1},      // the first tick came an interval late: slot 0 is skipped
        {17.0, 3, 2.0, 7},     // stopped for 11 s: slots 3 to 6 are skipped
        {3601.5, 1, 1.5, 2400},  // an hour of suspend
        {1.999999, 0, 2.0, 0}, // a clock read a hair before the due time
        {0.5, 4, 2.0, 4},      // never a slot already taken
        {NAN, 2, 2.0, 2},
        {5.0, 2, NAN, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed_s);
        EXPECT_EQ(tick_slot(c.elapsed_s, c.next_slot, c.interval_s), c.slot);
        // Dated within one interval of the on-time rule: due time minus one interval.
        if (std::isfinite(c.elapsed_s) && std::isfinite(c.interval_s) && c.elapsed_s >= tick_due_s(c.next_slot, c.interval_s)) {
            const double dated = double(c.slot) * c.interval_s;
            EXPECT_LE(dated, c.elapsed_s - c.interval_s + 1e-9);
            EXPECT_GT(dated, c.elapsed_s - 2 * c.interval_s);
        }
    }
    EXPECT_EQ(tick_due_s(0, 2.0), 2.0);
    EXPECT_EQ(tick_due_s(7, 0.1), 8 * 0.1);
}

// Ticks woken up to just under an interval late, as a busy machine wakes them, are dated
// exactly as their index times the interval: the outputs of an undisturbed run do not change.
TEST(TickSchedule, OnTimeTicksKeepTheirIndex)
{
    for (double interval : {0.1, 1.5, 2.0, 60.0}) {
        long next = 0;
        for (long k = 0; k < 5000; ++k) {
            const double late = interval * 0.999 * double(k % 7) / 6;
            const long slot = tick_slot(tick_due_s(k, interval) + late, next, interval);
            ASSERT_EQ(slot, k) << interval;
            next = slot + 1;
        }
    }
}

// The ring against a plain fit over the last 4096 samples in time order, before, at and past
// the capacity and across the wrap point more than once.
TEST(HistoryRing, FitEqualsAReferenceFitOfTheLatestSamples)
{
    std::unique_ptr<ThermalZone> z(new ThermalZone());
    z->history.has_reading = 1;
    std::vector<double> times, temps;
    long appended = 0;
    for (long total : {2L, 4095L, 4096L, 4097L, 5000L, 8192L, 8193L, 12345L}) {
        for (; appended < total; ++appended) {
            double t = 0.1 * double(appended);
            // Heats, then cools, with a wobble: each window of 4096 has a slope of its own.
            double temp = 40 + 30 * std::sin(double(appended) / 1500) + 0.3 * std::sin(double(appended));
            history_append(z->history, t, temp);
            times.push_back(t);
            temps.push_back(temp);
        }
        size_t n = std::min<size_t>(times.size(), kHistoryCapacity);
        size_t from = times.size() - n;
        double want = fit_slope(times.data() + from, temps.data() + from, int(n));
        ASSERT_EQ(z->history.count, int(n)) << total;
        EXPECT_NEAR(zone_slope(*z), want, 1e-9 * std::max(1.0, std::fabs(want))) << total;
        if (total <= kHistoryCapacity) {
            EXPECT_EQ(zone_slope(*z), want) << "unchanged until full, " << total;
        }
        EXPECT_DOUBLE_EQ(history_span_s(z->history), times.back() - times[from]) << total;
    }
}

// At the shortest interval the history fills in under seven minutes; the slope must then
// describe what the sensor does now.
TEST(HistoryRing, HeatingThenCoolingAtTheShortestInterval)
{
    std::unique_ptr<ThermalZone> z(new ThermalZone());
    z->history.has_reading = 1;
    double temp = 40;
    long k = 0;
    for (; k < 4200; ++k, temp += 6.0 / 600) history_append(z->history, 0.1 * double(k), temp);  // 420 s, 6 C/min
    EXPECT_NEAR(zone_slope(*z), 6.0, 1e-6);
    for (; k < 6400; ++k, temp -= 6.0 / 600) history_append(z->history, 0.1 * double(k), temp);  // 220 s cooling
    EXPECT_LT(zone_slope(*z), 3.0);
}

// The forecast reads the recent samples in place or copied out of the ring where they wrap
// around its end: either way it sees the same samples in the same order, so a zone whose ring
// wrapped forecasts as one holding the same samples from the start of its arrays. Averaged
// groups keep to ring places (a power of two of samples, up to 16 here), so the unwrapped copy
// starts at a place alike modulo 16.
TEST(HistoryRing, TheForecastWindowIsTheSameWhereverTheRingPutsIt)
{
    for (double interval : {2.0, 0.5, 0.1}) {  // windows of 151, 601 (in groups) and 3001 samples
        for (long wrap_at : {20L, 100L, 150L, 151L, 1000L, 4095L}) {
            std::unique_ptr<ThermalZone> wrapped(new ThermalZone()), straight(new ThermalZone());
            auto temp = [](long k) { return 40 + 20 * std::sin(double(k) / 300) + 0.25 * double(k % 7); };
            // The wrapped ring: kHistoryCapacity + wrap_at samples, its newest at index wrap_at - 1.
            const long total = kHistoryCapacity + wrap_at;
            for (long k = 0; k < total; ++k) history_append(wrapped->history, interval * double(k), temp(k));
            // The same latest samples, stored from index 0: all but the few that align the places.
            const long pad = (16 - wrap_at % 16) % 16;
            for (long k = total - kHistoryCapacity + pad; k < total; ++k)
                history_append(straight->history, interval * double(k), temp(k));
            ASSERT_EQ(wrapped->history.oldest, int(wrap_at % kHistoryCapacity));
            ASSERT_EQ(straight->history.oldest, 0);
            for (ThermalZone* z : {wrapped.get(), straight.get()}) {
                z->history.has_reading = 1;
                z->history.current = temp(total - 1);
                zone_refit(*z);
            }
            const ZoneForecast &a = wrapped->forecast, &b = straight->forecast;
            auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
            const std::string where = "interval " + std::to_string(interval) + ", wrap at " + std::to_string(wrap_at);
            EXPECT_TRUE(a.fitted && b.fitted) << where;
            EXPECT_EQ(a.has_plateau, b.has_plateau) << where;
            EXPECT_EQ(a.evidence, b.evidence) << where;
            for (auto field : {&ZoneForecast::slope_c_per_s, &ZoneForecast::heating_c_per_min, &ZoneForecast::plateau_c,
                               &ZoneForecast::tau_s, &ZoneForecast::seconds_to_throttle,
                               &ZoneForecast::minutes_to_throttle})
                EXPECT_TRUE(same(a.*field, b.*field)) << where << ": " << a.*field << " vs " << b.*field;
            EXPECT_EQ(wrapped->slope, straight->slope) << where;
        }
    }
}

}  // namespace

namespace {

// Past five minutes at half a second the forecast reads groups of samples: groups that keep
// their samples from tick to tick, so after a long flat stretch a load step that settles 10 C
// below the limit reads "never" throughout, as it does at the default interval.
TEST(HistoryRing, GroupedSamplesHoldStillThroughALoadStep)
{
    struct Case {
        double die_share, die_tau, sink_tau, step;  // -, s, s, C
    };
    for (const Case& c : {Case{0.2, 8, 60, 0.125}, Case{0.45, 4, 60, 1}, Case{0.45, 4, 60, 0.125}}) {
        SCOPED_TRACE(c.die_share);
        SCOPED_TRACE(c.step);
        std::unique_ptr<ThermalZone> z(new ThermalZone());
        z->limit = ZoneLimit{90, "passive"};
        double soonest = INFINITY;
        int changes = 0;
        bool heading = false;
        for (long k = 0; k * 0.5 <= 600; ++k) {
            const double t = 0.5 * double(k), u = t - 400;  // flat at 50 C, then 30 C more
            const double rise =
                u > 0 ? 30 * (c.die_share * (1 - std::exp(-u / c.die_tau)) + (1 - c.die_share) * (1 - std::exp(-u / c.sink_tau)))
                      : 0;
            zone_store_sample(*z, t, std::round((50 + rise) / c.step) * c.step);
            const double seconds = forecast_warning_seconds(z->forecast);
            soonest = std::min(soonest, seconds);
            changes += std::isfinite(seconds) != heading;
            heading = std::isfinite(seconds);
        }
        EXPECT_GE(soonest, 300);
        EXPECT_EQ(changes, 0);
    }
}

}  // namespace
