#include "toolkit/widgets/graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "toolkit/render/draw.h"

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
    std::string s(buf, end);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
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

void set_line_width(Display* dpy, GC gc, int width)
{
    XGCValues v;
    v.line_width = width;
    XChangeGC(dpy, gc, GCLineWidth, &v);
}

void set_line_style(Display* dpy, GC gc, int style)
{
    XGCValues v;
    v.line_style = style;
    XChangeGC(dpy, gc, GCLineStyle, &v);
}

// Reused by every draw: series points without an allocation per redraw (GUI thread only).
std::vector<XPoint>& point_buffer()
{
    static std::vector<XPoint> points;
    return points;
}

void draw_series(Graph& g, const Series& s, ValueRange r, int plot_height, double step)
{
    Widget& w = g.base;
    if (s.kind == SeriesKind::Line) {
        const IndexSpan span = visible_span(g, s.values.size());
        std::vector<XPoint>& points = point_buffer();
        points.clear();
        for (size_t i = span.from; i < span.to; ++i)
            points.push_back(XPoint{to_short(graph_x_of_step(g, step, double(i))),
                                    to_short(graph_y_of(g, s.values[i], r))});
        if (points.size() < 2) return;
        XSetForeground(w.display, w.gc, widget_pixel(w, s.color_rgb));
        set_line_width(w.display, w.gc, 2);
        XDrawLines(w.display, w.window, w.gc, points.data(), int(points.size()), CoordModeOrigin);
        set_line_width(w.display, w.gc, 1);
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
        XSetForeground(w.display, w.gc, c.close >= c.open ? up : down);
        const int px = graph_x_of_step(g, step, double(i));
        XDrawLine(w.display, w.window, w.gc, px, graph_y_of(g, c.high, r), px,
                  graph_y_of(g, c.low, r));
        if (bars) {
            const int yo = graph_y_of(g, c.open, r), yc = graph_y_of(g, c.close, r);
            XDrawLine(w.display, w.window, w.gc, px - tick_w, yo, px, yo);
            XDrawLine(w.display, w.window, w.gc, px, yc, px + tick_w, yc);
        } else {
            const double span_v = r.hi - r.lo;
            // A NaN price or range passes std::clamp unchanged: plot_coord also maps NaN.
            const int a = plot_coord((r.hi - std::max(c.open, c.close)) / span_v * plot_height);
            const int b = plot_coord((r.hi - std::min(c.open, c.close)) / span_v * plot_height);
            XFillRectangle(w.display, w.window, w.gc, px - body_w / 2, w.top + a + 6,
                           unsigned(body_w), unsigned(std::max(b - a, 1)));
        }
    }
}

// The legend's text for one series: its name and latest value.
std::string legend_text(const Series& s)
{
    std::string text = s.name;
    if (s.kind == SeriesKind::Line) {
        if (!s.values.empty()) text += " " + format_number(s.values.back());
    } else if (!s.candles.empty()) {
        text += " " + format_number(s.candles.back().close);
    }
    return text;
}

std::string readout_text(const Graph& g, long index, double value)
{
    std::string text;
    if (index >= 0 && size_t(index) < g.x_labels.size()) text = g.x_labels[size_t(index)];
    text += "  v=" + format_number(value);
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
void draw_value_axis(Graph& g, const Style& s, ValueRange r)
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
        XSetForeground(w.display, w.gc, grid);
        XDrawLine(w.display, w.window, w.gc, pl, y, pl + pw, y);
        widget_draw_text(w, s, s.text_pixel, pl - 6 - text_width(s.font, tick_text[k]), y + 4,
                         tick_text[k]);
    }
}

// The baseline, the index ticks every `graph_label_stride` steps and their labels.
void draw_index_axis(const Graph& g, const Style& s, double step)
{
    const Widget& w = g.base;
    Display* dpy = w.display;
    const unsigned long axis = widget_pixel(w, g.axis_rgb);
    const int pl = graph_plot_left(g), pw = graph_plot_width(g);
    const int pb = graph_plot_top(g) + graph_plot_height(g);
    XSetForeground(dpy, w.gc, axis);
    XDrawLine(dpy, w.window, w.gc, pl, pb, pl + pw, pb);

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
        XSetForeground(dpy, w.gc, axis);
        XDrawLine(dpy, w.window, w.gc, px, pb, px, pb + 4);
        const std::string& label = g.x_labels[size_t(i)];
        if (!label.empty())
            widget_draw_text(w, s, s.text_pixel, px - text_width(s.font, label) / 2, pb + 16,
                             label);
    }
}

void draw_legend(const Graph& g, const Style& s)
{
    const Widget& w = g.base;
    Display* dpy = w.display;
    const int pl = graph_plot_left(g);
    const int pb = graph_plot_top(g) + graph_plot_height(g);
    // Legend rows stop at the plot's bottom edge: rows below it would land on areas no one
    // clears and smear on every tick.
    const int descent = s.font ? s.font->descent : 0;
    for (size_t k = 0; k < g.series.size(); ++k) {
        const Series& series = g.series[k];
        const int yk = w.top + 22 + 16 * int(k);
        if (yk + descent > pb) break;
        XSetForeground(dpy, w.gc, widget_pixel(w, series.color_rgb));
        set_line_width(dpy, w.gc, 2);
        XDrawLine(dpy, w.window, w.gc, pl + 8, yk - 4, pl + 26, yk - 4);
        set_line_width(dpy, w.gc, 1);
        widget_draw_text(w, s, s.text_pixel, pl + 32, yk, legend_text(series));
    }
}

// The dashed cross-hair and the boxed read-out of the values under the pointer.
void draw_hover_readout(const Graph& g, const Style& s, ValueRange r, double step)
{
    const Widget& w = g.base;
    Display* dpy = w.display;
    const int pl = graph_plot_left(g), pt = graph_plot_top(g);
    const int pw = graph_plot_width(g), ph = graph_plot_height(g);
    const int pb = pt + ph;
    if (!graph_hover_in_plot(g)) return;
    const unsigned long axis = widget_pixel(w, g.axis_rgb);
    set_line_style(dpy, w.gc, LineOnOffDash);
    XSetForeground(dpy, w.gc, axis);
    XDrawLine(dpy, w.window, w.gc, g.hover_x, pt, g.hover_x, pb);
    XDrawLine(dpy, w.window, w.gc, pl, g.hover_y, pl + pw, g.hover_y);
    set_line_style(dpy, w.gc, LineSolid);

    const double pos = std::floor((g.hover_x - pl) / step + g.view_start);
    const long index = std::isfinite(pos) && std::fabs(pos) < 1e15 ? long(pos) : -1;
    const double value = r.hi - double(g.hover_y - w.top - 6) / ph * (r.hi - r.lo);
    const std::string text = readout_text(g, index, value);
    const int tw = text_width(s.font, text);
    // Left of the pointer near the plot's right end, and never left of the plot.
    const int bx = std::max(std::min(g.hover_x + 12, pl + pw - tw - 10), pl);
    XSetForeground(dpy, w.gc, widget_pixel(w, g.bg_rgb));
    XFillRectangle(dpy, w.window, w.gc, bx, w.top + 12, unsigned(tw + 8), 16);
    XSetForeground(dpy, w.gc, axis);
    XDrawRectangle(dpy, w.window, w.gc, bx, w.top + 12, unsigned(tw + 8), 16);
    widget_draw_text(w, s, s.text_pixel, bx + 4, w.top + 24, text);
}

}  // namespace

void graph_draw(Graph& g)
{
    Widget& w = g.base;
    if (!w.visible) return;
    const Style s = widget_style(w);
    Display* dpy = w.display;

    XSetForeground(dpy, w.gc, widget_pixel(w, g.bg_rgb));
    const bool border = fill_panel(dpy, w.window, w.gc, s, g.bg_rgb, true, 1.0, w.left, w.top,
                                   w.right, w.bottom, true, w.beneath);

    const ValueRange r = graph_y_range(g);
    draw_value_axis(g, s, r);
    const double step = graph_x_step(g);
    for (const Series& series : g.series) draw_series(g, series, r, graph_plot_height(g), step);
    draw_index_axis(g, s, step);

    XSetForeground(dpy, w.gc, widget_pixel(w, g.axis_rgb));
    const int pw = graph_plot_width(g), ph = graph_plot_height(g);
    XDrawRectangle(dpy, w.window, w.gc, graph_plot_left(g), graph_plot_top(g),
                   unsigned(std::max(0, pw)), unsigned(std::max(0, ph)));
    draw_legend(g, s);
    draw_hover_readout(g, s, r, step);

    if (!border) {
        XSetForeground(dpy, w.gc, s.line_pixel);
        XDrawRectangle(dpy, w.window, w.gc, w.left, w.top, unsigned(std::max(0, w.right - w.left)),
                       unsigned(std::max(0, w.bottom - w.top)));
    }
    if (w.focused) widget_draw_ring(w, s, g.focus_rgb);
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

uint64_t graph_signature(const Graph& g)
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
    for (Rgb c : {g.bg_rgb, g.grid_rgb, g.axis_rgb, g.focus_rgb}) digest_add(d, c);
    // axis_width is set by the draw from the fields above, so the plot is the one last drawn.
    const bool readout = graph_hover_in_plot(g);
    digest_add(d, uint64_t(readout));
    if (readout) digest_add(d, uint64_t(uint32_t(g.hover_x)) | uint64_t(uint32_t(g.hover_y)) << 32);
    return d.value;
}
