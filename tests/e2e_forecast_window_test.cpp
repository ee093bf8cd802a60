// The built program after a heat, a cool-down and a flat stretch, then a minute of steady
// heating: the console table (the window's rows, as text) shows that heating rate and a finite
// time, whatever came before, each zone against its own limit; the metrics file and the alert
// read the same forecast in the same tick.
#include <cmath>
#include <cstdlib>

#include "tests/e2e_watch_util.h"

namespace {

using ForecastE2E = WatchE2E;

// The zone's row of the last console table: its slope and minutes columns.
struct Row {
    double slope = NAN;
    std::string minutes;
};
Row last_row(const std::string& out, const std::string& zone)
{
    Row r;
    const size_t at = out.rfind("\n" + zone + " ");
    if (at == std::string::npos) return r;
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    // "%-28s %8s %12s  %s": the minutes after the two blanks that follow the slope.
    if (line.size() < 51) return r;
    r.slope = std::strtod(line.substr(38, 12).c_str(), nullptr);
    r.minutes = line.substr(52);
    return r;
}

// The value of the zone's series `family` in the metrics text; NAN when there is none.
double metric(const std::string& text, const std::string& family, const std::string& zone)
{
    const size_t at = text.find("\n" + family + "{zone=\"" + zone + "\"");
    if (at == std::string::npos) return NAN;
    const size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    const std::string value = line.substr(line.rfind(' ') + 1);
    return value == "+Inf" ? INFINITY : std::strtod(value.c_str(), nullptr);
}

TEST_F(ForecastE2E, HeatCoolHeatShowsTheHeatingOfNow)
{
    // Two zones on the same path of temperatures: one judged against the default 95 C, one
    // against its passive trip point at 85 C (below a critical one at 105).
    set_zone(0, "x86_pkg_temp", 50000);
    set_zone(1, "acpitz", 50000);
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_0_type", "critical\n");
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_0_temp", "105000\n");
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_1_type", "passive\n");
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_1_temp", "85000\n");
    const std::string dir = make_temp_dir("pyro-forecast-e2e-");
    const std::string metrics_file = dir + "/window.prom";
    start({{"PYROLARK_METRICS_FILE", metrics_file}});
    // Every 0.5 s, from a Refresh with the interval typed.
    click(kIntervalEntryX, kButtonRowY);
    type({XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_0, XK_period, XK_5});
    click(kRefreshButtonX, kButtonRowY);
    const std::string tracking =
        "pyrolark: tracking 2 zone(s), throttle at each zone's own limit, sampling every 0.5s";
    ASSERT_TRUE(child_wait_output(child, tracking, 10)) << child.out;
    ticks_seen = count_of(child.out.substr(0, child.out.find(tracking)), table_header());
    ASSERT_TRUE(next_tick());
    auto set_both = [&](long mdeg) {
        set_temp(0, mdeg);
        set_temp(1, mdeg);
    };
    // Heat 1 C a tick for 20 ticks, drop to 45 C and stay there for 40 ticks.
    for (int i = 1; i <= 20; ++i) {
        set_both(50000 + 1000 * i);
        ASSERT_TRUE(next_tick()) << child.err;
    }
    for (int i = 0; i < 40; ++i) {
        set_both(45000);
        ASSERT_TRUE(next_tick()) << child.err;
    }
    for (const char* zone : {"x86_pkg_temp", "acpitz"}) {
        Row flat = last_row(child.out, zone);
        EXPECT_NEAR(flat.slope, 0, 0.5) << zone << "\n" << child.out.substr(child.out.size() - 400);
        EXPECT_EQ(flat.minutes, "none (stable/cooling)") << zone;
    }
    EXPECT_FALSE(urgent()) << "the alert is up while every zone is flat";

    // A minute at 0.25 C a tick, 30 C/min: 60 C/min would come from a late tick repeating a
    // reading, never; a tick missed only flattens it a little.
    for (int i = 1; i <= 120; ++i) {
        set_both(45000 + 250 * i);
        ASSERT_TRUE(next_tick()) << child.err;
    }
    // The metrics file of this very tick: the writer's thread has it on disk once the tick
    // count in it is the console's.
    std::string text;
    const size_t ticks = count_of(child.out.substr(child.out.find(tracking)), table_header());
    const std::string tick_line = "\npyrolark_tick " + std::to_string(ticks) + "\n";
    for (int i = 0; i < 250 && text.find(tick_line) == std::string::npos; ++i) {
        child_pump(child, 0.02);
        text = read_file(metrics_file);
    }
    ASSERT_NE(text.find(tick_line), std::string::npos) << "no metrics of the last tick:\n" << text;

    struct Expect {
        const char* zone;
        double limit;
        const char* source;
        double min_minutes, max_minutes;  // 20 or 10 C left at 30 C/min, a little longer as it bends
    };
    for (const Expect& e : {Expect{"x86_pkg_temp", 95, "default", 0.3, 1.5}, Expect{"acpitz", 85, "passive", 0.1, 0.8}}) {
        SCOPED_TRACE(e.zone);
        Row now = last_row(child.out, e.zone);
        EXPECT_GT(now.slope, 25) << child.out.substr(child.out.size() - 400);
        EXPECT_LT(now.slope, 33);
        char* end = nullptr;
        const double minutes = std::strtod(now.minutes.c_str(), &end);
        ASSERT_NE(end, now.minutes.c_str()) << "no number: '" << now.minutes << "'";
        EXPECT_GT(minutes, e.min_minutes) << now.minutes;
        EXPECT_LT(minutes, e.max_minutes) << now.minutes;
        // The file names the limit the minutes count to, and the same forecast: its seconds are
        // the table's minutes (printed to a tenth), its slope the table's rate.
        const std::string limit = "pyrolark_zone_throttle_celsius";
        const size_t at = text.find("\n" + limit + "{zone=\"" + e.zone + "\"");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(std::string("source=\"") + e.source + "\"}"), std::string::npos) << line;
        EXPECT_EQ(metric(text, limit, e.zone), e.limit) << line;
        EXPECT_NEAR(metric(text, "pyrolark_zone_seconds_to_throttle", e.zone), minutes * 60, 3.01) << text;
        EXPECT_NEAR(metric(text, "pyrolark_zone_slope_celsius_per_second", e.zone) * 60, now.slope, 0.006) << text;
    }
    // The alert reads the same forecast: both zones are within its five minutes.
    EXPECT_TRUE(urgent()) << "the rows say minutes, the alert is down";
    expect_clean_close();
    remove_tree(dir);
}

}  // namespace
