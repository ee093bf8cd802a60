#include "app/zone_view.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

struct ZoneColumn {
    const char* title;
    int width;
};
// The list's columns; the scroll bar takes the room right of the last.
const ZoneColumn kZoneColumns[] = {{"ZONE", 240}, {"CURRENT", 100}, {"SLOPE C/MIN", 130},
                                   {"LIMIT C", 150}, {"MIN TO THROTTLE", 270}};

constexpr int kLegendWidth = 230;

Rgb theme_or(int slot, Rgb fallback) { return theme_color_or(slot, fallback); }

long g_graph_run = -1;
long g_list_run = -1;

}  // namespace

int zone_row_tone(double seconds, double warn_seconds)
{
    if (seconds == 0) return kToneAlarm;
    if (warn_seconds > 0 && seconds <= warn_seconds) return kToneWarning;
    return kToneNone;
}

void zone_styles_add(WindowContext& ctx, const char* font_name)
{
    const Rgb bg = theme_or(kBackground, Rgb{255, 255, 255});
    const Rgb fg = ink_legible_on(theme_or(kForeground, Rgb{20, 20, 20}), bg);
    const Rgb warn = ink_legible_on(theme_or(kYellow, Rgb{150, 100, 0}), bg);
    const Rgb alarm = ink_legible_on(theme_or(kRed, Rgb{200, 30, 30}), bg);
    const Rgb face = theme_or(kSurface, Rgb{225, 225, 225});
    const Rgb pressed = theme_or(kBorder, Rgb{120, 120, 120});
    add_style(ctx, "headline", face, pressed, fg, fg, 6, 1, font_name);
    add_style(ctx, "headline-warn", face, pressed, warn, warn, 6, 1, font_name);
    add_style(ctx, "headline-alarm", face, pressed, alarm, alarm, 6, 1, font_name);
}

void headline_show(Label& l, const Headline& h, double warn_seconds)
{
    if (!h.shown) {
        static const std::string kNone = "no zone heading to its limit";  // made once, not every tick
        l.base.style_name = "headline";
        label_set_text(l, kNone);
        return;
    }
    const int tone = zone_row_tone(h.seconds, warn_seconds);
    l.base.style_name = tone == kToneAlarm ? "headline-alarm" : tone == kToneWarning ? "headline-warn" : "headline";
    label_set_text(l, h.text);
}

Rgb zone_curve_color(int series, Rgb background)
{
    // Sixteen colours each, picked to stay apart in hue and lightness: deep ones for light
    // backgrounds, bright ones for dark backgrounds. Past 16 zones they repeat; the legend names them.
    static constexpr uint32_t kColors[2][16] = {
        {0x1f5fbf, 0xc62828, 0x2e7d32, 0xb35c00, 0x7b3fbf, 0x00796b, 0xad1457, 0x6d6d00, 0x0d3b8c, 0x8c3b3b,
         0x4f8a10, 0x5d4037, 0x4a4ae0, 0x0097a7, 0x37474f, 0xb0008c},
        {0x4e9bff, 0xff6b6b, 0x5fd35f, 0xffb347, 0xc38bff, 0x3fd1d1, 0xff7fd1, 0xe6e64c, 0xa3c9ff, 0xffadad,
         0xb8f28a, 0xd4a373, 0x8c8cff, 0x9ff0e0, 0xc8c8c8, 0xf0a0ff},
    };
    // Made legible once per background: the search for contrast costs a few pow calls, for
    // every curve of every tick.
    struct Palette {
        Rgb background{-1, -1, -1};
        Rgb colors[16];
        bool known[16] = {};
    };
    static Palette palette;
    if (!(palette.background == background)) palette = Palette{background, {}, {}};
    const int index = (series % 16 + 16) % 16;
    if (!palette.known[index]) {
        const int dark = relative_luminance(background) < 0.2 ? 1 : 0;
        palette.colors[index] = ink_legible_on(rgb_from_hex(kColors[dark][index]), background, 3.0);
        palette.known[index] = true;
    }
    return palette.colors[index];
}

void zone_graph_prepare(Graph& g)
{
    graph_clear_series(g);  // the constructor's demonstration series go
    g.view_start = 0;
    g.view_count = 0;
    g.auto_range = false;
    g.fixed_min = 0.0;
    g.fixed_max = 1.0;
    g.legend_width = kLegendWidth;
}

void zone_graph_show(Graph& g, const GraphData& d, long run)
{
    const double old_n = graph_index_count(g);
    const bool zoomed = run == g_graph_run && g.view_count > 0 && g.view_count < old_n;
    const bool at_end = g.view_start + graph_visible(g) >= old_n - 0.5;
    g_graph_run = run;
    g.fixed_min = d.fixed_min;
    g.fixed_max = d.fixed_max;
    g.auto_range = false;
    // As graph_clear_series and graph_add_series would leave them, but each series keeps the
    // storage of its values and texts from the tick before: 64 curves change on every tick.
    g.series.resize(d.curves.size());
    for (size_t k = 0; k < d.curves.size(); ++k) {
        const GraphCurve& c = d.curves[k];
        Series& s = g.series[k];
        Series fresh;
        fresh.name = std::move(s.name);
        fresh.values = std::move(s.values);
        fresh.legend = std::move(s.legend);
        s = std::move(fresh);
        s.name = c.name;
        s.color_rgb = zone_curve_color(c.series, g.bg_rgb);
        s.kind = SeriesKind::Line;
        s.values.reserve(std::max(c.values.size(), size_t(kSeriesShown)));  // grows by one a tick
        s.values = c.values;
        s.legend = c.legend;
        s.limit = c.limit_c;
        if (c.seconds_to_limit > 0 && std::isfinite(c.seconds_to_limit) && !c.values.empty() && d.interval_s > 0) {
            s.to_index = double(c.values.size() - 1) + c.seconds_to_limit / d.interval_s;
            s.to_value = c.limit_c;
        }
    }
    g.x_labels.reserve(d.x_labels.capacity());
    g.x_labels = d.x_labels;
    g.ahead = d.future_slots;
    const double n = graph_index_count(g);
    if (!zoomed) {
        g.view_start = 0;
        g.view_count = 0;
        return;
    }
    // The zoom stays; a view on the newest ticks moves on with them.
    g.view_count = std::min(g.view_count, n);
    if (at_end) g.view_start = n - g.view_count;
    g.view_start = std::clamp(g.view_start, 0.0, std::max(n - g.view_count, 0.0));
}

void zone_list_prepare(ListView& l)
{
    const Rgb surface = l.bg_rgb;
    const Rgb fg = theme_or(kForeground, Rgb{20, 20, 20});
    const Rgb yellow = theme_or(kYellow, Rgb{230, 170, 0});
    const Rgb red = theme_or(kRed, Rgb{220, 40, 40});
    auto tone = [&](Rgb hue) {
        const Rgb fill = fill_marked_on(surface, rgb_mix(surface, hue, 0.3), hue);
        return ListTone{fill, ink_legible_on(fg, fill), hue};
    };
    l.tones = {tone(yellow), tone(red)};
    zone_list_columns(l);
}

void zone_list_columns(ListView& l)
{
    constexpr int kNaturalWidth = 920;
    list_clear_columns(l);
    const long room = l.base.right - l.base.left;
    int before = 0, edge = 0;
    for (const ZoneColumn& c : kZoneColumns) {
        before += c.width;
        const int next = int(room * before / kNaturalWidth);
        list_add_column(l, c.title, next - edge);
        edge = next;
    }
}

void zone_list_show(ListView& l, const std::vector<ZoneRow>& rows, long run, double warn_seconds)
{
    // The selection belongs to a zone, not to a place: rows move as their zones' times change.
    const std::string selected_zone =
        l.selected >= 0 && size_t(l.selected) < l.rows.size() && !l.rows[size_t(l.selected)].empty()
            ? l.rows[size_t(l.selected)][0]
            : std::string();
    // As list_clear_rows and list_add_row would leave them, but the rows keep their cells'
    // storage from the tick before; the tones stay empty while every row has none.
    l.rows.resize(rows.size());
    l.row_tones.assign(rows.size(), kToneNone);
    bool toned = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        const ZoneRow& r = rows[k];
        ListRow& cells = l.rows[k];
        cells.resize(5);
        cells[0] = r.zone;
        cells[1] = r.current;
        cells[2] = r.slope;
        cells[3] = r.limit;
        cells[4] = r.minutes;
        l.row_tones[k] = zone_row_tone(r.seconds, warn_seconds);
        toned = toned || l.row_tones[k] != kToneNone;
    }
    if (!toned) l.row_tones.clear();
    if (run != g_list_run) {
        g_list_run = run;
        l.selected = 0;
        l.first_visible = 0;
        return;
    }
    // The view stays where the user scrolled it, wherever the selected zone went.
    const int n = int(rows.size());
    for (int i = 0; i < n; ++i)
        if (rows[size_t(i)].zone == selected_zone) {
            l.selected = i;
            break;
        }
    l.selected = std::clamp(l.selected, 0, std::max(n - 1, 0));
    l.first_visible = std::clamp(l.first_visible, 0, list_last_first_visible(l));
}
