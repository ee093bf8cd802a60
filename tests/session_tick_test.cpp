#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "tests/session_test_util.h"

namespace {

// Fills a zone's history with samples at the given spacing.
void zone_set(ThermalZone& z, const char* name, const std::vector<double>& temps, double spacing_s = 2.0)
{
    std::snprintf(z.name, sizeof z.name, "%s", name);
    for (size_t i = 0; i < temps.size(); ++i) {
        z.history.times[i] = spacing_s * double(i);
        z.history.temps[i] = temps[i];
    }
    z.history.count = int(temps.size());
    z.history.has_reading = temps.empty() ? 0 : 1;
    z.history.current = temps.empty() ? 0 : temps.back();
    zone_refit(z);
}

std::unique_ptr<MonitorState> fresh_state() { return std::unique_ptr<MonitorState>(new MonitorState()); }

TEST(Settings, ReadFromTheEntriesOrTheirInitialTexts)
{
    monitor_reset_global();
    MonitorState& s = monitor_state();
    s.interval_s = 7;
    s.throttle_c = 7;
    const EntryTexts initial;
    read_settings(initial.interval, initial.throttle);
    EXPECT_EQ(s.interval_s, 2.0);
    EXPECT_EQ(s.throttle_c, 95.0);
    read_settings("nan", "85");
    EXPECT_EQ(s.interval_s, 2.0);
    EXPECT_EQ(s.throttle_c, 85.0);
    monitor_reset_global();
}

TEST(FastestZone, StrictlySteepestPositiveSlope)
{
    auto s = fresh_state();
    s->zone_count = 4;
    zone_set(s->zones[0], "flat", {40, 40, 40});
    zone_set(s->zones[1], "first", {40, 40.5, 41});     // 15 C/min
    zone_set(s->zones[2], "second", {60, 60.5, 61});    // 15 C/min as well: the tie keeps "first"
    zone_set(s->zones[3], "one sample", {90});
    FastestZone f = find_fastest_zone(*s);
    EXPECT_TRUE(f.any_fit);
    EXPECT_TRUE(f.heating);
    EXPECT_EQ(f.zone, "first");
    EXPECT_DOUBLE_EQ(f.slope, 15.0);
    EXPECT_DOUBLE_EQ(f.minutes, (95 - 41) / 15.0);

    // A zone at or past the throttle that still heats is there now: 0 minutes, never fewer.
    for (double last : {95.0, 98.0}) {
        zone_set(s->zones[2], "hot", {last - 2, last - 1, last});
        f = find_fastest_zone(*s);
        EXPECT_EQ(f.zone, "hot");
        EXPECT_EQ(f.minutes, 0.0) << last;
    }
}

TEST(FastestZone, CoolingSlowAndUnfittedZones)
{
    auto s = fresh_state();
    s->zone_count = 2;
    zone_set(s->zones[0], "a", {50, 49.9, 49.8});
    zone_set(s->zones[1], "b", {50, 49, 48});
    FastestZone f = find_fastest_zone(*s);
    EXPECT_TRUE(f.any_fit);
    EXPECT_FALSE(f.heating);
    EXPECT_EQ(f.zone, "");
    EXPECT_EQ(f.slope, 0.0);

    // Positive but not above the heating threshold: named, not heating, no minutes.
    zone_set(s->zones[1], "slow", {50, 50.0005, 50.001});  // 0.015 C/min
    f = find_fastest_zone(*s);
    EXPECT_EQ(f.zone, "slow");
    EXPECT_FALSE(f.heating);
    EXPECT_EQ(f.minutes, 0.0);

    // has_reading unset or a single sample: not fitted.
    s->zones[0].history.has_reading = 0;
    zone_set(s->zones[1], "single", {50});
    f = find_fastest_zone(*s);
    EXPECT_FALSE(f.any_fit);
    EXPECT_EQ(f.zone, "");
}

class TickTest : public ::testing::Test {
protected:
    FakeSys sys;
    void SetUp() override
    {
        monitor_reset_global();
        ASSERT_TRUE(fake_sys_create(sys));
    }
    void TearDown() override
    {
        monitor_reset_global();
        fake_sys_remove(sys);
    }
    void set_temp(int zone, long mdeg) { fake_sys_write(sys, thermal_temp(zone), std::to_string(mdeg) + "\n"); }
    void start(int zones)
    {
        for (int i = 0; i < zones; ++i) set_temp(i, 40000);
        discard_stdout([&] { start_tracking_from(sys.root.c_str()); });
        ASSERT_EQ(monitor_state().zone_count, zones);
    }
    void tick() { discard_stdout([] { sample_tick(); }); }
};

TEST_F(TickTest, SamplesAtNominalTimesAcrossFailedReads)
{
    start(2);
    MonitorState& s = monitor_state();
    s.interval_s = 1.5;
    set_temp(0, 40000);
    set_temp(1, 45500);
    tick();
    fake_sys_write(sys, thermal_temp(1), "gone\n");
    set_temp(0, 40500);
    tick();
    set_temp(0, 41000);
    set_temp(1, 46500);
    tick();
    const ZoneHistory& a = s.zones[0].history;
    const ZoneHistory& b = s.zones[1].history;
    ASSERT_EQ(a.count, 3);
    EXPECT_EQ(a.times[0], 0.0);
    EXPECT_EQ(a.times[1], 1.5);
    EXPECT_EQ(a.times[2], 3.0);
    EXPECT_EQ(a.temps[2], 41.0);
    // The failed read left a gap, not a shifted time.
    ASSERT_EQ(b.count, 2);
    EXPECT_EQ(b.times[1], 3.0);
    EXPECT_EQ(b.temps[0], 45.5);
    EXPECT_EQ(b.current, 46.5);
    EXPECT_EQ(s.tick_count, 3);
    EXPECT_EQ(s.sample_count, 3);
    EXPECT_DOUBLE_EQ(zone_slope(s.zones[1]), 20.0);
    ASSERT_EQ(s.slope_series.size(), 2u);
    EXPECT_EQ(series_recent(s.slope_series[1]), (std::vector<double>{0, 0, zone_slope(s.zones[1])}));
}

TEST_F(TickTest, ALateTickIsDatedByItsSlot)
{
    start(1);
    MonitorState& s = monitor_state();
    for (int i = 0; i < 2; ++i) {
        set_temp(0, 40000 + 1000 * i);
        tick();
    }
    // Held up for 10 s at a 2 s interval: the samples of slots 2 to 5 were never taken.
    set_temp(0, 46000);
    discard_stdout([] { sample_tick_at(6); });
    // A slot already taken cannot be taken again.
    set_temp(0, 47000);
    discard_stdout([] { sample_tick_at(3); });
    const ZoneHistory& h = s.zones[0].history;
    ASSERT_EQ(h.count, 4);
    EXPECT_EQ(std::vector<double>(h.times, h.times + 4), (std::vector<double>{0, 2, 12, 14}));
    EXPECT_EQ(s.tick_count, 8);
    EXPECT_EQ(s.sample_count, 4);  // "samples" counts the ticks taken
    EXPECT_DOUBLE_EQ(zone_slope(s.zones[0]), 30.0);  // dated as four ticks in a row: 78
}

TEST_F(TickTest, FullHistoryKeepsTheLatestSamplesAndTheSlopeFollows)
{
    start(1);
    MonitorState& s = monitor_state();
    ZoneHistory& h = s.zones[0].history;
    // As after 4094 ticks of a zone rising 0.01 C per tick.
    for (int i = 0; i < kHistoryCapacity - 2; ++i) history_append(h, 2.0 * i, 40 + 0.01 * i);
    h.has_reading = 1;
    s.tick_count = s.sample_count = kHistoryCapacity - 2;

    set_temp(0, 80940);
    tick();
    set_temp(0, 80950);
    tick();
    ASSERT_EQ(h.count, kHistoryCapacity);
    EXPECT_EQ(h.oldest, 0);
    EXPECT_EQ(h.times[kHistoryCapacity - 1], 2.0 * (kHistoryCapacity - 1));
    double full_slope = zone_slope(s.zones[0]);
    EXPECT_NEAR(full_slope, 0.3, 1e-9);
    // Past the capacity each sample replaces the oldest, and the fit moves with the readings.
    double previous = full_slope;
    for (long mdeg : {20000L, 10000L}) {
        set_temp(0, mdeg);
        tick();
        EXPECT_EQ(h.count, kHistoryCapacity);
        EXPECT_EQ(h.current, double(mdeg) / 1000);
        EXPECT_LT(zone_slope(s.zones[0]), previous);
        previous = zone_slope(s.zones[0]);
        EXPECT_EQ(s.slope_series[0].recent[(s.slope_series[0].length - 1) % kSeriesShown], previous);
    }
    EXPECT_EQ(h.oldest, 2);
    EXPECT_EQ(h.times[1], 2.0 * (kHistoryCapacity + 1));
    EXPECT_EQ(h.temps[1], 10.0);
    EXPECT_EQ(history_span_s(h), 2.0 * (kHistoryCapacity - 1));
    EXPECT_EQ(s.zone_rows[0].current, "10.0");
}

TEST(SlopeSeries, FollowsTheZoneCount)
{
    auto s = fresh_state();
    s->zone_count = 3;
    zone_set(s->zones[0], "a", {40, 40.5});
    zone_set(s->zones[1], "b", {40});
    update_slope_series(*s);
    update_slope_series(*s);
    ASSERT_EQ(s->slope_series.size(), 3u);
    EXPECT_EQ(series_recent(s->slope_series[0]), (std::vector<double>{15, 15}));
    EXPECT_EQ(series_recent(s->slope_series[1]), (std::vector<double>{0, 0}));
    s->zone_count = 1;
    update_slope_series(*s);
    ASSERT_EQ(s->slope_series.size(), 1u);
    EXPECT_EQ(s->slope_series[0].length, 3);
    reset_samples(*s);
    EXPECT_TRUE(s->slope_series.empty());
    EXPECT_EQ(s->zone_count, 1);
}

// The kept tail and extremes must show exactly what the whole history would: same curves,
// same labels, same range.
TEST(SlopeSeries, TenThousandTicksMatchTheFullHistory)
{
    auto s = fresh_state();
    s->zone_count = 3;
    std::vector<std::vector<double>> full(3);
    for (int tick = 0; tick < 10000; ++tick) {
        for (int i = 0; i < 3; ++i) {
            // A decaying oscillation: the steepest slopes, both ways, come long before the last 120 ticks.
            std::vector<double> temps;
            for (int k = 0; k < 4; ++k) {
                double t = tick + k;
                temps.push_back(50 + 30 * std::exp(-t / (400.0 * (i + 1))) * std::sin(t / 7.0 + i));
            }
            if (i == 2 && tick % 3 == 0) temps.resize(1);  // now and then not fitted
            zone_set(s->zones[i], "z", temps);
        }
        ++s->tick_count;
        ++s->sample_count;
        update_slope_series(*s);
        for (int i = 0; i < 3; ++i) {
            const SlopeSeries& series = s->slope_series[size_t(i)];
            full[size_t(i)].push_back(series.recent[(series.length - 1) % kSeriesShown]);
        }
    }
    double mn = full[0][0], mx = full[0][0];
    for (const auto& values : full)
        for (double v : values) mn = std::min(mn, v), mx = std::max(mx, v);
    ASSERT_LT(mn, 0);
    GraphData g = graph_data(*s);
    EXPECT_EQ(g.fixed_min, mn);
    EXPECT_EQ(g.fixed_max, mx * 1.15);
    ASSERT_EQ(g.curves.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(g.curves[i].values, std::vector<double>(full[i].end() - kSeriesShown, full[i].end()));
    // The extremes are old: a range taken from the shown tail alone would differ.
    double tail_max = *std::max_element(full[0].end() - kSeriesShown, full[0].end());
    EXPECT_LT(tail_max * 1.15, g.fixed_max);
}

TEST(GraphData, RangeCurvesAndLabels)
{
    auto s = fresh_state();
    GraphData g = graph_data(*s);
    EXPECT_TRUE(g.curves.empty());
    EXPECT_TRUE(g.x_labels.empty());
    EXPECT_EQ(g.fixed_min, 0.0);
    EXPECT_EQ(g.fixed_max, 1.0);

    struct RangeCase {
        std::vector<double> values;
        double lo, hi;
    } ranges[] = {
        {{-2, -0.5, -1}, -2, 1},
        {{0, 0, 0}, 0, 1},
        {{0, 15, 15}, 0, 15 * 1.15},
        {{-3, 2}, -3, 2 * 1.15},
    };
    for (const RangeCase& c : ranges) {
        s->slope_series.assign(2, SlopeSeries{});  // the empty second series adds nothing
        for (double v : c.values) series_append(s->slope_series[0], v);
        g = graph_data(*s);
        EXPECT_EQ(g.fixed_min, c.lo);
        EXPECT_EQ(g.fixed_max, c.hi);
        EXPECT_EQ(g.curves.size(), 1u);
    }

    // Nine series, the fourth empty, and a ninth past the zone count.
    s->zone_count = 8;
    for (int i = 0; i < 8; ++i) std::snprintf(s->zones[i].name, sizeof s->zones[i].name, "zone%d", i);
    s->slope_series.assign(9, SlopeSeries{});
    for (size_t i = 0; i < 9; ++i)
        if (i != 3) series_append(s->slope_series[i], double(i));
    s->sample_count = 1;
    g = graph_data(*s);
    ASSERT_EQ(g.curves.size(), 8u);
    EXPECT_EQ(g.curves[0].series, 0);
    EXPECT_EQ(g.curves[2].series, 2);
    EXPECT_EQ(g.curves[3].name, "zone4");
    EXPECT_EQ(g.curves[3].series, 4);  // the empty series still used up 3
    EXPECT_EQ(g.curves[6].series, 7);
    EXPECT_EQ(g.curves[7].name, "?");
    EXPECT_EQ(g.curves[7].series, 8);
    EXPECT_EQ(g.x_labels, (std::vector<std::string>{"0s"}));
}

TEST(GraphData, LongSeriesShowTheirTailWithEveryTenthTickLabelled)
{
    auto s = fresh_state();
    s->zone_count = 2;
    s->slope_series.assign(2, SlopeSeries{});
    for (int k = 0; k < 130; ++k) series_append(s->slope_series[0], k);
    for (int k = 0; k < 5; ++k) series_append(s->slope_series[1], -k);
    s->sample_count = 130;
    GraphData g = graph_data(*s);
    ASSERT_EQ(g.curves.size(), 2u);
    ASSERT_EQ(g.curves[0].values.size(), 120u);
    EXPECT_EQ(g.curves[0].values.front(), 10.0);
    EXPECT_EQ(g.curves[0].values.back(), 129.0);
    EXPECT_EQ(g.curves[1].values, (std::vector<double>{0, -1, -2, -3, -4}));
    // Point j shows tick 10 + j; only ticks 19, 29, ..., 129 are labelled.
    ASSERT_EQ(g.x_labels.size(), 120u);
    std::vector<std::string> labelled;
    for (size_t j = 0; j < g.x_labels.size(); ++j)
        if (!g.x_labels[j].empty()) labelled.push_back(std::to_string(j) + ":" + g.x_labels[j]);
    EXPECT_EQ(labelled, (std::vector<std::string>{"9:38s", "19:58s", "29:78s", "39:98s", "49:118s", "59:138s",
                                                  "69:158s", "79:178s", "89:198s", "99:218s", "109:238s",
                                                  "119:258s"}));
    // Fractional times round as printf rounds them.
    s->interval_s = 0.5;
    g = graph_data(*s);
    EXPECT_EQ(g.x_labels[9], "10s");    // 9.5
    EXPECT_EQ(g.x_labels[119], "64s");  // 64.5
    EXPECT_EQ(g.fixed_min, -4.0);
    EXPECT_EQ(g.fixed_max, 129 * 1.15);
}

}  // namespace
