#include "app/session/session.h"

#include <cmath>

namespace {
MonitorState g_state;
}  // namespace

MonitorState& monitor_state() { return g_state; }

void read_settings(const std::string& interval_text, const std::string& throttle_text, MonitorState& s)
{
    s.interval_s = interval_from_text(interval_text);
    s.throttle_c = throttle_from_text(throttle_text);
}

FastestZone find_fastest_zone(const MonitorState& s)
{
    FastestZone f;
    for (int i = 0; i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        if (!zone_fitted(z)) continue;
        f.any_fit = true;
        if (z.slope > f.slope) {  // strictly: a tie keeps the earlier zone
            f.slope = z.slope;
            f.zone = z.name;
            f.heating = z.slope > kHeatingSlope;
            // At or past the throttle it is there now, not minutes ago.
            f.minutes = f.heating ? minutes_to_throttle(z.history.current, z.slope, s.throttle_c) : 0;
        }
    }
    return f;
}

void update_slope_series(MonitorState& s)
{
    s.slope_series.resize(size_t(s.zone_count));
    for (int i = 0; i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        series_append(s.slope_series[size_t(i)], zone_fitted(z) ? z.slope : 0.0);
    }
}

void reset_samples(MonitorState& s)
{
    s.slope_series.clear();
    s.zone_rows.clear();
    s.sample_count = 0;
    s.tick_count = 0;
    ++s.resets;
}

void build_zone_rows(MonitorState& s) { s.zone_rows = zone_rows(s.zones, s.zone_count, s.throttle_c); }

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
        if (series.length == 0) continue;  // no curve, but the series index still advances
        const char* name = int(i) < s.zone_count ? s.zones[i].name : "?";
        d.curves.push_back({name, int(i), series_recent(series)});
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

SessionChange session_view(SessionEvent event, unsigned mask, const MonitorState& s)
{
    SessionChange c;
    c.event = event;
    c.mask = mask;
    c.overview = overview_text(s);
    c.summary = summary_text(s);
    c.graph = graph_data(s);
    c.rows = s.zone_rows;
    c.run = s.resets;
    c.zones = s.zones;
    c.zone_count = s.zone_count;
    return c;
}

SessionChange sample_tick_at(long slot)
{
    MonitorState& s = g_state;
    if (slot > s.tick_count) s.tick_count = slot;
    return sample_tick();
}

SessionChange sample_tick()
{
    MonitorState& s = g_state;
    double t = double(s.tick_count) * s.interval_s;
    for (int i = 0; i < s.zone_count; ++i) {
        std::optional<long> v = sensor_read(s.zones[i].file, s.zones[i].path);
        if (!v) continue;  // no sample this tick; the nominal times keep the fit right
        zone_store_sample(s.zones[i], t, double(*v) / 1000);
    }
    ++s.tick_count;
    ++s.sample_count;
    build_zone_rows(s);
    print_zone_table(s.zone_rows);
    update_slope_series(s);
    return session_view(SessionEvent::Tick, kChangedView | kChangedReadings, s);
}
