#include "app/session_metrics.h"

#include <cstdlib>

namespace {
MetricsFile g_metrics;
}  // namespace

void metrics_format(std::string& out, const MonitorState& s)
{
    out.clear();
    MetricsZone zones[kMaxZones];
    for (int i = 0; i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        const double slope = z.slope / 60;
        zones[i] = MetricsZone{z.name, z.chip, z.path, z.history.has_reading != 0, z.history.current,
                               zone_fitted(z), slope, seconds_to_throttle(z.history.current, slope, s.throttle_c),
                               s.throttle_c, "setting", false, 0};
    }
    metrics_append_zones(out, zones, s.zone_count, false);
    metrics_append_gauge(out, "pyrolark_throttle_celsius", "Throttle temperature in degrees Celsius.", s.throttle_c);
    metrics_append_gauge(out, "pyrolark_tracked_zones", "Number of temperature zones tracked.", s.zone_count);
    metrics_append_gauge(out, "pyrolark_tick", "Samples taken since tracking last started.", double(s.sample_count));
    metrics_append_gauge(out, "pyrolark_tracking", "1 while the sensors are sampled, 0 when stopped.",
                         s.tracking ? 1 : 0);
}

bool metrics_file_write(MetricsFile& f, const MonitorState& s, FILE* warn_to)
{
    if (f.path.empty()) return false;
    metrics_format(f.text, s);
    return metrics_file_write_text(f, warn_to);
}

void metrics_start() { metrics_file_init(g_metrics, std::getenv("PYROLARK_METRICS_FILE")); }

void metrics_update(const MonitorState& s)
{
    if (!g_metrics.path.empty()) metrics_file_write(g_metrics, s);
}
