#include "exporter/exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "monitor/monitor.h"  // fit_slope, kHeatingSlope

namespace {

const char* kName = "pyrolark-exporter";
const char* kVersion = "1.0.0";

// The plateau fit needs this many samples after the last load step; fewer, and the line answers.
constexpr int kPlateauMinSamples = 10;
// Samples of the local slope that finds a load step, and how long the die takes to follow one.
constexpr int kStepSamples = 5;
constexpr double kDieSettleSeconds = 30;
constexpr double kStepRatio = 3;
// The grid of time constants tried, 30 s to about 12 minutes, and the heatsink's typical one.
constexpr double kTauMin = 30;
constexpr double kTauRatio = 1.15;
constexpr int kTauSteps = 24;
constexpr double kTauPrior = 180;
constexpr double kPriorWeight = 10;
// Variance of a reading: whole degrees (1/12) and some 0.3 C of sensor noise.
constexpr double kNoiseVariance = 0.17;

// e^x; a short series for the small steps of a sampling gap over a time constant.
double exp_small(double x)
{
    if (x > 0.1 || x < 0) return std::exp(x);
    return 1 + x * (1 + x * (0.5 + x * (1.0 / 6 + x * (1.0 / 24 + x / 120))));
}

// The slowest tau of the grid: the curve shows no bend the window can see.
bool slowest_tau(double tau) { return tau >= kTauMin * std::pow(kTauRatio, kTauSteps - 1) * 0.999; }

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

void window_init(SampleWindow& w, int readings)
{
    w = SampleWindow{};
    w.per_sample = (readings + kWindowMaxSamples - 1) / kWindowMaxSamples;
    if (w.per_sample < 1) w.per_sample = 1;
    w.max_samples = std::max(2, (readings + w.per_sample - 1) / w.per_sample);
    size_t capacity = size_t(w.max_samples + w.max_samples / 2 + 2);
    w.times.resize(capacity);
    w.temps.resize(capacity);
}

int window_count(const SampleWindow& w) { return w.end - w.begin + (w.pending > 0); }

void window_push(SampleWindow& w, double t, double temp, double span_s)
{
    while (w.begin < w.end && (t - w.times[size_t(w.begin)] > span_s || w.end - w.begin >= w.max_samples)) ++w.begin;
    // Room for the sample being averaged, at `end`.
    if (size_t(w.end) + 1 >= w.times.size()) {
        int n = w.end - w.begin;
        std::memmove(w.times.data(), w.times.data() + w.begin, size_t(n) * sizeof(double));
        std::memmove(w.temps.data(), w.temps.data() + w.begin, size_t(n) * sizeof(double));
        w.begin = 0;
        w.end = n;
    }
    w.sum_t += t;
    w.sum_temp += temp;
    ++w.pending;
    // The partial average counts already, so the newest reading is always in the fit.
    w.times[size_t(w.end)] = w.sum_t / w.pending;
    w.temps[size_t(w.end)] = w.sum_temp / w.pending;
    if (w.pending < w.per_sample) return;
    ++w.end;
    w.pending = 0;
    w.sum_t = w.sum_temp = 0;
}

ZoneForecast forecast_window(const double* times, const double* temps, int n, double current_c, double limit_c)
{
    ZoneForecast f;
    if (n < 2) return f;
    f.fitted = true;
    f.slope_c_per_s = fit_slope(times, temps, n) / 60;
    f.seconds_to_throttle = seconds_to_throttle(current_c, f.slope_c_per_s, limit_c);
    if (n < kPlateauMinSamples || f.seconds_to_throttle == 0) return f;

    // A load step shows as the steepest few samples (a chord is enough to find it); the die
    // settles within half a minute of it, and only what follows is the heatsink's approach.
    int peak = 0;
    double peak_slope = -INFINITY;
    for (int j = 0; j + kStepSamples <= n; ++j) {
        double span = times[j + kStepSamples - 1] - times[j];
        if (!(span > 0)) continue;
        double slope = (temps[j + kStepSamples - 1] - temps[j]) / span;
        if (slope > peak_slope) peak_slope = slope, peak = j;
    }
    // Steeper than the whole window by far: a step, not the start of a smooth approach.
    int first = 0;
    if (peak > 0 && peak_slope > kStepRatio * std::max(f.slope_c_per_s, 0.0)) {
        double step_t = times[peak + kStepSamples / 2];
        first = peak + kStepSamples / 2;
        while (first < n && times[first] - step_t < kDieSettleSeconds) ++first;
    }
    int count = n - first;
    if (count < kPlateauMinSamples) return f;

    // T = Tinf - A exp(-(t - t_now) / tau): for each tau of a log grid a linear fit in
    // x = exp((t_now - t) / tau), scored by its squared error in units of the sensor's noise
    // plus a pull toward a typical heatsink: a short stretch of a slow curve fits many tau
    // almost equally well, and the prior decides between them rather than the noise.
    const double* t = times + first;
    const double* y = temps + first;
    double mean_y = 0;
    for (int i = 0; i < count; ++i) mean_y += y[i];
    mean_y /= count;
    double syy = 0;
    for (int i = 0; i < count; ++i) syy += (y[i] - mean_y) * (y[i] - mean_y);
    double best_score = INFINITY, best_tau = 0, best_plateau = 0, best_gap = 0;
    double tau = kTauMin;
    for (int g = 0; g < kTauSteps; ++g, tau *= kTauRatio) {
        // x from the newest sample back, one factor per gap: the sums in one pass.
        double x = 1, sx = 0, sxx = 0, sxy = 0;
        for (int i = count - 1; i >= 0; --i) {
            if (i < count - 1) x *= exp_small((t[i + 1] - t[i]) / tau);
            sx += x;
            sxx += x * x;
            sxy += x * (y[i] - mean_y);
        }
        double cxx = sxx - sx * sx / count;
        if (!(cxx > 1e-12)) continue;
        double beta = sxy / cxx;
        double sse = syy - beta * sxy;
        double pull = std::log(tau / kTauPrior);
        double score = sse / kNoiseVariance + kPriorWeight * pull * pull;
        if (score < best_score)
            best_score = score, best_tau = tau, best_plateau = mean_y - beta * sx / count, best_gap = -beta;
    }
    // Not flattening (cooling, or no curvature at the slowest tau): the line stands.
    if (!(best_gap > 0) || slowest_tau(best_tau)) return f;
    f.has_plateau = true;
    f.tau_s = best_tau;
    f.plateau_c = best_plateau;
    if (current_c >= limit_c) f.seconds_to_throttle = 0;
    else if (f.plateau_c <= limit_c) f.seconds_to_throttle = INFINITY;
    else f.seconds_to_throttle = std::max(0.0, f.tau_s * std::log(best_gap / (f.plateau_c - limit_c)));
    return f;
}

ZoneLimit zone_limit_choose(const SensorLimit& kernel, const ExporterOptions& o)
{
    if (o.throttle_given) return {o.throttle_c, "option"};
    if (kernel.source) return {double(kernel.millidegrees) / 1000, kernel.source};
    return {o.throttle_c, "default"};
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
        z.limit = zone_limit_choose(read_zone_limit(table[i]), o);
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
