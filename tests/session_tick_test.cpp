/*
 * Checks the arithmetic and bookkeeping behind a tick: how samples are dated and stored, how
 * slopes, urgency and headline follow from them, and which series, axis and labels the graph gets.
 * The pure rules run on a private MonitorState whose zones are filled by hand, while the TickTest
 * cases run the global session over a fixture sysfs tree. In both, samples go into a zone's
 * history, the fit is made from the history, and rows, headline and graph are made from the fit,
 * so a test that writes a history directly must refit it. Two tests compare optimised code with a
 * plain counterpart: the view made in place and the robust span.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>

#include "tests/session_test_util.h"

namespace {

// Fills a zone's history with samples at the given spacing.
void zone_set(ThermalZone& z, const char* name, const std::vector<double>& temps, double spacing_s = 2.0)
{
    // snprintf cuts a name that is too long for the array and still terminates it.
    std::snprintf(z.name, sizeof z.name, "%s", name);
    for (size_t i = 0; i < temps.size(); ++i) {
        z.history.times[i] = spacing_s * double(i);
        z.history.temps[i] = temps[i];
    }
    // Samples are written from index 0 over whatever was there; a shorter list leaves old values
    // behind, but count puts them out of reach. The list must fit the history's capacity.
    z.history.count = int(temps.size());
    // An empty list makes a zone that could not be read, which is not the same as one reading 0 C.
    z.history.has_reading = temps.empty() ? 0 : 1;
    z.history.current = temps.empty() ? 0 : temps.back();
    // Comes last, since the fit is made from the samples and counts set above.
    zone_refit(z);
}

// A state apart from the global one, with its default settings, so the tests using it need no
// reset.
std::unique_ptr<MonitorState> fresh_state() { return std::unique_ptr<MonitorState>(new MonitorState()); }

TEST(Settings, ReadFromTheEntriesOrTheirInitialTexts)
{
    monitor_reset_global();
    MonitorState& s = monitor_state();
    // Neither setting's initial value, so the checks below fail if read_settings leaves one
    // untouched.
    s.interval_s = 7;
    s.throttle_c = 7;
    const EntryTexts initial;
    read_settings(initial.interval, initial.throttle);
    EXPECT_EQ(s.interval_s, 2.0);
    EXPECT_EQ(s.throttle_c, 95.0);
    // "nan" reads as a number in C's conversions but is no usable interval, so the initial 2.0 s
    // is taken; the valid throttle beside it still counts.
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
    // 54 degrees at 15 C/min, 3.6 minutes, with the throttle at the default of 95.
    EXPECT_DOUBLE_EQ(f.minutes, (95 - 41) / 15.0);

    // A zone at or past the throttle that still heats is there now: 0 minutes, never fewer.
    for (double last : {95.0, 98.0}) {
        // 1 C per sample is 30 C/min, steeper than the other zones. At 98 C the plain quotient
        // would be (95 - 98) / 30 = -0.1, which has to come out as 0.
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
    // Falling at 3 and 30 C/min: both zones are fitted, so any_fit is set, but no zone is named.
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

// Drives the global session without looking at its output. start writes the temperature files
// first, because the zones are discovered when tracking starts.
class TickTest : public SessionTest {
protected:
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
    // Set after start, which puts the interval of the entries into the session. The three ticks
    // are then dated 0, 1.5 and 3.0 s.
    s.interval_s = 1.5;
    set_temp(0, 40000);
    set_temp(1, 45500);
    tick();
    // Text without a number makes this one read fail; the file itself stays.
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
    // The slot and the tick count move on for the whole session, even when a zone's read failed.
    EXPECT_EQ(s.next_slot, 3);
    EXPECT_EQ(s.ticks_taken, 3);
    // 1 C between the samples at 0 and 3 s is 20 C/min; with the second dated 1.5 s it would be
    // 40.
    EXPECT_DOUBLE_EQ(zone_slope(s.zones[1]), 20.0);
    // The graph keeps the latest reading through a failed one.
    ASSERT_EQ(s.temp_series.size(), 2u);
    EXPECT_EQ(series_recent(s.temp_series[1]), (std::vector<double>{45.5, 45.5, 46.5}));
}

// NaN differs from itself under ==, and the graph marks a missing reading with NaN, so two equal
// gaps need their own test.
bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void expect_same_view(const SessionChange& kept, const SessionChange& fresh, const std::string& where)
{
    SCOPED_TRACE(where);
    EXPECT_EQ(kept.event, fresh.event);
    EXPECT_EQ(kept.mask, fresh.mask);
    EXPECT_EQ(kept.activity, fresh.activity);
    EXPECT_EQ(kept.overview, fresh.overview);
    EXPECT_EQ(kept.summary, fresh.summary);
    const GraphData &a = kept.graph, &b = fresh.graph;
    // The size is asserted, not just expected: a mismatch leaves the function before the loop can
    // index past the shorter list.
    ASSERT_EQ(a.curves.size(), b.curves.size());
    for (size_t k = 0; k < a.curves.size(); ++k) {
        const GraphCurve &x = a.curves[k], &y = b.curves[k];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.series, y.series);
        // The four-iterator form compares the lengths as well, so a kept curve with leftover
        // values at its end does not pass.
        EXPECT_TRUE(std::equal(x.values.begin(), x.values.end(), y.values.begin(), y.values.end(), same_number));
        EXPECT_EQ(x.limit_c, y.limit_c);
        EXPECT_EQ(x.seconds_to_limit, y.seconds_to_limit);
        EXPECT_EQ(x.legend, y.legend);
    }
    EXPECT_EQ(a.x_labels, b.x_labels);
    EXPECT_EQ(a.future_slots, b.future_slots);
    EXPECT_EQ(a.interval_s, b.interval_s);
    EXPECT_EQ(a.fixed_min, b.fixed_min);
    EXPECT_EQ(a.fixed_max, b.fixed_max);
    ASSERT_EQ(kept.rows.size(), fresh.rows.size());
    for (size_t k = 0; k < kept.rows.size(); ++k) {
        const ZoneRow &x = kept.rows[k], &y = fresh.rows[k];
        EXPECT_EQ(x.zone, y.zone);
        EXPECT_EQ(x.current, y.current);
        EXPECT_EQ(x.slope, y.slope);
        EXPECT_EQ(x.minutes, y.minutes);
        EXPECT_EQ(x.limit, y.limit);
        EXPECT_EQ(x.seconds, y.seconds);
    }
    EXPECT_EQ(kept.headline.shown, fresh.headline.shown);
    EXPECT_EQ(kept.headline.at_limit, fresh.headline.at_limit);
    EXPECT_EQ(kept.headline.text, fresh.headline.text);
    EXPECT_EQ(kept.headline.seconds, fresh.headline.seconds);
    EXPECT_EQ(kept.run, fresh.run);
    EXPECT_EQ(kept.zones, fresh.zones);
    EXPECT_EQ(kept.zone_count, fresh.zone_count);
}

// The tick's view is made in place, over the one before: it must hold nothing of it. Runs
// that shrink (fewer zones, curves, rows and labels), a headline that comes and goes, a zone
// that stops reading, example data between runs.
TEST_F(TickTest, TheViewMadeInPlaceEqualsAFreshOne)
{
    // The second phase keeps the three zones and so carries on the running session, with zone 0
    // now steady. The third and fourth change the count and start afresh. The 130 ticks of the
    // last one go beyond the 120 values a curve shows, so its window starts to slide.
    struct Phase {
        int zones;       // discovered afresh when it changes
        bool example;    // example data shown before the run starts
        int ticks;
        long step_mdeg;  // per tick, zone 0; the others stay
        bool gone;       // zone 1 stops reading half-way
    } phases[] = {
        {3, false, 40, 800, false},
        {3, false, 20, 0, true},
        {1, true, 6, -300, false},
        {2, false, 130, 50, false},
    };
    int zones_now = 0;
    for (const Phase& p : phases) {
        if (p.zones != zones_now) {
            // All three files go before the new ones are written, otherwise a run with fewer zones
            // would still find the old ones.
            for (int i = 0; i < 3; ++i) fake_sys_unlink(sys, thermal_temp(i));
            for (int i = 0; i < p.zones; ++i) set_temp(i, 40000 + 5000 * i);
            if (p.example) discard_stdout([] { show_example_data(EntryTexts{}); });
            discard_stdout([&] { start_tracking_from(sys.root.c_str()); });
            ASSERT_EQ(monitor_state().zone_count, p.zones);
            zones_now = p.zones;
        }
        for (int t = 0; t < p.ticks; ++t) {
            set_temp(0, 40000 + p.step_mdeg * t);
            if (p.gone && p.zones > 1 && t == p.ticks / 2) fake_sys_write(sys, thermal_temp(1), "gone\n");
            // sample_tick returns a reference to a view that the next tick overwrites, so it has
            // to be compared within the same round.
            const SessionChange* kept = nullptr;
            discard_stdout([&] { kept = &sample_tick(); });
            // Made with the tick's own event and parts, since the comparison covers the event and
            // the mask too.
            const SessionChange fresh = session_view(SessionEvent::Tick, kChangedView | kChangedReadings);
            expect_same_view(*kept, fresh, std::to_string(p.zones) + " zones, tick " + std::to_string(t));
            // Stops at the first tick that differs; a leftover would otherwise be reported again
            // on the ticks after it.
            if (HasFailure()) return;
        }
    }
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
    // Slot 6 at 2 s is 12 s, so the gap shows in the sample's time.
    discard_stdout([] { sample_tick_at(6); });
    // A slot already taken cannot be taken again.
    set_temp(0, 47000);
    // Slot 3 lies behind the next free one, so the sample goes into slot 7 and is dated 14 s.
    // Times in a history therefore keep rising.
    discard_stdout([] { sample_tick_at(3); });
    const ZoneHistory& h = s.zones[0].history;
    ASSERT_EQ(h.count, 4);
    EXPECT_EQ(std::vector<double>(h.times, h.times + 4), (std::vector<double>{0, 2, 12, 14}));
    EXPECT_EQ(s.next_slot, 8);
    EXPECT_EQ(s.ticks_taken, 4);  // "samples" counts the ticks taken
    // The four points lie on one line: 7 C over 14 s is 0.5 C per second, or 30 C/min.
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
    // The next tick is dated by its slot, so the slot has to follow the samples added by hand.
    s.next_slot = s.ticks_taken = kHistoryCapacity - 2;

    // Slot 4094 on the same line: 40 + 0.01 * 4094 = 80.94 C. The line rises 0.01 C every 2 s,
    // which is the 0.3 C/min checked below.
    set_temp(0, 80940);
    tick();
    set_temp(0, 80950);
    tick();
    ASSERT_EQ(h.count, kHistoryCapacity);
    // The history is full but nothing has been replaced yet, so the oldest sample is still at
    // index 0.
    EXPECT_EQ(h.oldest, 0);
    EXPECT_EQ(h.times[kHistoryCapacity - 1], 2.0 * (kHistoryCapacity - 1));
    double full_slope = zone_slope(s.zones[0]);
    EXPECT_NEAR(full_slope, 0.3, 1e-9);
    // Past the capacity each sample replaces the oldest, and the fit moves with the readings.
    double previous = full_slope;
    // Two sharp drops, each one sample past the capacity. They overwrite indexes 0 and 1, which
    // leaves the oldest sample at index 2.
    for (long mdeg : {20000L, 10000L}) {
        set_temp(0, mdeg);
        tick();
        EXPECT_EQ(h.count, kHistoryCapacity);
        EXPECT_EQ(h.current, double(mdeg) / 1000);
        // Two readings among 4096 hardly move the long fit, so it is only asked to fall, while the
        // stored rate below must turn negative at once.
        EXPECT_LT(zone_slope(s.zones[0]), previous);
        previous = zone_slope(s.zones[0]);
        EXPECT_EQ(series_recent(s.temp_series[0]).back(), double(mdeg) / 1000);
        // The stored rate is the forecast's, made from the recent samples: cooling now.
        EXPECT_LT(s.zones[0].slope, 0);
    }
    EXPECT_EQ(h.oldest, 2);
    // Index 1 now holds the newest sample, from slot 4097. The array is a ring, so index order is
    // no longer time order.
    EXPECT_EQ(h.times[1], 2.0 * (kHistoryCapacity + 1));
    EXPECT_EQ(h.temps[1], 10.0);
    // From slot 2 to slot 4097 are 4095 intervals: a full ring spans the same time wherever it
    // begins.
    EXPECT_EQ(history_span_s(h), 2.0 * (kHistoryCapacity - 1));
    EXPECT_EQ(s.zone_rows[0].current, "10.0");
}

TEST(TempSeries, FollowsTheZoneCount)
{
    auto s = fresh_state();
    s->zone_count = 3;
    zone_set(s->zones[0], "a", {40, 40.5});
    // No samples at all: the series still gets an entry for each tick, so its length stays in step
    // with the other zones.
    zone_set(s->zones[1], "b", {});
    update_temp_series(*s);
    update_temp_series(*s);
    ASSERT_EQ(s->temp_series.size(), 3u);
    EXPECT_EQ(series_recent(s->temp_series[0]), (std::vector<double>{40.5, 40.5}));
    const std::vector<double> none = series_recent(s->temp_series[1]);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_TRUE(std::isnan(none[0]) && std::isnan(none[1])) << "no reading, no point";
    s->zone_count = 1;
    update_temp_series(*s);
    ASSERT_EQ(s->temp_series.size(), 1u);
    // Dropping the other zones shortens the list of series but does not restart the one that
    // stays: two points from before and one new.
    EXPECT_EQ(s->temp_series[0].length, 3);
    reset_samples(*s);
    EXPECT_TRUE(s->temp_series.empty());
    // Clearing the samples keeps the zones, so tracking can go on with the same list.
    EXPECT_EQ(s->zone_count, 1);
}

TEST(TempSeries, TenThousandTicksKeepTheLatest)
{
    auto s = fresh_state();
    s->zone_count = 1;
    std::vector<double> full;
    for (int tick = 0; tick < 10000; ++tick) {
        // One reading per tick from a sine, so neighbouring values differ and a shifted or
        // reordered window would show.
        zone_set(s->zones[0], "z", {50 + 30 * std::sin(tick / 7.0)});
        update_temp_series(*s);
        full.push_back(s->zones[0].history.current);
    }
    EXPECT_EQ(series_recent(s->temp_series[0]), std::vector<double>(full.end() - kSeriesShown, full.end()));
}

// A zone as the urgency rules see it: its latest reading, its slope over 60 s of samples.
struct ZoneCase {
    const char* name;
    double current, slope_c_per_min;
    bool reading = true;
};

void zones_set(MonitorState& s, const std::vector<ZoneCase>& zones)
{
    s.zone_count = int(zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
        const ZoneCase& z = zones[i];
        // 31 samples 2 s apart make the 60 s. For a zone at 93 C rising 2 C/min they run from 91
        // to 93, so the last sample is the case's current reading. A case without a reading leaves
        // the list empty, and its other numbers go unused.
        std::vector<double> temps;
        if (z.reading)
            for (int k = 0; k <= 30; ++k) temps.push_back(z.current - z.slope_c_per_min * (30 - k) * 2 / 60);
        zone_set(s.zones[i], z.name, temps);
    }
}

std::vector<std::string> names_in(const MonitorState& s, const std::vector<int>& order)
{
    std::vector<std::string> names;
    for (int i : order) names.push_back(s.zones[i].name);
    return names;
}

// A zone's time is its room below the limit divided by its slope. In the first case "soon" has 2 /
// 2 = 1 minute and "steep" 55 / 10 = 5.5, so the slower one leads. Zones that are not heading to
// the limit have no time and are sorted by their room instead: "warm" has 15 degrees left and
// "cool" 55.
TEST(Urgency, SoonestFirstNotSteepest)
{
    struct Case {
        const char* what;
        std::vector<ZoneCase> zones;
        std::vector<std::string> order;
    } cases[] = {
        {"a hot zone rising slowly before a cool one rising fast",
         {{"steep", 40, 10}, {"soon", 93, 2}}, {"soon", "steep"}},
        {"at the limit first, the furthest past leading",
         {{"heading", 90, 20}, {"at", 95, 0}, {"past", 97, -1}}, {"past", "at", "heading"}},
        {"zones going nowhere by their room below the limit, unread ones last",
         {{"unread", 0, 0, false}, {"cool", 40, 0}, {"warm", 80, -3}, {"heading", 90, 5}},
         {"heading", "warm", "cool", "unread"}},
        {"too little rise is no evidence of heading there",
         {{"stepped", 90, 1.5}, {"cool", 40, 0}}, {"stepped", "cool"}},
        {"ties keep discovery order", {{"b", 60, 0}, {"a", 60, 0}}, {"b", "a"}},
    };
    for (const Case& c : cases) {
        auto s = fresh_state();
        zones_set(*s, c.zones);
        EXPECT_EQ(names_in(*s, zones_by_urgency(*s)), c.order) << c.what;
    }
    // 1.5 C/min over 60 s is a 1.5 C rise: not heading, but the closest to its limit.
    auto s = fresh_state();
    zones_set(*s, {{"stepped", 90, 1.5}});
    // Infinite seconds stand for no expected arrival, so such a zone sorts behind those with a
    // time.
    EXPECT_TRUE(std::isinf(zone_outlook(*s, 0).seconds));
}

TEST(Urgency, TheHeadlineNamesTheSoonestZone)
{
    auto s = fresh_state();
    zones_set(*s, {{"x86_pkg_temp", 40, 10}, {"CPUTIN", 93, 2}, {"idle", 35, 0}});
    const Headline h = headline_of(*s);
    ASSERT_TRUE(h.shown);
    EXPECT_FALSE(h.at_limit);
    EXPECT_EQ(h.text, "CPUTIN reaches 95.0 C (default) in 1.0 min");
    // 2 degrees at 2 C/min is one minute.
    EXPECT_DOUBLE_EQ(h.seconds, 60);

    // CPUTIN is steady here: being past the limit is enough for the headline, with no slope
    // needed.
    zones_set(*s, {{"x86_pkg_temp", 40, 10}, {"CPUTIN", 96, 0}});
    EXPECT_EQ(headline_of(*s).text, "CPUTIN AT THROTTLE: 96.0 C, limit 95.0 C (default)");
    EXPECT_TRUE(headline_of(*s).at_limit);

    zones_set(*s, {{"cool", 40, 0}});
    EXPECT_FALSE(headline_of(*s).shown) << "no zone heading there";

    // The rows come in the same order, with their limits and times.
    zones_set(*s, {{"x86_pkg_temp", 40, 10}, {"CPUTIN", 93, 2}});
    // The zones have just changed, so the rows are built again before window_rows reads the state.
    build_zone_rows(*s);
    const std::vector<ZoneRow> rows = window_rows(*s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].zone, "CPUTIN");
    EXPECT_EQ(rows[0].limit, "95.0 default");  // no kernel limit, the entry at "auto"
    EXPECT_DOUBLE_EQ(rows[0].seconds, 60);
    EXPECT_EQ(rows[1].zone, "x86_pkg_temp");
}

TEST(RobustSpan, OneWildReadingCannotBlowUpTheAxis)
{
    std::vector<double> steady, other;
    for (int k = 0; k < 120; ++k) {
        steady.push_back(50 + 0.1 * k);
        other.push_back(45 + 0.05 * k);
    }
    // The readings run from 45 to 61.9. 5% of that is 0.845, so the least margin of 1 applies,
    // giving 44 to 62.9.
    const ValueSpan plain = robust_span({&steady, &other});
    EXPECT_NEAR(plain.lo, 45 - 1, 1e-9);
    EXPECT_NEAR(plain.hi, 50 + 11.9 + 1, 1e-9);
    struct Case {
        const char* what;
        double wild;
    } cases[] = {{"a drop to nothing", -1600}, {"an unset reading", 65261.85}, {"a zero", 0}, {"a spike", 127}};
    for (const Case& c : cases) {
        std::vector<double> stepped = steady;
        // A reading in the middle is replaced, so both curves keep their lowest and highest values
        // and the span must come out exactly the same. The quartiles are near 48 and 56, which
        // puts the fences at about 24 and 80; all four wild values lie outside.
        stepped[60] = c.wild;
        const ValueSpan span = robust_span({&stepped, &other});
        EXPECT_EQ(span.lo, plain.lo) << c.what;
        EXPECT_EQ(span.hi, plain.hi) << c.what;
    }
    // A limit within reach is taken in, one far off is not; nothing gives {0, 1}.
    EXPECT_NEAR(robust_span({&steady}, {70}).hi, 70 + 1, 1e-9);
    // A limit is taken in up to 80 degrees beyond the readings, here up to 141.9, so 70 widens the
    // axis and 450 does not.
    EXPECT_NEAR(robust_span({&steady}, {450}).hi, 61.9 + 1, 1e-9);
    const ValueSpan none = robust_span({});
    EXPECT_EQ(none.lo, 0);
    EXPECT_EQ(none.hi, 1);
    const std::vector<double> gaps(5, NAN);
    // With nothing but gaps the limit alone sets the axis, which then starts 5 degrees below it.
    EXPECT_EQ(robust_span({&gaps}, {95}).lo, 90);
}

// The span as its comment states it, the plain way: every stride-th finite reading in curve
// order, sorted; the quartiles at the nearest ranks; the fenced range; the limits within reach.
ValueSpan reference_span(const std::vector<std::vector<double>>& curves, const std::vector<double>& also)
{
    size_t readings = 0;
    for (const auto& c : curves) readings += c.size();
    // Gaps count towards the stride. 64 curves of 120 give 7680 / 1024 = 7, so every seventh
    // finite reading is sampled; a single curve gives 0, raised to 1 so that the loop below moves
    // on.
    const size_t stride = std::max<size_t>(1, readings / 1024);
    std::vector<double> finite, sample;
    for (const auto& c : curves)
        for (double v : c)
            if (std::isfinite(v)) finite.push_back(v);
    for (size_t k = 0; k < finite.size(); k += stride) sample.push_back(finite[k]);
    if (sample.empty()) return robust_span({}, also);  // the no-reading case is tested above
    std::sort(sample.begin(), sample.end());
    // Adding 0.5 before the cut rounds to the nearest rank: of 5 samples the lower quartile is at
    // 0.25 * 4 + 0.5 = 1.5, index 1.
    auto at = [&](double q) { return sample[size_t(q * double(sample.size() - 1) + 0.5)]; };
    // A spread below 5 degrees counts as 5, so the fences stand at least 15 degrees outside the
    // quartiles even when the readings hardly differ.
    const double q1 = at(0.25), q3 = at(0.75), reach = 3 * std::max(q3 - q1, 5.0);
    double lo = INFINITY, hi = -INFINITY;
    // Goes over all readings, not just the sample, so a peak between two sampled ones still
    // counts. NaN fails both comparisons and an infinity fails one, so neither needs a test of its
    // own.
    for (const auto& c : curves)
        for (double v : c)
            if (v >= q1 - reach && v <= q3 + reach) lo = std::min(lo, v), hi = std::max(hi, v);
    // Worked out once from the readings alone. The loop below does widen lo and hi, so a limit
    // taken in moves the reach for the one after it, and the order of the limits matters.
    const double room = std::max(80.0, 2 * (hi - lo));
    for (double v : also)
        if (std::isfinite(v) && v >= lo - room && v <= hi + room) lo = std::min(lo, v), hi = std::max(hi, v);
    const double margin = std::max(1.0, 0.05 * (hi - lo));
    return ValueSpan{lo - margin, hi + margin};
}

// Curves with gaps and without, wild readings, readings near the fences, infinities, one curve
// or 64 of 120 readings.
TEST(RobustSpan, EqualsThePlainReckoning)
{
    // A fixed seed: each run goes through the same 400 rounds, so a failing round number can be
    // found again.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0, 1);
    for (int round = 0; round < 400; ++round) {
        // Even rounds take turns between one curve and 64, where the stride is 1 and 7; odd rounds
        // draw a number in between.
        const int n_curves = round % 4 == 0 ? 1 : round % 4 == 2 ? 64 : 1 + int(u(rng) * 64);
        const double gap_rate = round % 3 == 0 ? 0 : round % 3 == 1 ? 0.002 : 0.05;
        std::vector<std::vector<double>> curves(static_cast<size_t>(n_curves));
        for (auto& c : curves) {
            const double base = round % 2 ? 20 + u(rng) * 60 : 40 + u(rng) * 3;  // apart, or close together
            // In every fifth round the lengths are drawn from 0 to 120, so empty curves occur too.
            const int length = round % 5 == 0 ? int(u(rng) * 121) : 120;
            for (int k = 0; k < length; ++k) {
                // One draw picks the kind of reading, and the bounds add up. At a gap rate of
                // 0.002 it is a gap below 0.002, a wild value up to 0.006, a zero up to 0.010, a
                // value near the fences up to 0.032, and an ordinary one above that.
                const double r = u(rng);
                if (r < gap_rate) c.push_back(NAN);
                else if (r < gap_rate + 0.004) c.push_back(k % 2 ? INFINITY : 65261.85);
                else if (r < gap_rate + 0.008) c.push_back(0);
                else if (r < gap_rate + 0.03) c.push_back(base + (k % 2 ? -25 : 14) + u(rng) * 16);  // near the fences
                else c.push_back(std::round((base + u(rng) * 4) * 1000) / 1000);
            }
        }
        // Taken after all curves are filled; the outer vector no longer changes, so the addresses
        // hold.
        std::vector<const std::vector<double>*> pointers;
        for (const auto& c : curves) pointers.push_back(&c);
        const std::vector<double> also = {95, 20 + u(rng) * 200};
        const ValueSpan want = reference_span(curves, also), got = robust_span(pointers, also);
        // Compared without a tolerance: the faster way has to pick the same readings and reach the
        // same doubles.
        ASSERT_EQ(got.lo, want.lo) << "round " << round;
        ASSERT_EQ(got.hi, want.hi) << "round " << round;
    }
}

TEST(GraphData, TemperaturesLimitsAndALabelForEveryIndex)
{
    auto s = fresh_state();
    GraphData g = graph_data(*s);
    EXPECT_TRUE(g.curves.empty());
    EXPECT_TRUE(g.x_labels.empty());

    zones_set(*s, {{"steep", 40, 10}, {"soon", 93, 2}});
    // zones_set fills histories but not the graph's series, so these are made by hand, with 130
    // points where 120 are shown.
    s->temp_series.assign(2, ZoneSeries{});
    for (int k = 0; k < 130; ++k) {
        series_append(s->temp_series[0], 30 + 0.1 * k);
        series_append(s->temp_series[1], 80 + 0.1 * k);
    }
    s->ticks_taken = 130;
    g = graph_data(*s);
    ASSERT_EQ(g.curves.size(), 2u);
    EXPECT_EQ(g.curves[0].name, "soon") << "the most urgent first";
    EXPECT_EQ(g.curves[0].series, 1) << "the colour stays with the zone";
    // The legend's 93.0 comes from the zone's latest reading; the series made by hand ends at
    // 92.9.
    EXPECT_EQ(g.curves[0].legend, "soon 93.0 C, 1.0 min");
    EXPECT_EQ(g.curves[0].limit_c, 95);
    EXPECT_DOUBLE_EQ(g.curves[0].seconds_to_limit, 60);
    ASSERT_EQ(g.curves[0].values.size(), 120u);
    // The first 10 of the 130 points have dropped out, so the curve begins at 80 + 0.1 * 10.
    EXPECT_DOUBLE_EQ(g.curves[0].values.front(), 81);
    // The forecast's 60 s need 31 ticks; a quarter of the shown ticks is the least room.
    EXPECT_EQ(g.future_slots, 31);
    // 120 shown ticks and the 31 ahead.
    ASSERT_EQ(g.x_labels.size(), 151u);
    for (const std::string& label : g.x_labels) EXPECT_FALSE(label.empty());
    // The first shown tick is number 10, at 20 s. Index 119 is tick 129, 258 s or 4m18s, and index
    // 150 is tick 160, 320 s or 5m20s.
    EXPECT_EQ(g.x_labels[0], "20s");
    EXPECT_EQ(g.x_labels[119], "4m18s");
    EXPECT_EQ(g.x_labels[150], "5m20s");
    // The lowest shown reading is that of "steep" at tick 10: 30 + 0.1 * 10 = 31.
    EXPECT_LE(g.fixed_min, 31);
    EXPECT_GE(g.fixed_max, 95) << "the limit that matters is in view";
}

TEST(ElapsedText, SecondsMinutesHours)
{
    // Seconds are rounded, so 9.5 gives 10s and 59.4 stays below the minute. Minutes get two-digit
    // seconds, and from an hour on the seconds are dropped: 3725 s is 1 h 2 min 5 s and shows as
    // 1h02m.
    struct Case {
        double s;
        const char* text;
    } cases[] = {{0, "0s"}, {9.5, "10s"}, {59.4, "59s"}, {60, "1m00s"}, {245, "4m05s"}, {3725, "1h02m"}};
    for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.s), c.text) << c.s;
}

}  // namespace
