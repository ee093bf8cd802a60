// The window's zone views as records, without a server: curve colours, the graph's view across
// ticks, row tones and the selection following its zone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/zone_view.h"
#include "toolkit/render/theme.h"

namespace {

double distance(Rgb a, Rgb b)
{
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

TEST(ZoneCurveColors, SixteenApartAndEachReadableOnEveryBackground)
{
    std::vector<Rgb> backgrounds = {Rgb{255, 255, 255}};
    for (const Theme& t : kThemes) backgrounds.push_back(t.color(kBackground));
    for (Rgb bg : backgrounds) {
        std::vector<Rgb> colors;
        for (int i = 0; i < 16; ++i) colors.push_back(zone_curve_color(i, bg));
        for (int i = 0; i < 16; ++i) {
            EXPECT_GE(contrast_ratio(colors[size_t(i)], bg), 3.0) << i;
            for (int k = i + 1; k < 16; ++k)
                EXPECT_GE(distance(colors[size_t(i)], colors[size_t(k)]), 40) << i << " and " << k;
        }
        EXPECT_EQ(zone_curve_color(40, bg), zone_curve_color(40, bg)) << "the same zone, the same colour";
    }
}

TEST(ZoneRowTone, AtTheLimitAndWithinTheWarningTime)
{
    struct Case {
        double seconds, warn;
        int tone;
    } cases[] = {{0, 300, kToneAlarm},      {0, 0, kToneAlarm},       {120, 300, kToneWarning},
                 {300, 300, kToneWarning},  {301, 300, kToneNone},    {120, 0, kToneNone},
                 {INFINITY, 300, kToneNone}};
    for (const Case& c : cases) EXPECT_EQ(zone_row_tone(c.seconds, c.warn), c.tone) << c.seconds << " " << c.warn;
}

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
    g.view_start = 15;  // the newest ten
    zone_graph_show(g, ramp(21), 1);
    EXPECT_EQ(g.view_count, 10);
    EXPECT_EQ(g.view_start, 16);
    g.view_start = 2;  // panned back: stays there
    zone_graph_show(g, ramp(22), 1);
    EXPECT_EQ(g.view_start, 2);
    EXPECT_EQ(g.view_count, 10);
    zone_graph_show(g, ramp(3), 2);
    EXPECT_EQ(g.view_count, 0);
    EXPECT_EQ(g.view_start, 0);
}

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
    std::swap(names[4], names[20]);
    zone_list_show(l, rows_named(names), 7, 300);
    EXPECT_EQ(l.selected, 20) << "zone4 moved to row 20";
    EXPECT_EQ(l.first_visible, 12) << "the view stays where it was scrolled";
    zone_list_show(l, rows_named(names), 8, 300);
    EXPECT_EQ(l.selected, 0) << "a new run starts at the top";
    EXPECT_EQ(l.first_visible, 0);
}

}  // namespace
