// Graph input and value-axis arithmetic without a display: random series, view fields, keys,
// presses, drags, zooms and coordinate queries. Every step must end and keep the view inside
// the data; every tick list must be short, finite and ascending. After the steps, the graph's
// signature must change with any one field the draw reads, and stay with what it does not
// (drag state, a pointer outside the plot).
#include <bit>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_graph_input.h"
#include "toolkit/render/style.h"
#include "toolkit/render/theme.h"

namespace {

void flip(double& v) { v = std::bit_cast<double>(std::bit_cast<uint64_t>(v) ^ 1u); }
void flip(Rgb& c) { c.g ^= 1; }

// One field that graph_draw reads, changed: which one and where from `pick`. False when the
// graph has no such field (no series, no points).
bool change_drawn(Graph& g, uint32_t pick)
{
    const uint32_t at = pick >> 5;
    Series* s = g.series.empty() ? nullptr : &g.series[at % g.series.size()];
    switch (pick % 26) {
    case 0: g.base.left += 1; return true;
    case 1: g.base.bottom += 1; return true;
    case 2: g.base.visible = !g.base.visible; return true;
    case 3: g.base.focused = !g.base.focused; return true;
    case 4: g.base.style_name += 'x'; return true;
    case 5: flip(g.view_start); return true;
    case 6: flip(g.view_count); return true;
    case 7: g.auto_range = !g.auto_range; return true;
    case 8: flip(at % 2 ? g.fixed_min : g.fixed_max); return true;
    case 9: g.min_axis_width += 1; return true;
    case 10: g.x_label_band += 1; return true;
    case 11: g.legend_width += 1; return true;
    case 12: g.ahead += 1; return true;
    case 13: flip(at % 4 == 0 ? g.bg_rgb : at % 4 == 1 ? g.grid_rgb : at % 4 == 2 ? g.axis_rgb : g.focus_rgb); return true;
    case 14:
        if (g.x_labels.empty()) g.x_labels.emplace_back();
        g.x_labels[at % g.x_labels.size()] += 'x';
        return true;
    case 15: g.x_labels.emplace_back(); return true;
    case 16: g.series.emplace_back(); return true;
    }
    if (!s) return false;
    switch (pick % 26) {
    case 17: s->name += 'x'; return true;
    case 18: s->legend += 'x'; return true;
    case 19: flip(at % 3 == 0 ? s->color_rgb : at % 3 == 1 ? s->up_rgb : s->down_rgb); return true;
    case 20: s->kind += 1; return true;
    case 21: flip(at % 3 == 0 ? s->limit : at % 3 == 1 ? s->to_index : s->to_value); return true;
    case 22:
        if (s->values.empty()) return false;
        flip(s->values[at % s->values.size()]);
        return true;
    case 23: {
        if (s->candles.empty()) return false;
        Candle& c = s->candles[at % s->candles.size()];
        flip(at % 4 == 0 ? c.open : at % 4 == 1 ? c.high : at % 4 == 2 ? c.low : c.close);
        return true;
    }
    case 24: s->values.push_back(0); return true;
    default: s->candles.emplace_back(); return true;
    }
}

void check_signature(const Graph& g, uint32_t pick, int px, int py)
{
    const uint64_t sig = graph_signature(g);
    Graph h = g;
    auto hover_as_before = [&] {
        h.hover = g.hover;
        h.hover_x = g.hover_x;
        h.hover_y = g.hover_y;
    };

    // What the draw does not show: the drag state, and a pointer outside the plot.
    h.dragging = !h.dragging;
    h.drag_x += 7;
    flip(h.drag_view_start);
    h.on_view_changed = nullptr;
    h.hover = true;
    h.hover_x = px;
    h.hover_y = py;
    const bool outside = !graph_hover_in_plot(g) && !graph_hover_in_plot(h);
    if (!outside) hover_as_before();
    FUZZ_CHECK(graph_signature(h) == sig, "the drag state%s changed the signature",
               outside ? " or a pointer outside the plot" : "");
    const int pl = graph_plot_left(g), pt = graph_plot_top(g);
    const int pw = graph_plot_width(g), ph = graph_plot_height(g);

    // A read-out in another place, or where there was none.
    if (pw >= 0 && ph >= 0) {
        h.hover = true;
        h.hover_x = pl + int(uint32_t(px) % uint32_t(pw + 1));
        h.hover_y = pt + int(uint32_t(py) % uint32_t(ph + 1));
        if (graph_hover_in_plot(h) && (!graph_hover_in_plot(g) || h.hover_x != g.hover_x || h.hover_y != g.hover_y))
            FUZZ_CHECK(graph_signature(h) != sig, "a read-out at (%d, %d) kept the signature", h.hover_x, h.hover_y);
    }

    hover_as_before();
    if (change_drawn(h, pick))
        FUZZ_CHECK(graph_signature(h) != sig, "change %u kept the signature", pick % 26);
}

}  // namespace

// Past 512 bytes an input is only more steps of the kinds a shorter one has, each one checked
// over every visible point.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_default_flags(argc, argv, {"-max_len=512"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    style_metrics_reset();
    set_current_theme(nullptr);
    if (in.ConsumeBool()) apply_rounded_preset(&kThemes[in.ConsumeIntegralInRange(0, kThemeCount - 1)]);

    Graph g;
    const int gx = in.ConsumeIntegralInRange(0, 300), gy = in.ConsumeIntegralInRange(0, 300);
    const int gw = in.ConsumeIntegralInRange(0, 1000), gh = in.ConsumeIntegralInRange(0, 400);
    graph_create(g, nullptr, 0, 0, nullptr, nullptr, gx, gy, gw, gh);
    FuzzViewNotice notice;
    fuzz_graph_data(in, g, 300, notice);
    fuzz_check_ticks(fuzz_any_double(in), fuzz_any_double(in), "random range");
    (void)nice_step(fuzz_any_double(in), fuzz_any_double(in));
    (void)format_number(fuzz_any_double(in));
    const uint32_t pick = in.ConsumeIntegral<uint32_t>();
    const int px = in.ConsumeIntegralInRange(-32768, 32767), py = in.ConsumeIntegralInRange(-32768, 32767);
    while (in.remaining_bytes() > 0) fuzz_graph_step(in, g, notice);
    check_signature(g, pick, px, py);
    style_metrics_reset();
    set_current_theme(nullptr);
    return 0;
}
