// Time-series chart: series share one axis of sample indices; a movable window over them
// (view_start, view_count) gives zoom and pan; the value range is automatic or fixed.
// Geometry is derived on demand from the fields (nothing is cached), except axis_width, which
// every draw recomputes and the input operations read.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/widgets/widget.h"

struct SeriesKind {
    enum : int32_t {
        Line = 0,      // one value per index
        OhlcBars = 1,  // high-low line, open tick left, close tick right
        Candles = 2,   // high-low line and a filled open-close body; any other non-zero kind too
    };
};

struct Candle {
    double open = 0, high = 0, low = 0, close = 0;
};

struct Series {
    std::string name;
    Rgb color_rgb{0, 100, 200};
    int32_t kind = SeriesKind::Line;
    std::vector<double> values;   // kind Line
    std::vector<Candle> candles;  // the other kinds
    Rgb up_rgb{0, 150, 0};        // close >= open
    Rgb down_rgb{200, 30, 30};
    std::string legend;           // the legend's text; empty: the name and the latest value
    double limit = NAN;           // a level the series must not reach, dashed across the plot
    // Where the series is heading: a dashed path from its last value to this point.
    double to_index = NAN, to_value = NAN;
};

struct Graph {
    Widget base;
    std::vector<Series> series;         // drawing and legend order
    std::vector<std::string> x_labels;  // index i is labelled x_labels[i]
    int ahead = 0;                      // indices beyond the series, room for where they head
    double view_start = 0;              // first visible index, may be fractional
    double view_count = 0;              // <= 0: all
    bool auto_range = true;
    double fixed_min = 0.0, fixed_max = 1.0;
    int min_axis_width = 56;
    int axis_width = 56;                // set by graph_draw
    int x_label_band = 20;
    // > 0: the legend is a column this wide (a third of the widget at most) right of the plot,
    // in series order, and never covers a curve; 0: it lies over the plot's top left.
    int legend_width = 0;
    bool dragging = false;
    int drag_x = 0;
    double drag_view_start = 0;
    bool hover = false;                 // a pointer position has been recorded; never cleared
    int hover_x = 0, hover_y = 0;
    Rgb bg_rgb{255, 255, 255};
    Rgb grid_rgb{225, 225, 225};
    Rgb axis_rgb{150, 150, 150};
    Rgb focus_rgb{60, 120, 200};        // the ring while it has the keyboard focus
    bool panel_border = false;          // set as the panel is drawn: its rasterised border stands
    std::function<void(double start, double count)> on_view_changed;
};

// Truncates toward zero into the range X can address; a degenerate range (hi == lo, or an
// infinite value) must not reach int conversion as inf or NaN.
inline int plot_coord(double v)
{
    if (v != v) return 0;
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return int(v);
}

struct ValueRange {
    double lo = 0, hi = 1;
};

// Builds the record with its demonstration content (48 candles and their 5-point mean).
void graph_create(Graph& g, Display* display, int screen, Window window, GC gc,
                  WindowContext* context, int x, int y, int width, int height);
void graph_add_series(Graph& g, const std::string& name, Rgb color_rgb,
                      const std::vector<double>& values);
void graph_clear_series(Graph& g);

// Derived quantities.
int graph_index_count(const Graph& g);  // N: the longest list of any series, plus ahead
double graph_visible(const Graph& g);   // N when view_count <= 0 or > N
int graph_legend_width(const Graph& g);  // of the column; 0 without one
int graph_plot_left(const Graph& g);
int graph_plot_top(const Graph& g);
int graph_plot_width(const Graph& g);
int graph_plot_height(const Graph& g);
double graph_x_step(const Graph& g);
int graph_x_of(const Graph& g, double index);
// The same with the x step already known, for loops over many points.
inline int graph_x_of_step(const Graph& g, double x_step, double index)
{
    return g.base.left + g.axis_width + plot_coord((index - g.view_start + 0.5) * x_step);
}
int graph_y_of(const Graph& g, double v, ValueRange r);
ValueRange graph_y_range(const Graph& g);
// Every how many indices the index axis gets a label: about one per 90 pixels of plot.
long graph_label_stride(const Graph& g);

// factor < 1 zooms in; anchor is the fraction of the visible width that stays in place.
void graph_zoom(Graph& g, double factor, double anchor);

bool graph_key(Graph& g, KeySym key);
bool graph_press(Graph& g, int x, int y, int button_number);
void graph_motion(Graph& g, int x, int y);
void graph_release(Graph& g);

void graph_draw(Graph& g);
// What graph_draw draws, as a list (its calls refer to the graph, which must outlive the list).
void graph_record(Graph& g, DrawList& l);
// The same in two layers, whose lists played in turn draw what graph_record's does: the base,
// and on top what follows the pointer (the read-out) with what is drawn after it (the outline,
// the focus ring). The top depends on the base's state and graph_top_signature alone, so a
// pointer that moves re-records the top only. The top reads what the base's panel left.
void graph_record_base(Graph& g, DrawList& l);
void graph_record_top(const Graph& g, DrawList& l);
// What graph_draw paints over opaquely before it draws anything else: its bounds in the plain
// look, the panel's interior in the rounded one, whose corners let what lies beneath through.
TileRect graph_opaque_bounds(const Graph& g);
// Changes whenever graph_draw would draw other pixels; a pointer outside the plot, where no
// read-out is drawn, counts as none.
uint64_t graph_signature(const Graph& g);
// Its two parts: of all but the read-out, and of the read-out (0 without one).
uint64_t graph_base_signature(const Graph& g);
uint64_t graph_top_signature(const Graph& g);
// The recorded pointer position lies in the plot, where graph_draw shows its read-out.
bool graph_hover_in_plot(const Graph& g);

// Value-axis ticks: steps of 1, 2 or 5 times a power of ten, about six per range.
double nice_step(double lo, double hi);
// A range that gives no usable step (empty, reversed, not finite, or a step too small to move
// a tick at that magnitude) yields no ticks or stops early; the count never exceeds the cap.
struct TickList {
    static constexpr int kMaxTicks = 32;
    int count = 0;
    double values[kMaxTicks];
};
TickList value_ticks(double lo, double hi);
// Two decimals, trailing zeros and a bare "." dropped: 2.5 -> "2.5", 3 -> "3", -0.001 -> "-0".
std::string format_number(double value);
