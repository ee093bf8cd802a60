// The window's zone views as records, without a server: curve colours, the graph's view across
// ticks, row tones and the selection following its zone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/zone_view.h"
#include "toolkit/render/theme.h"

namespace {

// Straight-line distance in RGB space, whichever way round the two colours are given. A difference
// of 40 in one channel alone just meets the 40 asked for below; so does 24 in each of the three,
// at about 41.6.
double distance(Rgb a, Rgb b)
{
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

TEST(ZoneCurveColors, SixteenApartAndEachReadableOnEveryBackground)
{
    // White is added by hand, so it is covered whether or not a theme has it as its background.
    std::vector<Rgb> backgrounds = {Rgb{255, 255, 255}};
    for (const Theme& t : kThemes) backgrounds.push_back(t.color(kBackground));
    for (Rgb bg : backgrounds) {
        std::vector<Rgb> colors;
        for (int i = 0; i < 16; ++i) colors.push_back(zone_curve_color(i, bg));
        for (int i = 0; i < 16; ++i) {
            EXPECT_GE(contrast_ratio(colors[size_t(i)], bg), 3.0) << i;
            // Starting at i + 1 compares each pair once and never a colour with itself, whose
            // distance would be 0.
            for (int k = i + 1; k < 16; ++k)
                EXPECT_GE(distance(colors[size_t(i)], colors[size_t(k)]), 40) << i << " and " << k;
        }
        // Index 40 lies past the sixteen checked above, so it only has to give a repeatable
        // colour, not a distinct one.
        EXPECT_EQ(zone_curve_color(40, bg), zone_curve_color(40, bg)) << "the same zone, the same colour";
    }
}

TEST(ZoneRowTone, AtTheLimitAndWithinTheWarningTime)
{
    // Both edges are covered: 300 of 300 seconds still warns and 301 does not. A warning time of 0
    // turns the warning off, yet 0 seconds to the limit still alarms.
    struct Case {
        double seconds, warn;
        int tone;
    } cases[] = {{0, 300, kToneAlarm},      {0, 0, kToneAlarm},       {120, 300, kToneWarning},
                 {300, 300, kToneWarning},  {301, 300, kToneNone},    {120, 0, kToneNone},
                 {INFINITY, 300, kToneNone}};
    for (const Case& c : cases) EXPECT_EQ(zone_row_tone(c.seconds, c.warn), c.tone) << c.seconds << " " << c.warn;
}

// One curve rising by 1 per tick from 40. The labels cover the ticks and the five future slots, so
// ramp(20) has 25 of them.
GraphData ramp(int ticks)
{
    GraphData d;
    GraphCurve c;
    c.name = "z";
    c.series = 0;
    for (int i = 0; i < ticks; ++i) c.values.push_back(40 + i);
    d.curves.push_back(c);
    d.future_slots = 5;
    d.x_labels.assign(size_t(ticks + 5), "t");
    return d;
}

// A zoom stays from tick to tick, following the newest ticks while it showed them; a new run
// shows everything again.
TEST(ZoneGraph, AZoomSurvivesTheTicksOfItsRun)
{
    Graph g;
    graph_create(g, nullptr, 0, 0, nullptr, nullptr, 0, 0, 920, 190);
    zone_graph_prepare(g);
    zone_graph_show(g, ramp(20), 1);
    EXPECT_EQ(graph_index_count(g), 25);
    g.view_count = 10;
    // 15 + 10 reaches the index count of 25, so the view touches the end. One more tick makes that
    // 26, and the start moves to 16 to keep touching it.
    g.view_start = 15;  // the newest ten
    zone_graph_show(g, ramp(21), 1);
    EXPECT_EQ(g.view_count, 10);
    EXPECT_EQ(g.view_start, 16);
    g.view_start = 2;  // panned back: stays there
    zone_graph_show(g, ramp(22), 1);
    EXPECT_EQ(g.view_start, 2);
    EXPECT_EQ(g.view_count, 10);
    // Only the changed run number, 1 to 2, calls for the reset. A view_count of 0 stands for no
    // zoom.
    zone_graph_show(g, ramp(3), 2);
    EXPECT_EQ(g.view_count, 0);
    EXPECT_EQ(g.view_start, 0);
}

// Rows that differ only in name. The infinite time to the limit gives them no tone, so a test that
// wants one sets seconds itself.
std::vector<ZoneRow> rows_named(std::vector<std::string> names)
{
    std::vector<ZoneRow> rows;
    for (const std::string& n : names) rows.push_back(ZoneRow{n, "40.0", "0.00", "-", "95.0 default", INFINITY});
    return rows;
}

TEST(ZoneList, TheSelectionFollowsItsZoneAndTheViewStays)
{
    ListView l;
    list_create(l, nullptr, 0, 0, nullptr, nullptr, 0, 0, 920, 230);
    zone_list_prepare(l);
    ASSERT_EQ(l.columns.size(), 5u);
    EXPECT_EQ(l.columns[3].name, "LIMIT C");
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("zone" + std::to_string(i));
    zone_list_show(l, rows_named(names), 7, 300);
    l.selected = 4;
    l.first_visible = 12;  // scrolled away from the selection by the wheel
    // The swap puts zone4 at index 20 and zone20 at index 4, so a selection kept by index would
    // stay at 4 and fail.
    std::swap(names[4], names[20]);
    zone_list_show(l, rows_named(names), 7, 300);
    EXPECT_EQ(l.selected, 20) << "zone4 moved to row 20";
    EXPECT_EQ(l.first_visible, 12) << "the view stays where it was scrolled";
    // The rows are the same as before, so the reset can only come from the run number.
    zone_list_show(l, rows_named(names), 8, 300);
    EXPECT_EQ(l.selected, 0) << "a new run starts at the top";
    EXPECT_EQ(l.first_visible, 0);
}

// From tick to tick the views reuse their series and rows; what they show must be what a fresh
// view shows: no tone, forecast or extra row left over from the tick before.
TEST(ZoneViews, ATickLeavesNothingOfTheOneBefore)
{
    GraphData heading = ramp(20);
    heading.curves[0].seconds_to_limit = 60;
    heading.curves[0].legend = "CPUTIN 61.2 C, 1.0 min";
    // Copied after the forecast and legend are set, so both curves carry them. The steady data has
    // fewer curves, fewer ticks and no forecast, which gives each of these a chance to linger.
    heading.curves.push_back(heading.curves[0]);
    heading.curves[1].name = "y";
    heading.curves[1].series = 1;
    GraphData steady = ramp(12);
    steady.curves[0].seconds_to_limit = INFINITY;
    steady.curves[0].legend = "";

    Graph reused, fresh;
    for (Graph* g : {&reused, &fresh}) {
        graph_create(*g, nullptr, 0, 0, nullptr, nullptr, 0, 0, 920, 190);
        zone_graph_prepare(*g);
    }
    zone_graph_show(reused, heading, 1);
    // Shows there is a forecast to leave over; without one the NaN check below would prove
    // nothing.
    ASSERT_TRUE(std::isfinite(reused.series[0].to_index));
    // The same run number as before, so this is a further tick and not the fresh start of a new
    // run.
    zone_graph_show(reused, steady, 1);
    zone_graph_show(fresh, steady, 1);
    // Catches a leftover second series, and must stop the test on a mismatch because the loop
    // indexes both vectors by one size.
    ASSERT_EQ(reused.series.size(), fresh.series.size());
    for (size_t k = 0; k < fresh.series.size(); ++k) {
        const Series &a = reused.series[k], &b = fresh.series[k];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.values, b.values);
        EXPECT_EQ(a.legend, b.legend);
        // NaN is unequal even to itself, so these fields can't be compared with EXPECT_EQ like the
        // others.
        EXPECT_TRUE(std::isnan(a.to_index) && std::isnan(a.to_value)) << "no forecast left over";
        EXPECT_EQ(a.color_rgb, b.color_rgb);
    }
    EXPECT_EQ(graph_signature(reused), graph_signature(fresh));

    ListView reused_list, fresh_list;
    for (ListView* l : {&reused_list, &fresh_list}) {
        list_create(*l, nullptr, 0, 0, nullptr, nullptr, 0, 0, 920, 230);
        zone_list_prepare(*l);
    }
    std::vector<ZoneRow> alarmed = rows_named({"a", "b", "c"});
    alarmed[1].seconds = 0;
    zone_list_show(reused_list, alarmed, 3, 300);
    ASSERT_EQ(reused_list.row_tones.size(), 3u);
    EXPECT_EQ(reused_list.row_tones[1], kToneAlarm);
    // "b" moves to index 0 and "c" takes index 1, where the alarm was, so a tone kept by row or by
    // name would show.
    const std::vector<ZoneRow> calm = rows_named({"b", "c"});
    zone_list_show(reused_list, calm, 3, 300);
    zone_list_show(fresh_list, calm, 3, 300);
    EXPECT_EQ(reused_list.rows, fresh_list.rows);
    EXPECT_TRUE(reused_list.row_tones.empty()) << "no tone left over";
    EXPECT_EQ(list_signature(reused_list), list_signature(fresh_list));
}

}  // namespace
