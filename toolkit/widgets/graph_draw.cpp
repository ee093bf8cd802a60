#include "toolkit/widgets/graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "toolkit/render/draw.h"
#include "toolkit/render/draw_list.h"

double nice_step(double lo, double hi)
{
    const double d = (hi - lo) / 6;
    const double p = std::pow(10.0, std::floor(std::log10(d)));
    const double q = d / p;
    if (q < 1.5) return p;
    if (q < 3.5) return 2 * p;
    if (q < 7.5) return 5 * p;
    return 10 * p;
}

TickList value_ticks(double lo, double hi)
{
    TickList ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return ticks;
    const double step = nice_step(lo, hi);
    if (!std::isfinite(step) || !(step > 0)) return ticks;
    // Bounded twice: a step below the spacing of doubles at this magnitude stops moving the
    // tick, and a sane step gives at most about ten ticks, far below the cap.
    for (double t = std::ceil(lo / step) * step; std::isfinite(t) && t <= hi;) {
        ticks.values[ticks.count++] = t;
        if (ticks.count == TickList::kMaxTicks) break;
        const double next = t + step;
        if (!(next > t)) break;
        t = next;
    }
    return ticks;
}

std::string format_number(double value)
{
    // Fixed notation reaches 309 integer digits for the largest doubles.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (ec != std::errc()) return std::string();
    // Trimmed in the buffer, so the string is made once at its final length.
    if (std::find(buf, end, '.') != end) {
        while (end > buf && end[-1] == '0') --end;
        if (end > buf && end[-1] == '.') --end;
    }
    return std::string(buf, end);
}

namespace {

// Indices [from, to) of a list of `length` entries that fall in the visible window.
struct IndexSpan {
    size_t from = 0, to = 0;
};

IndexSpan visible_span(const Graph& g, size_t length)
{
    const double len = double(length);
    const double first = std::floor(g.view_start);
    const double end = std::ceil(g.view_start + graph_visible(g));
    if (!(end > first)) return {};
    return IndexSpan{size_t(std::clamp(first, 0.0, len)), size_t(std::clamp(end, 0.0, len))};
}

short to_short(int v) { return short(std::clamp(v, -32768, 32767)); }

// Reused by every draw: series points without an allocation per redraw (GUI thread only).
std::vector<XPoint>& point_buffer()
{
    static std::vector<XPoint> points;
    return points;
}

// The plot's inside, where curves may draw.
struct PlotRect {
    double left, top, right, bottom;
};

PlotRect plot_rect(const Graph& g)
{
    const double l = graph_plot_left(g), t = graph_plot_top(g);
    return PlotRect{l, t, l + graph_plot_width(g), t + graph_plot_height(g)};
}

// Liang-Barsky, for a segment with an end outside the rectangle.
bool clip_segment_cut(double& x0, double& y0, double& x1, double& y1, const PlotRect& r)
{
    const double dx = x1 - x0, dy = y1 - y0;
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - r.left, r.right - x0, y0 - r.top, r.bottom - y0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    x1 = x0 + t1 * dx, y1 = y0 + t1 * dy;
    x0 = x0 + t0 * dx, y0 = y0 + t0 * dy;
    return true;
}

// Cuts the segment to the rectangle; false when nothing of it lies inside. Inline, once per
// segment of every curve.
[[gnu::always_inline]] inline bool clip_segment(double& x0, double& y0, double& x1, double& y1, const PlotRect& r)
{
    if (x0 >= r.left && x0 <= r.right && x1 >= r.left && x1 <= r.right && y0 >= r.top && y0 <= r.bottom &&
        y1 >= r.top && y1 <= r.bottom) {
        // Both ends inside, as nearly every segment is: the cut would keep t0 = 0 and t1 = 1
        // exactly, so these are its very results.
        x1 = x0 + (x1 - x0), y1 = y0 + (y1 - y0);
        return true;
    }
    return clip_segment_cut(x0, y0, x1, y1, r);
}

double y_of(const Graph& g, double v, ValueRange r)
{
    return graph_plot_top(g) + (r.hi - v) / (r.hi - r.lo) * graph_plot_height(g);
}

[[gnu::always_inline]] inline XPoint to_point(double x, double y)
{
    return XPoint{to_short(round_half_away(x)), to_short(round_half_away(y))};
}

void flush_run(DrawList& l, std::vector<XPoint>& run)
{
    draw_list_lines(l, run.data(), int(run.size()));
    run.clear();
}

// A dashed straight line, cut to the plot.
void draw_dashed(DrawList& l, double x0, double y0, double x1, double y1, const PlotRect& plot)
{
    if (!std::isfinite(x0 + y0 + x1 + y1) || !clip_segment(x0, y0, x1, y1, plot)) return;
    draw_list_line_style(l, LineOnOffDash);
    const XPoint a = to_point(x0, y0), b = to_point(x1, y1);
    draw_list_line(l, a.x, a.y, b.x, b.y);
    draw_list_line_style(l, LineSolid);
}

void draw_text(DrawList& l, const Style& s, unsigned long pixel, int x, int baseline, const std::string& text)
{
    draw_list_pixel(l, pixel);
    draw_list_text(l, s.font, x, baseline, text.data(), text.size());
}

// The dashed path from a series' last value to where it is heading.
void draw_forecast(DrawList& l, const Graph& g, const Series& s, ValueRange r, double step, const PlotRect& plot)
{
    if (s.values.empty() || !std::isfinite(s.to_index) || !std::isfinite(s.to_value)) return;
    const double last = s.values.back();
    if (!std::isfinite(last)) return;
    const double li = double(s.values.size() - 1);
    draw_dashed(l, graph_x_of_step(g, step, li), y_of(g, last, r), graph_x_of_step(g, step, s.to_index),
                y_of(g, s.to_value, r), plot);
}

// A series whose visible points are all inside the plot, as the general loop of
// draw_line_series draws it, where no cut ever cuts: false, with nothing drawn, for any other.
// The x of a point is a whole pixel, so x0 + (x1 - x0) is x1; y0 + (y1 - y0), the end the cut
// gives, can differ from y1 in the last bit and round apart, and then a new run starts as there.
template <class YAt>
bool draw_inside_series(DrawList& l, const Graph& g, const Series& s, IndexSpan span, double step,
                        const PlotRect& plot, const YAt& y_at, std::vector<XPoint>& run)
{
    static std::vector<double> ys;
    static std::vector<int> xs;
    ys.clear();
    xs.clear();
    for (size_t i = span.from; i < span.to; ++i) {
        const int x = graph_x_of_step(g, step, double(i));
        const double y = y_at(s.values[i]);
        if (!(x >= plot.left && x <= plot.right && y >= plot.top && y <= plot.bottom)) return false;
        xs.push_back(x);
        ys.push_back(y);
    }
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        const XPoint from{to_short(xs[k]), to_short(round_half_away(ys[k]))};
        if (run.empty() || run.back().x != from.x || run.back().y != from.y) {
            flush_run(l, run);
            run.push_back(from);
        }
        const double end_y = ys[k] + (ys[k + 1] - ys[k]);
        run.push_back(XPoint{to_short(xs[k + 1]), to_short(round_half_away(end_y))});
        if (end_y != ys[k + 1]) flush_run(l, run);
    }
    flush_run(l, run);
    return true;
}

// A line series as polylines between its gaps (NaN values), cut to the plot, so a value out
// of the range runs to the plot's edge and no further.
void draw_line_series(DrawList& l, Graph& g, const Series& s, ValueRange r, double step)
{
    Widget& w = g.base;
    const IndexSpan span = visible_span(g, s.values.size());
    const PlotRect plot = plot_rect(g);
    std::vector<XPoint>& run = point_buffer();
    run.clear();
    draw_list_pixel(l, widget_pixel(w, s.color_rgb));
    draw_list_line_width(l, 2);
    // y_of's terms, once per series; each end's point carries over to the next segment.
    const double top = graph_plot_top(g), height = graph_plot_height(g);
    auto y_at = [&](double v) { return top + (r.hi - v) / (r.hi - r.lo) * height; };
    if (draw_inside_series(l, g, s, span, step, plot, y_at, run)) {
        draw_list_line_width(l, 1);
        draw_forecast(l, g, s, r, step, plot);
        return;
    }
    double next_x = span.from < span.to ? graph_x_of_step(g, step, double(span.from)) : 0;
    double next_y = span.from < span.to ? y_at(s.values[span.from]) : 0;
    for (size_t i = span.from; i + 1 < span.to; ++i) {
        const double a = s.values[i], b = s.values[i + 1];
        double x0 = next_x, y0 = next_y;
        next_x = graph_x_of_step(g, step, double(i + 1));
        next_y = y_at(b);
        if (!std::isfinite(a) || !std::isfinite(b)) {
            flush_run(l, run);
            continue;
        }
        double x1 = next_x, y1 = next_y;
        const double end_x = x1, end_y = y1;
        if (!clip_segment(x0, y0, x1, y1, plot)) {
            flush_run(l, run);
            continue;
        }
        const XPoint from = to_point(x0, y0);
        if (run.empty() || run.back().x != from.x || run.back().y != from.y) {
            flush_run(l, run);
            run.push_back(from);
        }
        run.push_back(to_point(x1, y1));
        if (x1 != end_x || y1 != end_y) flush_run(l, run);  // left the plot
    }
    flush_run(l, run);
    draw_list_line_width(l, 1);
    draw_forecast(l, g, s, r, step, plot);
}

// Every series' limit as a dashed level in its colour; one level in the axis colour, labelled,
// when all series share it.
void draw_limits(DrawList& l, Graph& g, const Style& st, ValueRange r)
{
    Widget& w = g.base;
    const PlotRect plot = plot_rect(g);
    bool shared = !g.series.empty();
    for (const Series& s : g.series)
        shared = shared && std::isfinite(s.limit) && s.limit == g.series.front().limit;
    if (shared) {
        const double y = y_of(g, g.series.front().limit, r);
        if (y < plot.top || y > plot.bottom) return;
        draw_list_pixel(l, widget_pixel(w, g.axis_rgb));
        draw_dashed(l, plot.left, y, plot.right, y, plot);
        const std::string text = "limit " + format_number(g.series.front().limit);
        draw_text(l, st, st.text_pixel, int(plot.right) - text_width(st.font, text) - 4, int(y) - 3, text);
        return;
    }
    for (const Series& s : g.series) {
        if (!std::isfinite(s.limit)) continue;
        draw_list_pixel(l, widget_pixel(w, s.color_rgb));
        const double y = y_of(g, s.limit, r);
        draw_dashed(l, plot.left, y, plot.right, y, plot);
    }
}

void draw_series(DrawList& l, Graph& g, const Series& s, ValueRange r, int plot_height, double step)
{
    Widget& w = g.base;
    if (s.kind == SeriesKind::Line) {
        draw_line_series(l, g, s, r, step);
        return;
    }
    const IndexSpan span = visible_span(g, s.candles.size());
    if (span.from >= span.to) return;
    const unsigned long up = widget_pixel(w, s.up_rgb);
    const unsigned long down = widget_pixel(w, s.down_rgb);
    const bool bars = s.kind == SeriesKind::OhlcBars;
    const int tick_w = std::max(1, int(step * 0.35));
    const int body_w = std::max(1, int(step * 0.6));
    for (size_t i = span.from; i < span.to; ++i) {
        const Candle& c = s.candles[i];
        draw_list_pixel(l, c.close >= c.open ? up : down);
        const int px = graph_x_of_step(g, step, double(i));
        draw_list_line(l, px, graph_y_of(g, c.high, r), px, graph_y_of(g, c.low, r));
        if (bars) {
            const int yo = graph_y_of(g, c.open, r), yc = graph_y_of(g, c.close, r);
            draw_list_line(l, px - tick_w, yo, px, yo);
            draw_list_line(l, px, yc, px + tick_w, yc);
        } else {
            const double span_v = r.hi - r.lo;
            // A NaN price or range passes std::clamp unchanged: plot_coord also maps NaN.
            const int a = plot_coord((r.hi - std::max(c.open, c.close)) / span_v * plot_height);
            const int b = plot_coord((r.hi - std::min(c.open, c.close)) / span_v * plot_height);
            draw_list_fill(l, px - body_w / 2, w.top + a + 6, body_w, std::max(b - a, 1));
        }
    }
}

// The legend's text for one series: its own, else its name and latest value.
std::string legend_text(const Series& s)
{
    if (!s.legend.empty()) return s.legend;
    std::string text = s.name;
    // Appended piece by piece here and below: GCC 12 at -O3 takes the insert at the front that
    // "text" + string makes for an overlapping copy (-Wrestrict).
    if (s.kind == SeriesKind::Line) {
        if (!s.values.empty()) text.append(" ").append(format_number(s.values.back()));
    } else if (!s.candles.empty()) {
        text.append(" ").append(format_number(s.candles.back().close));
    }
    return text;
}

// The longest prefix of text that fits `room` pixels with ".." after it, or all of it.
std::string fit_text(XFontStruct* font, const std::string& text, int room)
{
    if (text_width(font, text) <= room) return text;
    std::string cut = text;
    while (!cut.empty() && text_width(font, cut + "..") > room) cut.pop_back();
    return cut + "..";
}

std::string readout_text(const Graph& g, long index, double value)
{
    std::string text;
    if (index >= 0 && size_t(index) < g.x_labels.size()) text = g.x_labels[size_t(index)];
    text += "  v=" + format_number(value);
    if (g.legend_width > 0) {
        // Many curves: the one nearest the pointer's value at that index.
        const Series* nearest = nullptr;
        double best = INFINITY;
        for (const Series& s : g.series) {
            if (s.kind != SeriesKind::Line || index < 0 || size_t(index) >= s.values.size()) continue;
            const double d = std::fabs(s.values[size_t(index)] - value);
            if (d < best) best = d, nearest = &s;
        }
        if (nearest) text += "  " + nearest->name + " " + format_number(nearest->values[size_t(index)]);
        return text;
    }
    for (const Series& s : g.series) {
        if (s.kind == SeriesKind::Line) {
            if (index >= 0 && size_t(index) < s.values.size())
                text += "  " + s.name + " " + format_number(s.values[size_t(index)]);
        } else if (index >= 0 && size_t(index) < s.candles.size()) {
            const Candle& c = s.candles[size_t(index)];
            text += "  O " + format_number(c.open) + " H " + format_number(c.high) + " L " +
                    format_number(c.low) + " C " + format_number(c.close);
        }
    }
    return text;
}

}  // namespace

long graph_label_stride(const Graph& g)
{
    const int pw = graph_plot_width(g);
    const int slots = pw < 180 ? 1 : pw / 90;
    return std::max(1L, long(std::ceil(graph_visible(g) / slots)));
}

namespace {

// Grid lines and value labels; sizes the axis to the widest label first.
void draw_value_axis(DrawList& l, Graph& g, const Style& s, ValueRange r)
{
    Widget& w = g.base;
    const TickList ticks = value_ticks(r.lo, r.hi);
    std::string tick_text[TickList::kMaxTicks];
    int label_width = 0;
    for (int k = 0; k < ticks.count; ++k) {
        tick_text[k] = format_number(ticks.values[k]);
        label_width = std::max(label_width, text_width(s.font, tick_text[k]));
    }
    const int lw = label_width + 14;
    g.axis_width = std::max(g.min_axis_width, lw);
    const int third = (w.right - w.left) / 3;
    if (third < g.axis_width) g.axis_width = std::max(third, g.min_axis_width);

    const int pl = graph_plot_left(g), pw = graph_plot_width(g);
    const unsigned long grid = widget_pixel(w, g.grid_rgb);
    for (int k = 0; k < ticks.count; ++k) {
        const int y = graph_y_of(g, ticks.values[k], r);
        draw_list_pixel(l, grid);
        draw_list_line(l, pl, y, pl + pw, y);
        draw_text(l, s, s.text_pixel, pl - 6 - text_width(s.font, tick_text[k]), y + 4,
                         tick_text[k]);
    }
}

// The baseline, the index ticks every `graph_label_stride` steps and their labels.
void draw_index_axis(DrawList& l, const Graph& g, const Style& s, double step)
{
    const Widget& w = g.base;
    const unsigned long axis = widget_pixel(w, g.axis_rgb);
    const int pl = graph_plot_left(g), pw = graph_plot_width(g);
    const int pb = graph_plot_top(g) + graph_plot_height(g);
    draw_list_pixel(l, axis);
    draw_list_line(l, pl, pb, pl + pw, pb);

    const double visible = graph_visible(g);
    const long stride = graph_label_stride(g);
    const double first = std::floor(g.view_start);
    const double end = std::ceil(g.view_start + visible);
    const double labels = double(g.x_labels.size());
    if (!(end > first && first < labels && end > 0)) return;
    double i0 = first;
    if (i0 < 0) i0 += std::ceil(-i0 / double(stride)) * double(stride);  // keep the stride's phase
    const long stop = long(std::min(end, labels));
    for (long i = long(i0); i < stop; i += stride) {
        const int px = graph_x_of_step(g, step, double(i));
        draw_list_pixel(l, axis);
        draw_list_line(l, px, pb, px, pb + 4);
        const std::string& label = g.x_labels[size_t(i)];
        if (!label.empty())
            draw_text(l, s, s.text_pixel, px - text_width(s.font, label) / 2, pb + 16,
                             label);
    }
}

// The legend as a column right of the plot: one row per series in their order, as many as fit,
// the last row saying how many more there are.
void draw_legend_column(DrawList& l, const Graph& g, const Style& s)
{
    const Widget& w = g.base;
    const int x = graph_plot_left(g) + graph_plot_width(g) + 10;
    const int top = graph_plot_top(g) + 12, bottom = graph_plot_top(g) + graph_plot_height(g) + g.x_label_band;
    constexpr int kPitch = 15;
    const int fit = std::max((bottom - top) / kPitch + 1, 1);
    const int n = int(g.series.size());
    const int shown = n <= fit ? n : fit - 1;
    for (int k = 0; k < shown; ++k) {
        const Series& series = g.series[size_t(k)];
        const int y = top + kPitch * k;
        draw_list_pixel(l, widget_pixel(w, series.color_rgb));
        draw_list_fill(l, x, y - 7, 12, 4);
        draw_text(l, s, s.text_pixel, x + 16, y, fit_text(s.font, legend_text(series), graph_legend_width(g) - 18));
    }
    if (shown < n) {
        const std::string more = std::string("+").append(std::to_string(n - shown)).append(" more");
        draw_text(l, s, s.text_pixel, x + 16, top + kPitch * shown, more);
    }
}

void draw_legend(DrawList& l, const Graph& g, const Style& s)
{
    if (g.legend_width > 0) {
        draw_legend_column(l, g, s);
        return;
    }
    const Widget& w = g.base;
    const int pl = graph_plot_left(g);
    const int pb = graph_plot_top(g) + graph_plot_height(g);
    // Legend rows stop at the plot's bottom edge: rows below it would land on areas no one
    // clears and smear on every tick.
    const int descent = s.font ? s.font->descent : 0;
    for (size_t k = 0; k < g.series.size(); ++k) {
        const Series& series = g.series[k];
        const int yk = w.top + 22 + 16 * int(k);
        if (yk + descent > pb) break;
        draw_list_pixel(l, widget_pixel(w, series.color_rgb));
        draw_list_line_width(l, 2);
        draw_list_line(l, pl + 8, yk - 4, pl + 26, yk - 4);
        draw_list_line_width(l, 1);
        draw_text(l, s, s.text_pixel, pl + 32, yk, legend_text(series));
    }
}

// The dashed cross-hair and the boxed read-out of the values under the pointer.
void draw_hover_readout(DrawList& l, const Graph& g, const Style& s, ValueRange r, double step)
{
    const Widget& w = g.base;
    const int pl = graph_plot_left(g), pt = graph_plot_top(g);
    const int pw = graph_plot_width(g), ph = graph_plot_height(g);
    const int pb = pt + ph;
    if (!graph_hover_in_plot(g)) return;
    const unsigned long axis = widget_pixel(w, g.axis_rgb);
    draw_list_line_style(l, LineOnOffDash);
    draw_list_pixel(l, axis);
    draw_list_line(l, g.hover_x, pt, g.hover_x, pb);
    draw_list_line(l, pl, g.hover_y, pl + pw, g.hover_y);
    draw_list_line_style(l, LineSolid);

    const double pos = std::floor((g.hover_x - pl) / step + g.view_start);
    const long index = std::isfinite(pos) && std::fabs(pos) < 1e15 ? long(pos) : -1;
    const double value = r.hi - double(g.hover_y - w.top - 6) / ph * (r.hi - r.lo);
    // Within the widget whatever the text: cut to its width, then kept between its edges.
    const std::string text = fit_text(s.font, readout_text(g, index, value), w.right - w.left - 16);
    const int tw = text_width(s.font, text);
    // Right of the pointer where it fits, else left of it.
    int bx = g.hover_x + 12;
    if (bx + tw + 8 > w.right - 4) bx = g.hover_x - 12 - tw - 8;
    bx = std::clamp(bx, w.left + 4, std::max(w.right - 4 - tw - 8, w.left + 4));
    draw_list_pixel(l, widget_pixel(w, g.bg_rgb));
    draw_list_fill(l, bx, w.top + 12, tw + 8, 16);
    draw_list_pixel(l, axis);
    draw_list_rectangle(l, bx, w.top + 12, tw + 8, 16);
    draw_text(l, s, s.text_pixel, bx + 4, w.top + 24, text);
}

// What the panel's pixels depend on.
uint64_t panel_key(const Graph& g, const Style& s)
{
    Digest panel;
    digest_widget(panel, g.base, false);
    digest_add(panel, g.bg_rgb);
    for (Rgb c : {s.face_rgb, s.line_rgb}) digest_add(panel, c);
    digest_add(panel, uint64_t(s.has_rgb) | uint64_t(uint32_t(font_height(s.font))) << 1);
    digest_add(panel, uint64_t(s.line_pixel));
    return panel.value;
}

}  // namespace

void graph_record_base(Graph& g, DrawList& l)
{
    draw_list_clear(l);
    Widget& w = g.base;
    if (!w.visible) return;
    const Style s = widget_style(w);

    // The panel; the plain outline drawn on top unless its rasterised border stands.
    const unsigned long bg = widget_pixel(w, g.bg_rgb);
    draw_list_call(l, widget_area(w, true), panel_key(g, s), [&g, s, bg](Drawable d) {
        Widget& w = g.base;
        XSetForeground(w.display, w.gc, bg);
        g.panel_border = fill_panel(w.display, d, w.gc, s, g.bg_rgb, true, 1.0, w.left, w.top, w.right, w.bottom,
                                    true, w.beneath);
    });

    const ValueRange r = graph_y_range(g);
    draw_value_axis(l, g, s, r);
    const double step = graph_x_step(g);
    draw_limits(l, g, s, r);
    // The first series is drawn last, on top of the others.
    for (auto it = g.series.rbegin(); it != g.series.rend(); ++it) draw_series(l, g, *it, r, graph_plot_height(g), step);
    draw_index_axis(l, g, s, step);

    draw_list_pixel(l, widget_pixel(w, g.axis_rgb));
    const int pw = graph_plot_width(g), ph = graph_plot_height(g);
    draw_list_rectangle(l, graph_plot_left(g), graph_plot_top(g), std::max(0, pw), std::max(0, ph));
    draw_legend(l, g, s);
}

void graph_record_top(const Graph& g, DrawList& l)
{
    draw_list_clear(l);
    const Widget& w = g.base;
    if (!w.visible) return;
    const Style s = widget_style(w);
    draw_hover_readout(l, g, s, graph_y_range(g), graph_x_step(g));

    const TileRect edges{w.left - 1, w.top - 1, w.right + 2, w.bottom + 2};
    draw_list_call(l, edges, panel_key(g, s) ^ 0x626f72646572ull, [&g, line = s.line_pixel](Drawable d) {
        const Widget& w = g.base;
        if (g.panel_border) return;
        XSetForeground(w.display, w.gc, line);
        XDrawRectangle(w.display, d, w.gc, w.left, w.top, unsigned(std::max(0, w.right - w.left)),
                       unsigned(std::max(0, w.bottom - w.top)));
    });
    if (w.focused) widget_record_ring(l, w, s, g.focus_rgb);
}

void graph_record(Graph& g, DrawList& l)
{
    static DrawList top;  // reused: no allocation per record (GUI thread only)
    graph_record_base(g, l);
    graph_record_top(g, top);
    draw_list_append(l, top);
    draw_list_clear(top);
}

void graph_draw(Graph& g)
{
    static DrawList list;  // reused: no allocation per draw (GUI thread only)
    graph_record(g, list);
    widget_play(g.base, list);
}

TileRect graph_opaque_bounds(const Graph& g)
{
    const Widget& w = g.base;
    if (!w.visible) return TileRect{};
    if (!rounded_style_active()) return TileRect{w.left, w.top, w.right, w.bottom};
    // The rounded panel's interior away from its corners and border, which every pixel of the
    // rasterised box covers whole (and a plain fallback fills too).
    const int width = w.right - w.left, height = w.bottom - w.top;
    const int radius = std::min(corner_radius(width, height, font_height(widget_style(w).font)),
                                std::min(width, height) / 2);
    const int border = style_metrics().border_width;
    const int edge = std::max(radius, border) + 1;
    const TileRect in{w.left + edge, w.top + border + 1, w.right - edge, w.bottom - border - 1};
    return in.empty() ? TileRect{} : in;
}

bool graph_hover_in_plot(const Graph& g)
{
    const int pl = graph_plot_left(g), pt = graph_plot_top(g);
    const int pb = pt + graph_plot_height(g);
    return g.hover && g.hover_x >= pl && g.hover_x <= pl + graph_plot_width(g) && g.hover_y >= pt &&
           g.hover_y <= pb;
}

uint64_t graph_base_signature(const Graph& g)
{
    Digest d;
    digest_widget(d, g.base);
    digest_add(d, uint64_t(g.series.size()));
    for (const Series& s : g.series) {
        digest_add(d, s.name);
        digest_add(d, s.color_rgb);
        digest_add(d, s.up_rgb);
        digest_add(d, s.down_rgb);
        digest_add(d, uint64_t(uint32_t(s.kind)));
        digest_add(d, uint64_t(s.values.size()));
        for (double v : s.values) digest_add(d, v);
        digest_add(d, s.legend);
        for (double v : {s.limit, s.to_index, s.to_value}) digest_add(d, v);
        digest_add(d, uint64_t(s.candles.size()));
        for (const Candle& c : s.candles)
            for (double v : {c.open, c.high, c.low, c.close}) digest_add(d, v);
    }
    digest_add(d, uint64_t(g.x_labels.size()));
    for (const std::string& label : g.x_labels) digest_add(d, label);
    digest_add(d, g.view_start);
    digest_add(d, g.view_count);
    digest_add(d, g.fixed_min);
    digest_add(d, g.fixed_max);
    digest_add(d, uint64_t(g.auto_range) | uint64_t(uint32_t(g.min_axis_width)) << 1 |
                      uint64_t(uint32_t(g.x_label_band)) << 33);
    digest_add(d, uint64_t(uint32_t(g.legend_width)) | uint64_t(uint32_t(g.ahead)) << 32);
    for (Rgb c : {g.bg_rgb, g.grid_rgb, g.axis_rgb, g.focus_rgb}) digest_add(d, c);
    return d.value;
}

uint64_t graph_top_signature(const Graph& g)
{
    // axis_width is set by the draw from the base's fields, so the plot is the one last drawn.
    const bool readout = graph_hover_in_plot(g);
    return readout ? (uint64_t(uint32_t(g.hover_x)) | uint64_t(uint32_t(g.hover_y)) << 32) ^ 0x5265616444ull : 0;
}

uint64_t graph_signature(const Graph& g)
{
    Digest d;
    digest_add(d, graph_base_signature(g));
    digest_add(d, graph_top_signature(g));
    return d.value;
}
