#include "exporter/exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>


namespace {

const char* kName = "pyrolark-exporter";
const char* kVersion = "1.0.0";

// "--name=value" or "--name value"; nullptr when argv[i] is not the option.
const char* option_value(int argc, char** argv, int& i, const char* name, bool& missing)
{
    size_t n = std::strlen(name);
    const char* arg = argv[i];
    if (std::strncmp(arg, name, n) != 0) return nullptr;
    if (arg[n] == '=') return arg + n + 1;
    if (arg[n] != '\0') return nullptr;
    if (i + 1 >= argc) {
        missing = true;
        return nullptr;
    }
    return argv[++i];
}

// The whole text as a finite number.
bool parse_number(const char* text, double& out)
{
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

ExporterParse usage_error(FILE* err, const std::string& message)
{
    std::fprintf(err, "error: %s\n%s", message.c_str(), exporter_usage_text().c_str());
    std::fflush(err);
    return ExporterParse::ExitUsage;
}

}  // namespace

std::string exporter_usage_text()
{
    return std::string("usage: ") + kName +
           " --metrics-file PATH [options]\n"
           "Samples the temperature zones under /sys and writes them for node exporter's textfile collector.\n"
           "options:\n"
           "  --metrics-file PATH    the textfile, replaced after every tick (its directory must exist)\n"
           "  --interval SECONDS     sampling interval, 0.1..60 (default 2)\n"
           "  --window SECONDS       fit over the samples of the last SECONDS, 10..3600 (default 300)\n"
           "  --throttle CELSIUS     throttle temperature of every zone, 1..500; without it the kernel's\n"
           "                         trip point or limit of each zone, else 95\n"
           "  --help                 show this help and exit 0\n"
           "  --version              print name + version and exit 0\n";
}

ExporterParse exporter_parse(ExporterOptions& o, int argc, char** argv, FILE* out, FILE* err)
{
    o = ExporterOptions{};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(exporter_usage_text().c_str(), out);
            std::fflush(out);
            return ExporterParse::ExitSuccess;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "%s %s\n", kName, kVersion);
            std::fflush(out);
            return ExporterParse::ExitSuccess;
        }
        struct Range {
            const char* name;
            double lo, hi;
            double* into;
            const char* what;
        };
        const Range ranges[] = {{"--interval", 0.1, 60, &o.interval_s, "seconds"},
                                {"--window", 10, 3600, &o.window_s, "seconds"},
                                {"--throttle", 1, 500, &o.throttle_c, "degrees Celsius"}};
        bool missing = false;
        bool matched = false;
        for (const Range& r : ranges) {
            const char* v = option_value(argc, argv, i, r.name, missing);
            if (missing) return usage_error(err, std::string(r.name) + " needs " + r.what);
            if (!v) continue;
            double x;
            if (!parse_number(v, x) || x < r.lo || x > r.hi) {
                char range[64];
                std::snprintf(range, sizeof range, "%g..%g", r.lo, r.hi);
                return usage_error(err, std::string(r.name) + " must be " + r.what + " in " + range + ", got '" +
                                            v + "'");
            }
            *r.into = x;
            if (r.into == &o.throttle_c) o.throttle_given = true;
            matched = true;
            break;
        }
        if (matched) continue;
        if (const char* v = option_value(argc, argv, i, "--metrics-file", missing)) {
            if (!*v) return usage_error(err, "--metrics-file needs a path");
            o.metrics_file = v;
            continue;
        }
        if (missing) return usage_error(err, "--metrics-file needs a path");
        return usage_error(err, std::string("unknown option ") + arg);
    }
    if (o.metrics_file.empty()) return usage_error(err, "--metrics-file PATH is required");
    return ExporterParse::Run;
}

std::optional<ZoneLimit> exporter_given_limit(const ExporterOptions& o)
{
    if (!o.throttle_given) return std::nullopt;
    return ZoneLimit{o.throttle_c, "option"};
}

void exporter_init(ExporterState& s, const ExporterOptions& o, const char* sysfs_root)
{
    s.options = o;
    s.zones.clear();
    s.ticks = 0;
    // Discovery fills whole ThermalZone records, histories and all, which the exporter never
    // uses: a table of its own for the moment, handed back to the system afterwards.
    std::unique_ptr<ThermalZone[]> table(new ThermalZone[kMaxZones]);
    int n = discover_zones(table.get(), sysfs_root);
    int readings = int(std::ceil(o.window_s / o.interval_s)) + 1;
    s.zones.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        ExporterZone& z = s.zones[size_t(i)];
        z.name = table[i].name;
        z.chip = table[i].chip;
        z.path = table[i].path;
        z.limit = zone_limit_choose(read_zone_limit(table[i]), exporter_given_limit(o));
        window_init(z.window, readings);
    }
    metrics_file_init(s.file, o.metrics_file.c_str());
}

void exporter_sample(ExporterState& s, double t)
{
    for (ExporterZone& z : s.zones) {
        if (std::optional<long> v = read_millidegrees(z.path.c_str())) {
            z.current = double(*v) / 1000;
            z.has_reading = true;
            window_push(z.window, t, z.current, s.options.window_s);
        }
        const SampleWindow& w = z.window;
        z.forecast = forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, window_count(w), z.current,
                                     z.limit.celsius);
    }
    ++s.ticks;
}

void exporter_format(std::string& out, const ExporterState& s, bool running)
{
    out.clear();
    std::vector<MetricsZone> zones;
    // A stopped exporter predicts nothing: no zone series, so no rule keeps seeing the last ones.
    if (running) {
        zones.reserve(s.zones.size());
        for (const ExporterZone& z : s.zones) {
            const ZoneForecast& f = z.forecast;
            zones.push_back(MetricsZone{z.name.c_str(), z.chip.c_str(), z.path.c_str(), z.has_reading, z.current,
                                        f.fitted, f.slope_c_per_s, f.seconds_to_throttle, z.limit.celsius,
                                        z.limit.source, f.has_plateau, f.plateau_c});
        }
    }
    metrics_append_zones(out, zones.data(), int(zones.size()), true);
    metrics_append_gauge(out, "pyrolark_exporter_running", "1 while the exporter samples, 0 in its last write.",
                         running ? 1 : 0);
    metrics_append_gauge(out, "pyrolark_tracked_zones", "Number of temperature zones tracked.",
                         running ? double(s.zones.size()) : 0);
    metrics_append_gauge(out, "pyrolark_tick", "Samples taken since the exporter started.", double(s.ticks));
    metrics_append_gauge(out, "pyrolark_interval_seconds", "Sampling interval in seconds.", s.options.interval_s);
    metrics_append_gauge(out, "pyrolark_window_seconds", "Span of the samples each fit uses, in seconds.",
                         s.options.window_s);
}

bool exporter_write(ExporterState& s, bool running, FILE* warn_to)
{
    exporter_format(s.file.text, s, running);
    return metrics_file_write_text(s.file, warn_to);
}
