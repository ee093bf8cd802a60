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

// HSL to RGB, h in degrees, s and l in 0..1.
Rgb hsl(double h, double s, double l)
{
    const double c = (1 - std::fabs(2 * l - 1)) * s;
    const double hp = std::fmod(h, 360.0) / 60;
    const double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) r = c, g = x;
    else if (hp < 2) r = x, g = c;
    else if (hp < 3) g = c, b = x;
    else if (hp < 4) g = x, b = c;
    else if (hp < 5) r = x, b = c;
    else r = c, b = x;
    const double m = l - c / 2;
    auto to8 = [m](double v) { return int32_t(std::lround(std::clamp(v + m, 0.0, 1.0) * 255)); };
    return Rgb{to8(r), to8(g), to8(b)};
}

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
        l.base.style_name = "headline";
        label_set_text(l, "no zone heading to its limit");
        return;
    }
    const int tone = zone_row_tone(h.seconds, warn_seconds);
    l.base.style_name = tone == kToneAlarm ? "headline-alarm" : tone == kToneWarning ? "headline-warn" : "headline";
    label_set_text(l, h.text);
}

Rgb zone_curve_color(int series, Rgb background)
{
    const bool dark = relative_luminance(background) < 0.2;
    // Golden-angle hues, with the lightness stepping through three levels so that neighbours
    // in hue differ in lightness too.
    const double hue = std::fmod(210 + 137.508 * series, 360.0);
    static constexpr double kDarkLightness[] = {0.62, 0.74, 0.52};
    static constexpr double kLightLightness[] = {0.40, 0.30, 0.48};
    const double* levels = dark ? kDarkLightness : kLightLightness;
    const int level = (series / 3 + series) % 3;
    const double l = levels[level];
    return ink_legible_on(hsl(hue, 0.75, l), background, 3.0);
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
    graph_clear_series(g);
    g.fixed_min = d.fixed_min;
    g.fixed_max = d.fixed_max;
    g.auto_range = false;
    for (const GraphCurve& c : d.curves) {
        graph_add_series(g, c.name, zone_curve_color(c.series, g.bg_rgb), c.values);
        Series& s = g.series.back();
        s.legend = c.legend;
        s.limit = c.limit_c;
        if (c.seconds_to_limit > 0 && std::isfinite(c.seconds_to_limit) && !c.values.empty() && d.interval_s > 0) {
            s.to_index = double(c.values.size() - 1) + c.seconds_to_limit / d.interval_s;
            s.to_value = c.limit_c;
        }
    }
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
    list_clear_rows(l);
    for (const ZoneRow& r : rows)
        list_add_row(l, ListRow{r.zone, r.current, r.slope, r.limit, r.minutes},
                     zone_row_tone(r.seconds, warn_seconds));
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
