/*
 * Checks the graph widget on two levels: content, view arithmetic, input and axis numbers without
 * a display, then real drawing on an X server by reading pixels back. The first group builds
 * graphs with null X handles, so those tests may compute and handle events but must not draw. The
 * GraphDraw tests empty a real graph, pin its value range, draw it and compare single pixels or
 * scanned boxes of one colour with positions worked out from the plot geometry. Zoom, drag and
 * keys all move view_start and view_count, which drawing and coordinate functions then use.
 */
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/widgets_x.h"
#include "toolkit/render/draw.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/list_view.h"

namespace {

// 920 wide as in the main window: plot left 56, plot width 856 with the default axis.
Graph demo_graph(int width = 920, int height = 190)
{
    Graph g;
    // The null display, screen, window and font arguments are enough for everything up to the
    // drawing tests. The origin is 0,0, so widget coordinates and window coordinates coincide in
    // these tests.
    graph_create(g, nullptr, 0, 0, nullptr, nullptr, 0, 0, width, height);
    return g;
}

// The value at index i is i itself. With n = 0 the graph still holds one series, only without
// values, so a test can fill series[0] directly.
Graph line_graph(int n, int width = 920)
{
    Graph g = demo_graph(width);
    graph_clear_series(g);
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = i;
    graph_add_series(g, "s", Rgb{1, 2, 3}, v);
    return g;
}

// Records the last view reported by the callback and how often it came. The -1 defaults cannot be
// mistaken for a reported view, since the views tested start at 0 or later.
struct ViewLog {
    int calls = 0;
    double start = -1, count = -1;
    void attach(Graph& g)
    {
        // The lambda keeps a pointer to this log, so the log must neither move nor die while the
        // graph can still report a change.
        g.on_view_changed = [this](double s, double c) {
            ++calls;
            start = s;
            count = c;
        };
    }
};

}  // namespace

TEST(GraphData, DemonstrationContent)
{
    Graph g = demo_graph();
    EXPECT_EQ(g.base.class_name, "XGraph");
    EXPECT_EQ(g.base.text, "Graph");
    ASSERT_EQ(g.series.size(), 2u);
    const Series& demo = g.series[0];
    EXPECT_EQ(demo.name, "DEMO");
    EXPECT_EQ(demo.kind, SeriesKind::Candles);
    EXPECT_EQ(demo.color_rgb, (Rgb{60, 60, 60}));
    ASSERT_EQ(demo.candles.size(), 48u);
    EXPECT_DOUBLE_EQ(demo.candles[0].open, 100.0);
    EXPECT_DOUBLE_EQ(demo.candles[0].close, 100.78068544572282);
    for (size_t i = 1; i < demo.candles.size(); ++i) {
        const Candle& c = demo.candles[i];
        // Candles are chained: each opens exactly where the one before closed, hence the exact
        // comparison instead of a tolerant one.
        EXPECT_EQ(c.open, demo.candles[i - 1].close);
        EXPECT_GE(c.high, std::max(c.open, c.close));
        EXPECT_LE(c.low, std::min(c.open, c.close));
    }
    const Series& mean = g.series[1];
    EXPECT_EQ(mean.name, "MA(5)");
    EXPECT_EQ(mean.kind, SeriesKind::Line);
    EXPECT_EQ(mean.color_rgb, (Rgb{230, 126, 34}));
    ASSERT_EQ(mean.values.size(), 48u);
    EXPECT_DOUBLE_EQ(mean.values[0], demo.candles[0].close);
    // The first points average only the closes that exist so far, so index 1 takes two. From index
    // 4 on the window is full, and index 47 takes the five closes 43 to 47.
    EXPECT_DOUBLE_EQ(mean.values[1], (demo.candles[0].close + demo.candles[1].close) / 2);
    double sum = 0;
    for (int i = 43; i <= 47; ++i) sum += demo.candles[size_t(i)].close;
    EXPECT_DOUBLE_EQ(mean.values[47], sum / 5);
    ASSERT_EQ(g.x_labels.size(), 48u);
    EXPECT_EQ(g.x_labels[0], "9:30");
    EXPECT_EQ(g.x_labels[1], "10:00");
    // Labels advance by 30 minutes from 9:30 and the hour does not wrap at midnight: 29 steps are
    // 14:30 hours, giving 24:00, and 47 steps give 33:00.
    EXPECT_EQ(g.x_labels[29], "24:00");
    EXPECT_EQ(g.x_labels[47], "33:00");
    EXPECT_EQ(graph_index_count(g), 48);

    // Every graph gets a copy of its own: what one owner changes, the next graph never sees.
    g.series[0].candles[0].open = -1;
    g.series[1].values.clear();
    g.x_labels[0] = "x";
    const Graph h = demo_graph();
    EXPECT_DOUBLE_EQ(h.series[0].candles[0].open, 100.0);
    EXPECT_EQ(h.series[1].values.size(), 48u);
    EXPECT_EQ(h.x_labels[0], "9:30");
}

TEST(GraphView, DerivedQuantities)
{
    Graph g = demo_graph();
    graph_clear_series(g);
    EXPECT_EQ(graph_index_count(g), 0);
    EXPECT_EQ(graph_visible(g), 0);
    // With nothing visible the step is the whole plot width, so callers get a usable number
    // instead of a division by zero.
    EXPECT_EQ(graph_x_step(g), 856);
    Series candles;
    candles.kind = SeriesKind::OhlcBars;
    candles.candles.resize(30);
    g.series.push_back(candles);
    graph_add_series(g, "line", Rgb{}, std::vector<double>(12, 1.0));
    EXPECT_EQ(graph_index_count(g), 30) << "the longer list decides";
    // A view_count within the data is taken as it is; 31 over 30 indices is cut to 30.
    g.view_count = 10;
    EXPECT_EQ(graph_visible(g), 10);
    g.view_count = 31;
    EXPECT_EQ(graph_visible(g), 30);
    EXPECT_EQ(graph_plot_left(g), 56);
    EXPECT_EQ(graph_plot_top(g), 6);
    EXPECT_EQ(graph_plot_height(g), 158);
    g.view_count = 8;  // step 107
    g.view_start = 2;
    // Points sit in the middle of their slot and the fraction is dropped: index 2 is half a step
    // in, 53.5 becoming 53, and index 3 is one and a half steps in, 160.5 becoming 160.
    EXPECT_EQ(graph_x_of(g, 2), 56 + 53);
    EXPECT_EQ(graph_x_of(g, 3), 56 + 160);
    // The y axis points down: the top of the range lands on plot top 6, the bottom on 6 + 158 =
    // 164, the middle on 6 + 79 = 85.
    EXPECT_EQ(graph_y_of(g, 1.0, ValueRange{0, 1}), 6);
    EXPECT_EQ(graph_y_of(g, 0.0, ValueRange{0, 1}), 164);
    EXPECT_EQ(graph_y_of(g, 0.5, ValueRange{0, 1}), 85);
    // A degenerate range still gives a coordinate X can take.
    const int y = graph_y_of(g, 1.0, ValueRange{1, 1});
    // X drawing requests carry signed 16-bit coordinates. The upper bound leaves room for the plot
    // top of 6 being added to the limit.
    EXPECT_GE(y, -32768);
    EXPECT_LE(y, 32767 + 6);
}

TEST(GraphView, Range)
{
    Graph g = line_graph(0);
    EXPECT_EQ(graph_y_range(g).lo, 0);
    EXPECT_EQ(graph_y_range(g).hi, 1) << "nothing visible";
    g.series[0].values = {2, 2, 2};
    ValueRange r = graph_y_range(g);
    // Equal values have no spread to take a margin from, so the fixed 1e-9 on both sides is what
    // keeps lo below hi.
    EXPECT_NEAR(r.lo, 2 - 1e-9, 1e-15);
    EXPECT_NEAR(r.hi, 2 + 1e-9, 1e-15);
    EXPECT_LT(r.lo, r.hi);

    g.series[0].values = {0, 10, 100, 5};
    g.view_start = 0.5;  // indices 0..2 (floor 0, ceil 2.5 = 3)
    g.view_count = 2;
    r = graph_y_range(g);
    // The margin is 6 percent of the spread plus 1e-9. Indices 0 to 2 hold 0, 10 and 100, so 6 is
    // added on both sides.
    EXPECT_DOUBLE_EQ(r.lo, 0 - 6 - 1e-9);
    EXPECT_DOUBLE_EQ(r.hi, 100 + 6 + 1e-9);
    g.view_start = 1;  // indices 1..2
    g.view_count = 1;
    // Only index 1 counts here: the range runs from floor(1) up to, but without, ceil(1 + 1) = 2.
    // Its single value 10 has no spread, so the percentage part is 0; with the 100 at index 2
    // included it would be 5.4.
    EXPECT_DOUBLE_EQ(graph_y_range(g).lo, 10 - 0.0 - 1e-9);

    Series c;
    c.kind = SeriesKind::Candles;
    // The order is open, high, low, close. The range comes from low 1 and high 9, not from the
    // open and close, and a view_count of 0 means the whole list is shown.
    c.candles = {{5, 9, 1, 6}};
    g.series = {c};
    g.view_start = 0;
    g.view_count = 0;
    r = graph_y_range(g);
    EXPECT_DOUBLE_EQ(r.lo, 1 - 8 * 0.06 - 1e-9);
    EXPECT_DOUBLE_EQ(r.hi, 9 + 8 * 0.06 + 1e-9);

    g.auto_range = false;
    g.fixed_min = -3;
    g.fixed_max = 4;
    // A fixed range is returned as given, with no margin added.
    EXPECT_EQ(graph_y_range(g).lo, -3);
    EXPECT_EQ(graph_y_range(g).hi, 4);
}

TEST(GraphView, Zoom)
{
    Graph g = line_graph(48);
    ViewLog log;
    log.attach(g);
    graph_zoom(g, 0.8, 0.5);
    // 48 * 0.8 = 38.4, and half of the 9.6 indices removed goes to the left side, so the start
    // moves from 0 to 4.8.
    EXPECT_DOUBLE_EQ(g.view_count, 38.4);
    EXPECT_DOUBLE_EQ(g.view_start, 4.8);
    EXPECT_EQ(log.calls, 1);
    EXPECT_DOUBLE_EQ(log.start, 4.8);
    EXPECT_DOUBLE_EQ(log.count, 38.4);
    for (int i = 0; i < 40; ++i) graph_zoom(g, 0.8, 0.5);
    // Zooming in stops at 5 indices. The start may then be at most 48 - 5 = 43, or the view would
    // run past the data.
    EXPECT_DOUBLE_EQ(g.view_count, 5);
    EXPECT_GE(g.view_start, 0);
    EXPECT_LE(g.view_start, 43);
    for (int i = 0; i < 40; ++i) graph_zoom(g, 1.25, 0.5);
    // Zooming out stops at the full list, which leaves 0 as the only possible start.
    EXPECT_DOUBLE_EQ(g.view_count, 48);
    EXPECT_DOUBLE_EQ(g.view_start, 0);

    Graph few = line_graph(3);
    graph_zoom(few, 0.8, 0.5);
    // The minimum of 5 holds even with fewer indices than that; graph_visible then cuts the figure
    // to the 3 that exist.
    EXPECT_DOUBLE_EQ(few.view_count, 5);
    EXPECT_DOUBLE_EQ(few.view_start, 0);
    EXPECT_DOUBLE_EQ(graph_visible(few), 3) << "all three shown";

    Graph empty = line_graph(0);
    log.attach(empty);
    log.calls = 0;
    graph_zoom(empty, 0.8, 0.5);
    // With no data the view is left alone and the owner gets no callback, although the log is
    // attached.
    EXPECT_EQ(empty.view_count, 0);
    EXPECT_EQ(log.calls, 0);
}

TEST(GraphInput, Keys)
{
    Graph g = line_graph(48);
    EXPECT_FALSE(graph_key(g, XK_plus)) << "no focus";
    g.base.focused = true;
    ViewLog log;
    log.attach(g);

    // The equals key zooms in like plus, by 0.8, and minus undoes it exactly: 38.4 * 1.25 = 48.
    EXPECT_TRUE(graph_key(g, XK_equal));
    EXPECT_DOUBLE_EQ(g.view_count, 38.4);
    EXPECT_TRUE(graph_key(g, XK_minus));
    EXPECT_DOUBLE_EQ(g.view_count, 48);

    g.view_count = 20;
    g.view_start = 0.5;
    EXPECT_TRUE(graph_key(g, XK_Left));
    // A step is a tenth of the view, here 2, so 0.5 - 2 would be negative without the lower limit.
    EXPECT_DOUBLE_EQ(g.view_start, 0) << "stops at 0";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(graph_key(g, XK_Right));
    EXPECT_DOUBLE_EQ(g.view_start, 6) << "a tenth of 20 per step";
    for (int i = 0; i < 30; ++i) graph_key(g, XK_Right);
    // The upper limit is 48 - 20 = 28, where the view ends exactly at the last index.
    EXPECT_DOUBLE_EQ(g.view_start, 28) << "the last index stays visible";
    EXPECT_DOUBLE_EQ(log.start, 28);
    EXPECT_DOUBLE_EQ(log.count, 20);

    for (KeySym reset : {KeySym(XK_r), KeySym(XK_R), KeySym(XK_Home)}) {
        g.view_start = 7;
        g.view_count = 9;
        EXPECT_TRUE(graph_key(g, reset));
        EXPECT_EQ(g.view_start, 0);
        // A reset stores the actual index count, so the owner hears 48 and not the 0 that also
        // stands for everything.
        EXPECT_EQ(g.view_count, 48) << "N, not 0";
        EXPECT_EQ(log.count, 48);
    }
    EXPECT_FALSE(graph_key(g, XK_a));
    EXPECT_FALSE(graph_key(g, XK_Down));
    g.base.enabled = false;
    EXPECT_FALSE(graph_key(g, XK_plus));

    Graph empty = line_graph(0);
    empty.base.focused = true;
    // A pan key counts as handled even with no data to pan over; only the view stays at 0.
    EXPECT_TRUE(graph_key(empty, XK_Right));
    EXPECT_TRUE(graph_key(empty, XK_Left));
    EXPECT_EQ(empty.view_start, 0);
}

TEST(GraphInput, WheelZoomsAboutThePointer)
{
    Graph g = line_graph(48);
    g.view_start = 10;
    g.view_count = 20;
    // Left edge of the plot: the first visible index stays.
    ASSERT_TRUE(graph_press(g, 56, 50, 4));
    EXPECT_TRUE(g.base.focused);
    // Button 4 zooms by 0.8 and button 5 by 1.25. The pointer's share of the plot width, limited
    // to 0..1, decides how the change is split: at the left edge the share is 0 and the start does
    // not move.
    EXPECT_DOUBLE_EQ(g.view_count, 16);
    EXPECT_DOUBLE_EQ(g.view_start, 10);
    // Right edge (and beyond, limited to 1): the end of the view stays.
    g.view_count = 20;
    ASSERT_TRUE(graph_press(g, 56 + 856, 50, 4));
    // With a share of 1 the start takes the whole change: 10 + (20 - 16) = 14, and 14 + 16 is
    // still 30.
    EXPECT_DOUBLE_EQ(g.view_start + g.view_count, 30);
    g.view_start = 10;
    g.view_count = 16;
    ASSERT_TRUE(graph_press(g, 10, 50, 5));  // left of the plot: anchor 0
    EXPECT_DOUBLE_EQ(g.view_count, 20);
    EXPECT_DOUBLE_EQ(g.view_start, 10);

    Graph other = line_graph(48);
    // The return value tells whether the press was used, which is separate from the focus: button
    // 3 does nothing to the view yet still focuses. A disabled graph does neither.
    EXPECT_FALSE(graph_press(other, 100, 50, 3));
    EXPECT_TRUE(other.base.focused) << "any button focuses";
    EXPECT_FALSE(graph_press(other, 921, 50, 1)) << "outside";
    other.base.enabled = false;
    other.base.focused = false;
    EXPECT_FALSE(graph_press(other, 100, 50, 1));
    EXPECT_FALSE(other.base.focused);
}

TEST(GraphInput, DragPans)
{
    Graph g = line_graph(48, 864);  // plot width 800: 40 px per index with 20 visible
    g.view_start = 10;
    g.view_count = 20;
    ViewLog log;
    log.attach(g);
    ASSERT_TRUE(graph_press(g, 300, 50, 1));
    EXPECT_TRUE(g.dragging);
    graph_motion(g, 340, 60);
    EXPECT_DOUBLE_EQ(g.view_start, 9) << "one step right: one index earlier";
    EXPECT_TRUE(g.hover);
    EXPECT_EQ(g.hover_x, 340);
    EXPECT_EQ(g.hover_y, 60);
    graph_motion(g, 280, 60);
    // The pointer is now 20 px left of where it was pressed, half a step, so the start is 10 +
    // 0.5.
    EXPECT_DOUBLE_EQ(g.view_start, 10.5);
    EXPECT_DOUBLE_EQ(log.start, 10.5);
    EXPECT_DOUBLE_EQ(log.count, 20);
    graph_motion(g, -5000, 60);
    // Far overshoots in either direction end at the same limits as the keys: 48 - 20 = 28 and 0.
    EXPECT_DOUBLE_EQ(g.view_start, 28);
    graph_motion(g, 5000, 60);
    EXPECT_DOUBLE_EQ(g.view_start, 0);
    graph_release(g);
    EXPECT_FALSE(g.dragging);
    graph_motion(g, 100, 100);
    EXPECT_DOUBLE_EQ(g.view_start, 0);
    graph_motion(g, 2000, -40);  // outside: still recorded
    EXPECT_EQ(g.hover_x, 2000);
    EXPECT_EQ(g.hover_y, -40);

    // No plot width, no scale: the view stays put instead of becoming NaN.
    Graph narrow = line_graph(48, 40);
    // A width of 40 is less than the 64 px the axis and margins take. The two motions cover a
    // distance of zero and of ten pixels, so both kinds of numerator meet the missing scale.
    ASSERT_TRUE(graph_press(narrow, 20, 50, 1));
    graph_motion(narrow, 20, 50);
    graph_motion(narrow, 10, 50);
    EXPECT_EQ(narrow.view_start, 0);
}

TEST(GraphAxis, NiceStepsAndTicks)
{
    struct Case {
        double lo, hi, step;
        std::vector<std::string> labels;
    } cases[] = {
        {0, 1, 0.2, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
        {12.3, 87.6, 10, {"20", "30", "40", "50", "60", "70", "80"}},
        {-0.5, 3.2, 0.5, {"-0.5", "0", "0.5", "1", "1.5", "2", "2.5", "3"}},
        {0, 600, 100, {"0", "100", "200", "300", "400", "500", "600"}},
        {0, 45, 10, {"0", "10", "20", "30", "40"}},
    };
    for (const Case& c : cases) {
        // Steps are 1, 2 or 5 times a power of ten. Ticks are the multiples of the step inside the
        // range, so 12.3..87.6 starts at 20 and 0..45 ends at 40.
        EXPECT_DOUBLE_EQ(nice_step(c.lo, c.hi), c.step) << c.lo << ".." << c.hi;
        TickList t = value_ticks(c.lo, c.hi);
        std::vector<std::string> labels;
        for (int k = 0; k < t.count; ++k) labels.push_back(format_number(t.values[k]));
        // Comparing the formatted text rather than the doubles lets tiny rounding errors in the
        // tick values pass, while a wrong, missing or extra tick still shows.
        EXPECT_EQ(labels, c.labels) << c.lo << ".." << c.hi;
    }
}

TEST(GraphAxis, DegenerateRangesEndTheTickLoop)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double lo, hi;
        int max_count;
        const char* what;
    } cases[] = {
        {1, 1, 0, "empty"},
        {2, 1, 0, "reversed"},
        {0, inf, 0, "infinite"},
        {-inf, inf, 0, "both infinite"},
        {nan, 1, 0, "not a number"},
        {-1e308, 1e308, 0, "span overflows"},
        {1e300, 1e300, 0, "huge flat"},
        {1e6 - 1e-9, 1e6 + 1e-9, 10, "step below the spacing of doubles"},
        {1e15, 1e15 + 0.5, 10, "few representable values"},
        {0, 1e-320, 10, "subnormal span"},
        {-1e300, 1e300, 12, "huge span"},
    };
    for (const Case& c : cases) {
        TickList t = value_ticks(c.lo, c.hi);
        // Only an upper limit is checked, because rounding decides how many ticks fit. For
        // instance, doubles near 1e15 are 0.125 apart, so a span of 0.5 has just five values to
        // choose from.
        EXPECT_LE(t.count, c.max_count) << c.what;
        // Strictly rising values prove that each step really moved the tick; a step lost to
        // rounding would repeat the same value.
        for (int k = 1; k < t.count; ++k) EXPECT_GT(t.values[k], t.values[k - 1]) << c.what;
    }

    // Flat series at large magnitudes, through the automatic range: from about 2e6 on the
    // 1e-9 margin gives a step that no longer moves a tick of that size.
    for (double v : {1e6, 4e6, 1e7, -1e7, 123456.789, 1e15, 1e300, -1e300}) {
        Graph g = line_graph(0);
        g.series[0].values = std::vector<double>(120, v);
        // At 1e15 and beyond the 1e-9 margin vanishes in rounding, so lo equals hi and the tick
        // code gets an empty range.
        ValueRange r = graph_y_range(g);
        TickList t = value_ticks(r.lo, r.hi);
        EXPECT_GE(t.count, 0) << v;
        EXPECT_LE(t.count, 12) << v;
    }
}

TEST(GraphAxis, FormatNumber)
{
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {2.5, "2.5"},  {3, "3"},         {100, "100"},       {-0.001, "-0"},
        {0, "0"},      {-2.5, "-2.5"},   {1234.5678, "1234.57"}, {0.2, "0.2"},
        {1e21, "1000000000000000000000"}, {-7.999, "-8"},    {10.1, "10.1"},
    };
    // Numbers are rounded to two decimals, then trailing zeros and a bare point go, while zeros
    // before the point stay: 100 keeps both. The sign survives rounding, so -0.001 gives "-0".
    for (const Case& c : cases) EXPECT_EQ(format_number(c.v), c.want) << c.v;
    // The largest double is written out in full without an exponent, so the formatting must have
    // room for 309 digits.
    EXPECT_EQ(format_number(1.7976931348623157e308).size(), 309u);
}

TEST(GraphAxis, IndexLabelStride)
{
    Graph g = line_graph(120);
    EXPECT_EQ(graph_plot_width(g), 856);
    // A slot takes 90 px: 856 / 90 gives 9 whole slots, and 120 / 9 rounded up is 14.
    EXPECT_EQ(graph_label_stride(g), 14);  // 9 slots
    Graph small = line_graph(10, 200);     // plot 136 < 180: one slot
    EXPECT_EQ(graph_label_stride(small), 10);
    Graph empty = line_graph(0);
    // An empty graph yields 1 rather than 0, so the stride stays usable as a divisor.
    EXPECT_EQ(graph_label_stride(empty), 1);
}

// ---- drawing on the private X server

class GraphDraw : public WidgetWindow {
protected:
    static constexpr uint32_t kGrid = 0xe1e1e1, kAxis = 0x969696, kBorder = 0x3c3c3c;

    void SetUp() override
    {
        // The size must be set before the base set-up runs. The widest graph here, 920 at x 20,
        // ends at 940 and so fits into 960.
        win_width = 960;
        win_height = 400;
        WidgetWindow::SetUp();
    }

    // Removes the demonstration series and labels and turns the automatic range off, so that the
    // fixed 0..1 range applies and a value maps to a known pixel row.
    Graph make(int x, int y, int w, int h)
    {
        Graph g;
        graph_create(g, dpy, screen, win, gc, &ctx, x, y, w, h);
        graph_clear_series(g);
        g.x_labels.clear();
        g.view_start = g.view_count = 0;
        g.auto_range = false;
        return g;
    }
};

TEST_F(GraphDraw, EmptyGraphShowsPanelGridAndFrame)
{
    Graph g = make(20, 20, 400, 190);
    graph_draw(g);
    const int pl = 20 + 56, pt = 26, pw = 400 - 64, ph = 190 - 32;
    EXPECT_EQ(g.axis_width, 56);
    EXPECT_EQ(pixel(20, 20), kBorder) << "outer border";
    // The border's far corner lies at x + w and y + h, so the outline covers one pixel more than
    // the nominal size each way.
    EXPECT_EQ(pixel(420, 210), kBorder);
    EXPECT_EQ(pixel(pl, pt + 40), kAxis) << "plot frame";
    EXPECT_EQ(pixel(pl + pw, pt + 40), kAxis);
    // Six grid lines for 0..1; 0 and 1 sit on the frame.
    int grid_rows = 0;
    // The loop leaves out the first and last plot rows, which belong to the frame, and reads the
    // middle column, away from the labels.
    for (int y = pt + 1; y < pt + ph; ++y) grid_rows += pixel(pl + pw / 2, y) == kGrid;
    EXPECT_EQ(grid_rows, 4);
    EXPECT_EQ(pixel(pl + pw / 2, graph_y_of(g, 0.4, ValueRange{0, 1})), kGrid);
    // Value labels right-aligned 6 px left of the plot; none below the plot (no index labels).
    InkBox labels = scan(21, 21, pl - 21, ph + 10, 0x141414);
    ASSERT_GT(labels.count, 0);
    EXPECT_LE(labels.x2, pl - 6 - 1);
    EXPECT_EQ(scan(pl + 1, pt + ph + 1, pw - 1, 20, 0x141414).count, 0);
}

TEST_F(GraphDraw, WideValueLabelsWidenTheAxisUpToAThird)
{
    Graph g = make(20, 20, 920, 190);
    g.fixed_max = 1e12;  // ticks 0, 2e11 ... 1e12
    graph_draw(g);
    // Drawing measures the labels and stores the resulting axis_width, so this can only be checked
    // after graph_draw. The longest label is the top tick, 1e12 written out, plus 14 px.
    EXPECT_EQ(g.axis_width, text_width(font(), "1000000000000") + 14);
    EXPECT_GT(g.axis_width, 56);

    Graph narrow = make(20, 220, 240, 150);
    narrow.fixed_max = 1e30;
    graph_draw(narrow);
    EXPECT_EQ(narrow.axis_width, 80) << "a third of 240";
    narrow.min_axis_width = 100;
    graph_draw(narrow);
    EXPECT_EQ(narrow.axis_width, 100) << "the minimum wins over the third";
}

TEST_F(GraphDraw, LineSeriesAndLegend)
{
    Graph g = make(20, 20, 400, 190);
    graph_add_series(g, "hot", Rgb{200, 0, 0}, {0.1, 0.3, 0.2, 0.25});
    graph_draw(g);
    const int pl = 76, pt = 26, pw = 336, ph = 158;
    const uint32_t red = 0xc80000;
    // The legend line: plot left + 8 .. + 26 at baseline 22 - 4.
    EXPECT_EQ(pixel(pl + 15, 20 + 18), red);
    InkBox legend_text = scan(pl + 32, 20 + 8, 100, 16, 0x141414);
    EXPECT_GT(legend_text.count, 0) << "name and latest value";
    // The series itself: red ink inside the plot, in its lower part.
    InkBox line = scan(pl + 1, pt + ph / 2, pw - 1, ph / 2, red);
    ASSERT_GT(line.count, 0);
    EXPECT_LE(line.x1, graph_x_of(g, 0) + 1);
    EXPECT_GE(line.x2, graph_x_of(g, 3) - 1);
    EXPECT_LE(line.y2, graph_y_of(g, 0.1, ValueRange{0, 1}) + 1);

    // One visible point draws no line; the legend still shows.
    XClearWindow(dpy, win);
    Graph one = make(20, 20, 400, 190);
    graph_add_series(one, "one", Rgb{200, 0, 0}, {0.1});
    graph_draw(one);
    // The scan starts 30 px below the plot top to pass the legend row, whose sample has the same
    // red.
    EXPECT_EQ(scan(pl + 1, pt + 30, pw - 1, ph - 30, red).count, 0);
    EXPECT_EQ(pixel(pl + 15, 20 + 18), red);
}

TEST_F(GraphDraw, LegendStopsAtThePlotBottom)
{
    Graph g = make(20, 20, 400, 190);
    for (int k = 0; k < 30; ++k)
        graph_add_series(g, "zone" + std::to_string(k), Rgb{200, k, 0}, {0.5});
    graph_draw(g);
    const int pl = 76, pb = 26 + 158;
    const int descent = font()->descent;
    int drawn = 0;
    for (int k = 0; k < 30; ++k) {
        const int yk = 20 + 22 + 16 * k;
        // A row is drawn only if its descenders also end by the plot bottom, 184. Row 8 has its
        // baseline at 42 + 128 = 170 and fits; row 9, at 186, does not, which gives nine rows.
        const bool fits = yk + descent <= pb;
        // Rows from here on lie below the window, where there is no pixel to read.
        if (yk - 4 >= win_height) break;
        // The row number is the green part of the colour, so row 3 must show 0xc80300 and cannot
        // be confused with its neighbours. With one value each, the series draw no line of their
        // own.
        EXPECT_EQ(pixel(pl + 15, yk - 4) == (0xc80000u | uint32_t(k) << 8), fits) << "row " << k;
        drawn += fits;
    }
    EXPECT_EQ(drawn, 9);
    // Nothing below the widget: no legend row spills onto areas no one clears.
    EXPECT_EQ(scan(0, 211, win_width, win_height - 211, 0xffffff, false).count, 0);
    InkBox text = scan(pl + 30, 20, 200, 200, 0x141414);
    EXPECT_LE(text.y2, pb);
}

TEST_F(GraphDraw, IndexLabelsEvery14thOf120)
{
    Graph g = make(20, 20, 920, 190);
    std::vector<double> v(120, 0.5);
    graph_add_series(g, "flat", Rgb{0, 0, 200}, v);
    for (int i = 0; i < 120; ++i) g.x_labels.push_back(std::to_string(i));
    graph_draw(g);
    // The positions below rely on the axis not having been widened by the value labels.
    ASSERT_EQ(graph_plot_width(g), 856);
    const int pb = 26 + 158;
    for (int i = 0; i < 30; ++i) {
        // Indices are about 7 px apart, so every one has its own column. Ticks are read 2 px below
        // the frame, above the label text.
        const bool tick = pixel(graph_x_of(g, i), pb + 2) == kAxis;
        EXPECT_EQ(tick, i % 14 == 0) << "index " << i;
    }
    EXPECT_GT(scan(20, pb + 5, 920, 16, 0x141414).count, 0) << "label texts";
}

TEST_F(GraphDraw, CandlesAndBars)
{
    Graph g = make(20, 20, 400, 190);
    Series s;
    s.kind = SeriesKind::Candles;
    s.candles = {{0.2, 0.9, 0.1, 0.8}, {0.6, 0.7, 0.3, 0.4}, {0.5, 0.6, 0.4, 0.5}};
    g.series.push_back(s);
    graph_draw(g);
    const ValueRange r{0, 1};
    const uint32_t up = 0x009600, down = 0xc81e1e;
    // The first candle rises from 0.2 to 0.8 with a high of 0.9, so 0.85 is above the body and
    // only the thin line can colour it.
    EXPECT_EQ(pixel(graph_x_of(g, 0), graph_y_of(g, 0.85, r)), up) << "high-low line";
    EXPECT_EQ(pixel(graph_x_of(g, 0) - 20, graph_y_of(g, 0.5, r)), up) << "body";
    // The second candle falls from 0.6 to 0.4, so its body covers 0.5 in the falling colour.
    EXPECT_EQ(pixel(graph_x_of(g, 1) + 20, graph_y_of(g, 0.5, r)), down);
    // Open equal to close: a one-pixel body across its width.
    const InkBox flat = scan(graph_x_of(g, 2) - 40, 26, 80, 158, up);
    // The upright line alone would be far narrower than 20 px. The scan also shows that open equal
    // to close takes the rising colour.
    EXPECT_GE(flat.x2 - flat.x1, 20);

    XClearWindow(dpy, win);
    g.series[0].kind = SeriesKind::OhlcBars;
    graph_draw(g);
    // Three indices over 336 px give a step of 112, so the ticks are int(39.2) = 39 px long.
    const int tw = int(graph_x_step(g) * 0.35);
    EXPECT_EQ(pixel(graph_x_of(g, 0) - tw, graph_y_of(g, 0.2, r)), up) << "open tick left";
    // Width-1 lines leave out their end pixel.
    EXPECT_EQ(pixel(graph_x_of(g, 0) + tw - 1, graph_y_of(g, 0.8, r)), up) << "close tick right";
    EXPECT_NE(pixel(graph_x_of(g, 0) - 20, graph_y_of(g, 0.5, r)), up) << "no body";
}

TEST_F(GraphDraw, ReadoutStaysInsideTheWidget)
{
    Graph g = make(20, 20, 400, 190);
    graph_add_series(g, "series-with-a-long-name", Rgb{0, 0, 200}, {0.2, 0.4, 0.6, 0.8});
    g.x_labels = {"a", "b", "c", "d"};
    const int pl = 76, pt = 26, pw = 336, ph = 158;
    // Motion only records the pointer position; the read-out appears with the next graph_draw.
    graph_motion(g, pl + pw - 3, pt + ph - 20);
    graph_draw(g);
    // The dashed cross, and the box left of the pointer where the right has no room.
    int dashes = 0;
    for (int y = pt + 1; y < pt + ph; ++y) dashes += pixel(pl + pw - 3, y) == kAxis;
    EXPECT_GT(dashes, 10);
    // A solid line would fill all 157 rows, so the upper bound tells dashes from a full line.
    EXPECT_LT(dashes, ph - 10);
    InkBox top_edge = scan(20, 20 + 12, 400, 1, kAxis);
    ASSERT_GT(top_edge.count, 0);
    EXPECT_LE(top_edge.x2, 20 + 400 - 4);
    EXPECT_GE(top_edge.x1, 20 + 4);

    // A read-out wider than the widget is cut to it and stays between its edges.
    XClearWindow(dpy, win);
    for (int k = 0; k < 30; ++k) graph_add_series(g, "another-long-series-name", Rgb{0, 0, 200}, {0.5});
    // 40 px into a first slot of 84 px is index 0, the one index at which the added series have a
    // value.
    graph_motion(g, pl + 40, pt + 20);
    graph_draw(g);
    top_edge = scan(0, 20 + 12, win_width, 1, kAxis);
    ASSERT_GT(top_edge.count, 0);
    EXPECT_GE(top_edge.x1, 20 + 4);
    EXPECT_LE(top_edge.x2, 20 + 400 - 4);
    g.series.resize(1);

    // Outside the plot: no cross and no box.
    XClearWindow(dpy, win);
    graph_motion(g, pl - 5, pt + 50);
    graph_draw(g);
    // Starting at pl + 1 with width pw - 1 leaves out the two sides of the plot frame, which have
    // the same colour as the box edge.
    EXPECT_EQ(scan(pl + 1, 20 + 12, pw - 1, 1, kAxis).count, 0);
}

TEST_F(GraphDraw, DegenerateRangesDrawAndReturn)
{
    Graph flat = make(20, 20, 400, 190);
    flat.auto_range = true;
    graph_add_series(flat, "huge", Rgb{0, 0, 200}, std::vector<double>(120, 1e7));
    graph_draw(flat);
    Graph same = make(20, 220, 400, 170);
    same.fixed_min = same.fixed_max = 3;  // the owner's mistake must not hang or fault
    graph_add_series(same, "x", Rgb{0, 0, 200}, {3, 3});
    // The pointer is inside this plot, so the cross and read-out also go through the range whose
    // ends are equal.
    graph_motion(same, 200, 300);
    graph_draw(same);
    EXPECT_EQ(pixel(20, 220), kBorder);
}

TEST_F(GraphDraw, RoundedPanelSkipsTheSquareBorder)
{
    // This object is not used again; only its lifetime matters, and that also ends when a failed
    // ASSERT leaves the function early.
    RoundedOff restore;
    apply_rounded_preset(theme_find("github-light"));
    ASSERT_TRUE(rounded_style_active());
    Graph g = make(40, 40, 400, 190);
    graph_draw(g);
    EXPECT_NE(pixel(40, 40), kBorder) << "corner cut by the rounded panel";
    EXPECT_NE(pixel(40, 40), 0x3c3c3cu);

    style_metrics_reset();
    graph_draw(g);
    EXPECT_EQ(pixel(40, 40), kBorder) << "plain again: the square border returns";
}

// The keyboard focus shows as a two-pixel ring in the focus colour on the graph's edges, and
// only while the graph has it; the list draws the same ring.
TEST_F(GraphDraw, FocusRingOnlyWithTheFocus)
{
    constexpr uint32_t kRing = 0x3c78c8;
    Graph g = make(20, 20, 400, 190);
    graph_draw(g);
    EXPECT_EQ(scan(0, 0, win_width, win_height, kRing).count, 0);
    g.base.focused = true;
    graph_draw(g);
    const InkBox ring = scan(0, 0, win_width, win_height, kRing);
    // One pixel all round would give about 2 * (400 + 190) = 1180 pixels, so a larger count shows
    // that the ring is thicker than that.
    ASSERT_GT(ring.count, 2 * (400 + 190));
    // The ring may reach one pixel beyond the border on either side, which runs from 20 to 420.
    EXPECT_GE(ring.x1, 19);
    EXPECT_LE(ring.x2, 421);
    EXPECT_EQ(pixel(220, 20), kRing);
    EXPECT_EQ(pixel(20, 115), kRing);

    ListView l;
    list_create(l, dpy, screen, win, gc, &ctx, 500, 20, 300, 190);
    list_draw(l);
    // The graph's ring is still on the window, ending by x 421; starting at 490 keeps it out of
    // the list's count.
    EXPECT_EQ(scan(490, 0, 320, 230, kRing).count, 0);
    l.base.focused = true;
    list_draw(l);
    EXPECT_GT(scan(490, 0, 320, 230, kRing).count, 2 * (300 + 190));
    EXPECT_EQ(pixel(650, 210), kRing);
}
