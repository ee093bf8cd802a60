#include "app/session_metrics.h"

#include <atomic>
#include <cstdlib>

#include "io/metrics_writer.h"

namespace {

// Never destroyed: its thread may still be stuck in a write while the process exits.
std::atomic<MetricsWriter*> g_metrics{nullptr};
// What the last update showed, for the last text of all, formatted on whichever thread ends
// the program.
std::atomic<double> g_last_throttle_c{kDefaultLimitC};
std::atomic<long> g_last_ticks{0};

}  // namespace

void metrics_format_stopped(std::string& out, double throttle_c, long ticks)
{
    out.clear();
    metrics_append_zones(out, nullptr, 0, false);
    metrics_append_gauge(out, "pyrolark_throttle_celsius", "Throttle temperature in degrees Celsius.", throttle_c);
    metrics_append_gauge(out, "pyrolark_tracked_zones", "Number of temperature zones tracked.", 0);
    metrics_append_gauge(out, "pyrolark_tick", "Samples taken since tracking last started.", double(ticks));
    metrics_append_gauge(out, "pyrolark_tracking", "1 while the sensors are sampled, 0 when stopped.", 0);
}

void metrics_format(std::string& out, const MonitorState& s)
{
    // Stopped, or showing the example data: no reading is current, and the mock zone is none
    // of the machine's. The families stay announced, empty.
    if (!s.tracking || !s.live) {
        metrics_format_stopped(out, s.throttle_c, s.live ? s.ticks_taken : 0);
        return;
    }
    out.clear();
    MetricsZone zones[kMaxZones];
    for (int i = 0; i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        const ZoneForecast& f = z.forecast;
        zones[i] = MetricsZone{z.name, z.chip, z.path, z.history.has_reading != 0, z.history.current,
                               zone_fitted(z), f.slope_c_per_s, forecast_warning_seconds(f), zone_limit_c(z),
                               z.limit.source ? z.limit.source : "default", false, 0};
    }
    metrics_append_zones(out, zones, s.zone_count, false);
    metrics_append_gauge(out, "pyrolark_throttle_celsius", "Throttle temperature in degrees Celsius.", s.throttle_c);
    metrics_append_gauge(out, "pyrolark_tracked_zones", "Number of temperature zones tracked.", s.zone_count);
    metrics_append_gauge(out, "pyrolark_tick", "Samples taken since tracking last started.", double(s.ticks_taken));
    metrics_append_gauge(out, "pyrolark_tracking", "1 while the sensors are sampled, 0 when stopped.",
                         s.tracking ? 1 : 0);
}

bool metrics_file_write(MetricsFile& f, const MonitorState& s, FILE* warn_to)
{
    if (f.path.empty()) return false;
    metrics_format(f.text, s);
    return metrics_file_write_text(f, warn_to);
}

void metrics_start()
{
    MetricsWriter* w = new MetricsWriter;
    if (!metrics_writer_start(*w, std::getenv("PYROLARK_METRICS_FILE"))) {
        delete w;
        w = nullptr;
    }
    g_metrics.store(w);  // one that came before stays idle: its thread may hold it
}

bool metrics_flush(double deadline_s)
{
    MetricsWriter* w = g_metrics.load();
    return !w || metrics_writer_idle(*w, deadline_s);
}

void metrics_update(const MonitorState& s)
{
    MetricsWriter* w = g_metrics.load();
    if (!w) return;
    g_last_throttle_c.store(s.throttle_c);
    g_last_ticks.store(s.live ? s.ticks_taken : 0);
    std::string text;
    metrics_format(text, s);
    metrics_writer_offer(*w, std::move(text));
}

bool metrics_stop(double deadline_s)
{
    MetricsWriter* w = g_metrics.load();
    if (!w) return true;
    std::string text;
    metrics_format_stopped(text, g_last_throttle_c.load(), g_last_ticks.load());
    metrics_writer_finish(*w, std::move(text));
    return metrics_writer_wait(*w, deadline_s);
}
