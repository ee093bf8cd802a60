// Shared by the graph targets: random series (NaN, infinities, the largest and smallest doubles,
// candles and lines of different lengths), view fields and input steps, and the checks that
// every step must pass: the view stays finite and inside the data, every tick list is short,
// finite and ascending.
#pragma once
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/widgets/graph.h"

// Picks one of five branches: the table, raw bits, or for the other three a number within 200 of
// zero, so that extremes turn up among ordinary values instead of drowning them.
inline double fuzz_any_double(FuzzedDataProvider& in)
{
    static const double kSpecial[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), DBL_MAX, -DBL_MAX, 1e300, -1e300, DBL_MIN,
        std::numeric_limits<double>::denorm_min(), 0.0, -0.0, 1.0, 1e-9, 1e15, -1e15, 9e18};
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return kSpecial[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpecial) - 1)];
    case 1: {
        double d;
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        // Copying the bytes is the defined way to read an integer's bits as a double, and lets
        // every bit pattern through, NaN payloads and subnormals included.
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: return in.ConsumeFloatingPointInRange(-200.0, 200.0);
    }
}

// The view fields as the owner, zoom, pan and drag leave them: finite.
inline double fuzz_view_value(FuzzedDataProvider& in, int n)
{
    // All branches stay finite, because fuzz_check_view rejects anything else. The last one
    // reaches 5 past the data on both sides: -15 to 15 for n = 10.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return 0;
    case 1: return n;
    case 2: return in.ConsumeBool() ? 1e300 : -1e300;
    case 3: return -1;
    default: return in.ConsumeFloatingPointInRange(-double(n) - 5, double(n) + 5);
    }
}

// The ticks and their labels depend on the range alone, and most steps leave the range as the
// step before left it: a range just checked passes again.
inline void fuzz_check_ticks(double lo, double hi, const char* what)
{
    // The last range is kept as bits, not as doubles: NaN never equals itself, so a NaN range
    // would be checked again each time, while 0.0 and -0.0 compare equal though they are different
    // inputs.
    static uint64_t last_lo = 0, last_hi = 0;
    // Without this flag a first range of 0 to 0 would match the initial zeros and be skipped
    // unchecked.
    static bool checked = false;
    const uint64_t lo_bits = std::bit_cast<uint64_t>(lo), hi_bits = std::bit_cast<uint64_t>(hi);
    if (checked && lo_bits == last_lo && hi_bits == last_hi) return;
    const TickList t = value_ticks(lo, hi);
    FUZZ_CHECK(t.count >= 0 && t.count <= TickList::kMaxTicks, "%s: %d ticks", what, t.count);
    for (int k = 0; k < t.count; ++k) {
        // The comparison is false for a NaN or -Inf upper bound, so such a range passes only if
        // value_ticks gives no ticks for it.
        FUZZ_CHECK(std::isfinite(t.values[k]) && t.values[k] <= hi, "%s: tick %g outside ..%g", what,
                   t.values[k], hi);
        // Equal neighbours fail too, as when a step is too small to change a large value.
        if (k > 0) FUZZ_CHECK(t.values[k] > t.values[k - 1], "%s: ticks not ascending", what);
        FUZZ_CHECK(!format_number(t.values[k]).empty(), "%s: empty tick label", what);
    }
    // Recorded after the checks, so a range is remembered only once its whole list has been gone
    // through.
    checked = true;
    last_lo = lo_bits;
    last_hi = hi_bits;
}

// Takes the y range from the graph and passes it on to the tick check, so a step that changes the
// series' visible part also tests the axis that results from it.
inline void fuzz_check_view(const Graph& g, const char* what)
{
    FUZZ_CHECK(std::isfinite(g.view_start) && std::isfinite(g.view_count), "%s: view %g+%g", what,
               g.view_start, g.view_count);
    FUZZ_CHECK(graph_label_stride(g) >= 1, "%s: label stride below 1", what);
    const ValueRange r = graph_y_range(g);
    fuzz_check_ticks(r.lo, r.hi, what);
}

// Pan and drag keep the first visible index within [0, max(N - visible, 0)].
inline void fuzz_check_clamped(const Graph& g, const char* what)
{
    // For 20 indices with 5 visible the limit is 15. When more is visible than there is data the
    // difference turns negative and the limit becomes 0.
    const double limit = std::max(graph_index_count(g) - graph_visible(g), 0.0);
    FUZZ_CHECK(g.view_start >= 0 && g.view_start <= limit, "%s: view_start %g outside 0..%g", what,
               g.view_start, limit);
}

// What on_view_changed last told.
struct FuzzViewNotice {
    // Both stay 0 until the graph first calls back.
    double start = 0, count = 0;
};

// Series, labels and view fields of a graph made by graph_create: at most `max_len` points per
// series. The view notice, when asked for, goes to `notice`.
inline void fuzz_graph_data(FuzzedDataProvider& in, Graph& g, int max_len, FuzzViewNotice& notice)
{
    // One input in four keeps whatever series graph_create left, and the random ones are added
    // behind them.
    if (in.ConsumeIntegralInRange(0, 3) != 0) graph_clear_series(g);
    const int series = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < series; ++k) {
        Series s;
        s.name = in.ConsumeRandomLengthString(12);
        s.kind = in.ConsumeIntegralInRange(-1, 3);
        // The length counts values and candles together, so the two lists of a series add up to at
        // most max_len, and to fewer when the input runs out.
        const int len = in.ConsumeIntegralInRange(0, max_len);
        for (int i = 0; i < len && in.remaining_bytes() > 0; ++i) {
            if (in.ConsumeBool()) s.values.push_back(fuzz_any_double(in));
            else s.candles.push_back(Candle{fuzz_any_double(in), fuzz_any_double(in), fuzz_any_double(in),
                                            fuzz_any_double(in)});
        }
        g.series.push_back(std::move(s));
    }
    if (in.ConsumeBool()) g.x_labels.clear();
    const int labels = in.ConsumeIntegralInRange(0, 40);
    for (int i = 0; i < labels; ++i) g.x_labels.push_back(in.ConsumeRandomLengthString(8));
    const int n = graph_index_count(g);
    g.view_start = fuzz_view_value(in, n);
    // ConsumeFloatingPointInRange aborts when its minimum is above its maximum, hence the upper
    // bound of at least 5 when n is smaller.
    g.view_count = in.ConsumeBool() ? fuzz_view_value(in, n)
                                    : in.ConsumeFloatingPointInRange(5.0, std::max(5.0, double(n)));
    g.auto_range = in.ConsumeBool();
    g.fixed_min = fuzz_any_double(in);
    g.fixed_max = fuzz_any_double(in);
    g.min_axis_width = in.ConsumeIntegralInRange(0, 400);
    g.x_label_band = in.ConsumeIntegralInRange(0, 200);
    // Half the inputs leave the legend at 0; the others include negative widths and ones wider
    // than a small graph.
    g.legend_width = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(-10, 400);
    g.ahead = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(-5, 200);
    g.base.focused = in.ConsumeBool();
    // The callback holds a reference to the caller's notice, which must live as long as the graph
    // can still call it. Left unset in half the inputs, so the steps also run without a listener.
    if (in.ConsumeBool())
        g.on_view_changed = [&notice](double start, double count) {
            notice.start = start;
            notice.count = count;
        };
    // The fields must already pass before any step, so a later failure can be put down to the step
    // that its message names.
    fuzz_check_view(g, "setup");
}

// One key, press, motion, release, zoom or coordinate query, checked.
inline void fuzz_graph_step(FuzzedDataProvider& in, Graph& g, const FuzzViewNotice& notice)
{
    static const KeySym kKeys[] = {XK_plus, XK_equal, XK_minus, XK_r, XK_R, XK_Home, XK_Left, XK_Right, XK_a};
    // Counted anew in each step, so the function needs nothing from fuzz_graph_data but the graph
    // and its notice.
    const int n = graph_index_count(g);
    // The box comes from the widget's own edges, so callers need not pass the size they created it
    // with.
    const int gx = g.base.left, gw = g.base.right - g.base.left;
    const int gy = g.base.top, gh = g.base.bottom - g.base.top;
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: {
        const KeySym key = kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)];
        if (graph_key(g, key) && (key == XK_Left || key == XK_Right) && g.view_start >= 0 &&
            g.view_start <= std::max(n - graph_visible(g), 0.0))
            fuzz_check_clamped(g, "pan");
        fuzz_check_view(g, "key");
        break;
    }
    case 1: {
        const int button = in.ConsumeIntegralInRange(0, 7);
        graph_press(g, in.ConsumeIntegralInRange(-32768, 32767), in.ConsumeIntegralInRange(-32768, 32767), button);
        fuzz_check_view(g, "press");
        break;
    }
    case 2: {
        // Half the motions use the full signed 16-bit range of X coordinates, the others stay
        // within 10 pixels of the graph, where the edges are.
        const int x = in.ConsumeBool() ? in.ConsumeIntegralInRange(-32768, 32767)
                                       : in.ConsumeIntegralInRange(gx - 10, gx + gw + 10);
        const int y = in.ConsumeIntegralInRange(gy - 10, gy + gh + 10);
        // Saved before the call: only a motion that started during a drag has to leave the start
        // clamped.
        const bool dragging = g.dragging;
        graph_motion(g, x, y);
        if (dragging && graph_x_step(g) > 0) fuzz_check_clamped(g, "drag");
        fuzz_check_view(g, "motion");
        break;
    }
    case 3:
        graph_release(g);
        FUZZ_CHECK(!g.dragging, "still dragging after release");
        break;
    case 4: {
        const double factor = in.ConsumeBool() ? (in.ConsumeBool() ? 0.8 : 1.25)
                                               : in.ConsumeFloatingPointInRange(0.01, 100.0);
        graph_zoom(g, factor, in.ConsumeProbability<double>());
        // With no indices there is no range to hold the view to, so only the general view check
        // applies. With n = 20 and 8 in view the start must lie in 0..12.
        if (n >= 1) {
            FUZZ_CHECK(g.view_count >= 5, "zoom left view_count %g", g.view_count);
            FUZZ_CHECK(g.view_start >= 0 && g.view_start <= std::max(n - g.view_count, 0.0),
                       "zoom left view_start %g for %d indices, %g visible", g.view_start, n, g.view_count);
            // The notice has to be the object given to fuzz_graph_data, since the callback writes
            // there. The count told is at most n, while view_count itself may be 5 over 3 indices.
            if (g.on_view_changed)
                FUZZ_CHECK(notice.start == g.view_start && notice.count <= n, "zoom told %g+%g", notice.start,
                           notice.count);
        }
        fuzz_check_view(g, "zoom");
        break;
    }
    default: {
        // Nothing is asserted about the coordinates: the point is that range and value may be NaN,
        // infinite or reversed and the calls still return.
        const ValueRange r{fuzz_any_double(in), fuzz_any_double(in)};
        (void)graph_y_of(g, fuzz_any_double(in), r);
        (void)graph_x_of(g, fuzz_any_double(in));
        break;
    }
    }
}
