// What the window shows, as plain data: rows, overview and summary lines, graph curves.
#include "monitor/monitor.h"

const ZoneColumn kZoneColumns[4] = {
    {"ZONE", 240}, {"CURRENT", 140}, {"SLOPE C/MIN", 220}, {"MIN TO THROTTLE", 320}};

const Rgb kCurveColors[8] = {
    {30, 120, 200}, {200, 60, 60}, {40, 160, 80}, {230, 126, 34},
    {120, 80, 180}, {0, 150, 150}, {180, 40, 140}, {90, 90, 90}};

void build_zone_rows(MonitorState& s)
{
    s.zone_rows.clear();
    char current[64], slope_text[64];
    for (int i = 0; i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        if (!zone_fitted(z)) {
            s.zone_rows.push_back({z.name, "n/a", "need 2+ samples", "-"});
            continue;
        }
        std::snprintf(current, sizeof current, "%.1f", z.history.current);
        std::snprintf(slope_text, sizeof slope_text, "%.2f", z.slope);
        s.zone_rows.push_back({z.name, current, slope_text, minutes_text(z.history.current, z.slope, s.throttle_c)});
    }
}

std::string overview_text(const MonitorState& s)
{
    char buf[512];
    if (s.zone_count == 0) return "no temperature sensor found";
    FastestZone f = find_fastest_zone(s);
    // Until some zone has two samples the count shown stays a literal 0.
    if (s.sample_count == 0 || !f.any_fit)
        std::snprintf(buf, sizeof buf, "zones %d | samples 0 | throttle %.1f C", s.zone_count, s.throttle_c);
    else if (f.heating)
        std::snprintf(buf, sizeof buf,
                      "zones %d | samples %ld | throttle %.1f C | fastest %.2f C/min (%s), %.1f min to throttle",
                      s.zone_count, s.sample_count, s.throttle_c, f.slope, f.zone.c_str(), f.minutes);
    else
        std::snprintf(buf, sizeof buf, "zones %d | samples %ld | throttle %.1f C | no zone heating", s.zone_count,
                      s.sample_count, s.throttle_c);
    return buf;
}

std::string summary_text(const MonitorState& s)
{
    if (s.sample_count <= 0 && s.zone_rows.empty()) return "(no samples yet)";
    char buf[1024];
    FastestZone f = find_fastest_zone(s);
    const char* source = s.live ? "live" : "mock";
    if (f.heating)
        std::snprintf(buf, sizeof buf, "%s: %ld samples; fastest %.2f C/min (%s), %.1f min to %.1f C", source,
                      s.sample_count, f.slope, f.zone.c_str(), f.minutes, s.throttle_c);
    else
        std::snprintf(buf, sizeof buf, "%s: %ld samples; no zone heating", source, s.sample_count);
    return buf;
}

GraphData graph_data(const MonitorState& s)
{
    GraphData d;
    bool any = false;
    double mn = 0, mx = 0;
    long longest = 0;
    for (const SlopeSeries& series : s.slope_series) {
        if (series.length > longest) longest = series.length;
        if (series.length == 0) continue;
        if (!any || series.min_value < mn) mn = series.min_value;
        if (!any || series.max_value > mx) mx = series.max_value;
        any = true;
    }
    if (any) {
        d.fixed_min = mn < 0 ? mn : 0;
        d.fixed_max = mx > 0 ? mx * 1.15 : 1;
        if (d.fixed_min >= d.fixed_max) d.fixed_max = d.fixed_min + 1;
    }

    for (size_t i = 0; i < s.slope_series.size(); ++i) {
        const SlopeSeries& series = s.slope_series[i];
        if (series.length == 0) continue;  // no curve, but the colour index still advances
        const char* name = int(i) < s.zone_count ? s.zones[i].name : "?";
        d.curves.push_back({name, kCurveColors[i % 8], series_recent(series)});
    }

    long n = longest < kSeriesShown ? longest : kSeriesShown;
    d.x_labels.resize(size_t(n));
    char label[32];
    for (long j = 0; j < n; ++j) {
        long k = s.sample_count + j - n;  // tick index of the j-th shown value
        if (n <= 12 || k % 10 == 9) {
            std::snprintf(label, sizeof label, "%.0fs", double(k) * s.interval_s);
            d.x_labels[size_t(j)] = label;
        }
    }
    return d;
}

void update_overview_line()
{
    MonitorUi& ui = monitor_ui();
    if (ui.set_overview) ui.set_overview(overview_text(monitor_state()));
}

void refresh_graph_and_table()
{
    MonitorUi& ui = monitor_ui();
    const MonitorState& s = monitor_state();
    if (ui.show_graph) ui.show_graph(graph_data(s));
    if (ui.show_rows) ui.show_rows(s.zone_rows);
    if (ui.set_summary) ui.set_summary(summary_text(s));
}
