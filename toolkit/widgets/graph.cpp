/*
 * Works out the chart's geometry and turns keys, wheel buttons and drags into changes of the
 * visible index window. Nothing derived is stored, so a change to the series or the view fields
 * shows in the next call. Input goes through the visible count and the x step, is clamped to the
 * data, lands in view_start and view_count, and is then reported to the owner's callback. A new
 * graph starts with generated sample data.
 */
#include "toolkit/widgets/graph.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Kind is not consulted: a series with both lists filled counts the longer one, even if it is not
// the one drawn.
size_t series_length(const Series& s) { return std::max(s.values.size(), s.candles.size()); }

// Callers write the view fields first, so a callback that reads the graph finds the new view.
void notify(Graph& g, double start, double count)
{
    if (g.on_view_changed) g.on_view_changed(start, count);
}

double max_start(const Graph& g)
{
    return std::max(graph_index_count(g) - graph_visible(g), 0.0);
}

// A small LCG, so the demonstration looks the same on every machine.
struct DemoRandom {
    uint32_t state = 12345;
    double next()
    {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so bits 16 to 30 are used; the result
        // runs from 0 to 1, both included.
        return double((state >> 16) & 0x7fff) / 32767.0;
    }
};

struct Demonstration {
    std::vector<Series> series;
    std::vector<std::string> x_labels;
};

Demonstration make_demonstration()
{
    DemoRandom rnd;
    Demonstration d;
    Series demo;
    demo.name = "DEMO";
    demo.color_rgb = Rgb{60, 60, 60};
    demo.kind = SeriesKind::Candles;
    demo.candles.resize(48);
    double open = 100.0;
    for (Candle& c : demo.candles) {
        c.open = open;
        // Each step lies between -1.84 and 2.16, so prices drift slightly upward.
        c.close = open + (rnd.next() - 0.46) * 4.0;
        c.high = std::max(c.open, c.close) + rnd.next() * 1.2;
        c.low = std::min(c.open, c.close) - rnd.next() * 1.2;
        open = c.close;
    }

    Series mean;
    mean.name = "MA(5)";
    mean.color_rgb = Rgb{230, 126, 34};
    mean.kind = SeriesKind::Line;
    const std::vector<Candle>& candles = demo.candles;
    for (size_t i = 0; i < candles.size(); ++i) {
        // The first four points average what there is: i = 2 takes three closes, i = 10 takes
        // closes 6 to 10.
        const size_t from = i >= 4 ? i - 4 : 0;
        double sum = 0;
        for (size_t k = from; k <= i; ++k) sum += candles[k].close;
        mean.values.push_back(sum / double(i - from + 1));
    }
    // Moved only now, because candles above refers into demo.
    d.series.push_back(std::move(demo));
    d.series.push_back(std::move(mean));

    // Minutes from 570 (9:30) to 1980 (33:00) in steps of 30 give 48 labels, one per candle; hours
    // do not wrap at 24.
    for (int m = 570; m <= 1980; m += 30) {
        char label[16];
        std::snprintf(label, sizeof label, "%d:%02d", m / 60, m % 60);
        d.x_labels.emplace_back(label);
    }
    return d;
}

// Made once: every graph starts from the same data, and most owners replace it at once.
void load_demonstration(Graph& g)
{
    static const Demonstration demo = make_demonstration();
    g.series = demo.series;
    g.x_labels = demo.x_labels;
}

}  // namespace

void graph_create(Graph& g, Display* display, int screen, Window window, GC gc,
                  WindowContext* context, int x, int y, int width, int height)
{
    // Resets everything, callbacks included, so owners set their fields after this call.
    g = Graph{};
    widget_init(g.base, display, screen, window, gc, context, x, y, width, height, "XGraph",
                "Graph");
    g.bg_rgb = theme_color_or(kBackground, Rgb{255, 255, 255});
    g.grid_rgb = theme_color_or(kBorder, Rgb{225, 225, 225});
    g.axis_rgb = theme_color_or(kMuted, Rgb{150, 150, 150});
    g.focus_rgb = theme_color_or(kAccent, Rgb{60, 120, 200});
    load_demonstration(g);
}

void graph_add_series(Graph& g, const std::string& name, Rgb color_rgb,
                      const std::vector<double>& values)
{
    Series s;
    s.name = name;
    s.color_rgb = color_rgb;
    s.kind = SeriesKind::Line;
    s.values = values;
    g.series.push_back(std::move(s));
}

// Labels, ahead and the view stay as they were.
void graph_clear_series(Graph& g) { g.series.clear(); }

int graph_index_count(const Graph& g)
{
    size_t n = 0;
    for (const Series& s : g.series) n = std::max(n, series_length(s));
    return int(n) + std::max(g.ahead, 0);
}

double graph_visible(const Graph& g)
{
    const double n = graph_index_count(g);
    // An oversized view_count is kept in the field and takes effect again once the series have
    // grown enough.
    if (g.view_count <= 0 || g.view_count > n) return n;
    return g.view_count;
}

int graph_legend_width(const Graph& g)
{
    return g.legend_width > 0 ? std::max(std::min(g.legend_width, (g.base.right - g.base.left) / 3), 0) : 0;
}

int graph_plot_left(const Graph& g) { return g.base.left + g.axis_width; }
int graph_plot_top(const Graph& g) { return g.base.top + 6; }
int graph_plot_width(const Graph& g)
{
    const int legend = graph_legend_width(g);
    // Eight pixels stay free at the right and eight more before a legend column: 400 wide with
    // axis 56 and legend 100 leaves 228. A narrow widget can give a negative width.
    return (g.base.right - g.base.left) - g.axis_width - 8 - (legend > 0 ? legend + 8 : 0);
}
int graph_plot_height(const Graph& g) { return (g.base.bottom - g.base.top) - g.x_label_band - 12; }

double graph_x_step(const Graph& g)
{
    const double visible = graph_visible(g);
    const double width = graph_plot_width(g);
    return visible > 0 ? width / visible : width;
}

int graph_x_of(const Graph& g, double index)
{
    return graph_x_of_step(g, graph_x_step(g), index);
}

int graph_y_of(const Graph& g, double v, ValueRange r)
{
    // Pixels grow downward, so hi is at the top: in a range of 0 to 10 and height 200, 7.5 lies 50
    // pixels below the plot's top.
    return g.base.top + plot_coord((r.hi - v) / (r.hi - r.lo) * graph_plot_height(g)) + 6;
}

ValueRange graph_y_range(const Graph& g)
{
    if (!g.auto_range) return ValueRange{g.fixed_min, g.fixed_max};
    double lo = 1e300, hi = -1e300;
    // Rounding outward includes partly visible samples: start 2.5 with 5 visible covers indices 2
    // to 7.
    const double first = std::floor(g.view_start);
    const double end = std::ceil(g.view_start + graph_visible(g));
    for (const Series& s : g.series) {
        const bool line = s.kind == SeriesKind::Line;
        const double len = double(line ? s.values.size() : s.candles.size());
        // Clamped while still a double, since converting a negative or huge double to size_t is
        // undefined.
        const size_t from = size_t(std::clamp(first, 0.0, len));
        const size_t to = size_t(std::clamp(end, 0.0, len));
        for (size_t i = from; i < to; ++i) {
            if (line) {
                // With the running value as first argument, a NaN sample fails the comparison and
                // leaves the range alone.
                lo = std::min(lo, s.values[i]);
                hi = std::max(hi, s.values[i]);
            } else {
                lo = std::min(lo, s.candles[i].low);
                hi = std::max(hi, s.candles[i].high);
            }
        }
    }
    // No sample in view left the starting values in place.
    if (hi < lo) return ValueRange{0, 1};
    // The tiny term keeps a flat series from giving an empty range.
    const double m = (hi - lo) * 0.06 + 1e-9;
    return ValueRange{lo - m, hi + m};
}

void graph_zoom(Graph& g, double factor, double anchor)
{
    const double n = graph_index_count(g);
    if (n < 1) return;
    const double old_count = graph_visible(g);
    // The minimum of 5 wins over n, so three samples give view_count 5, which graph_visible reads
    // as 3.
    const double new_count = std::max(std::min(factor * old_count, n), 5.0);
    g.view_count = new_count;
    // Keeps the index under the anchor in place: 40 visible from 0, factor 0.8, anchor 0.5 gives
    // 32 visible from 4.
    const double start = anchor * old_count + g.view_start - anchor * new_count;
    // Zero is applied last because n - new_count is negative when n is below 5.
    g.view_start = std::max(std::min(start, n - new_count), 0.0);
    notify(g, g.view_start, new_count > n ? n : new_count);
}

bool graph_key(Graph& g, KeySym key)
{
    if (!g.base.visible || !g.base.focused || !g.base.enabled) return false;
    switch (key) {
    case XK_plus:
    case XK_equal:
        // 0.8 and 1.25 are reciprocal, so zooming in and out again restores the count unless a
        // limit cut in.
        graph_zoom(g, 0.8, 0.5);
        return true;
    case XK_minus:
        graph_zoom(g, 1.25, 0.5);
        return true;
    case XK_r:
    case XK_R:
    case XK_Home: {
        const double n = graph_index_count(g);
        g.view_start = 0;
        g.view_count = n;  // a number, not 0: the reset view stays put when series grow
        notify(g, 0, n);
        return true;
    }
    case XK_Left: {
        const double visible = graph_visible(g);
        g.view_start = std::max(0.0, g.view_start - 0.1 * visible);
        notify(g, g.view_start, visible);
        return true;
    }
    case XK_Right: {
        const double visible = graph_visible(g);
        g.view_start = std::min(g.view_start + 0.1 * visible, max_start(g));
        notify(g, g.view_start, visible);
        return true;
    }
    default:
        return false;
    }
}

bool graph_press(Graph& g, int x, int y, int button_number)
{
    if (!g.base.visible || !widget_contains(g.base, x, y) || !g.base.enabled) return false;
    // Focus is taken before the button is examined, so even a press that returns false moves it
    // here.
    g.base.focused = true;
    const int width = graph_plot_width(g);
    const double anchor =
        width > 0 ? std::clamp(double(x - graph_plot_left(g)) / width, 0.0, 1.0) : 0.0;
    switch (button_number) {
    // X reports the wheel as buttons 4 (up) and 5 (down).
    case 4:
        graph_zoom(g, 0.8, anchor);
        return true;
    case 5:
        graph_zoom(g, 1.25, anchor);
        return true;
    case 1:
        g.dragging = true;
        g.drag_x = x;
        // Motion is measured from this snapshot rather than the previous event, so clamping at an
        // end loses nothing when the pointer returns.
        g.drag_view_start = g.view_start;
        return true;
    default:
        return false;
    }
}

void graph_motion(Graph& g, int x, int y)
{
    g.hover = true;
    g.hover_x = x;
    g.hover_y = y;
    if (!g.dragging) return;
    const double step = graph_x_step(g);
    // A plot with no width has no pixel-to-index scale: the view stays where it is.
    if (!(step > 0)) return;
    // Dragging left moves to later indices: from 200 to 150 at step 10 adds 5 to the start.
    const double start = (g.drag_x - x) / step + g.drag_view_start;
    g.view_start = std::max(std::min(start, max_start(g)), 0.0);
    notify(g, g.view_start, graph_visible(g));
}

void graph_release(Graph& g) { g.dragging = false; }
