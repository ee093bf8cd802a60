// Every metrics writer on random zones: names, chips, paths and sensors of any bytes, values of
// any double. metrics_append_zones with its gauges and counters, the window's metrics_format and
// the exporter's exporter_format must each give a file the strict reader of the text format
// accepts, with exactly the families and series the writer promises, every label reading back
// as written (bytes that are not UTF-8 as U+FFFD, one per byte) and every value exactly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/session_metrics.h"
#include "exporter/exporter.h"
#include "io/metrics.h"
#include "monitor/monitor.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/prom_text.h"

namespace {

double any_double(FuzzedDataProvider& in)
{
    static const double kSpecial[] = {NAN, INFINITY, -INFINITY, 0.0, -0.0, 5e-324, 2.2250738585072014e-308,
                                          1.7976931348623157e308, -1.7976931348623157e308, 0.1, 1e21, 1e-7};
    return fuzz_double(in, kSpecial);
}

// Sensor names as drivers write them and as they go wrong.
std::string any_text(FuzzedDataProvider& in)
{
    static const char* const kTexts[] = {"Package id 0", "cpu \"pkg\" \\ 0", "line\nfeed", "\xc3\xa9t\xc3\xa9",
                                         "\xff\xfe", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", ""};
    if (in.ConsumeIntegralInRange(0, 3) == 0) return kTexts[in.ConsumeIntegralInRange<size_t>(0, std::size(kTexts) - 1)];
    return in.ConsumeRandomLengthString(40).c_str();
}

// The label value a reader gets back for `text`: UTF-8 as it is, U+FFFD for each byte that
// starts no well-formed sequence (no overlong form, no surrogate, nothing past U+10FFFF).
std::string read_back(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xc0 ? 0 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf8 ? 4 : 0;
        unsigned long cp = n == 2 ? c & 0x1fu : n == 3 ? c & 0x0fu : c & 0x07u;
        bool ok = n == 1 || (n > 1 && i + n <= text.size());
        for (size_t k = 1; ok && k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            ok = (d >> 6) == 2;
            cp = cp << 6 | (d & 0x3fu);
        }
        if (ok && n > 1)
            ok = cp >= (n == 2 ? 0x80ul : n == 3 ? 0x800ul : 0x10000ul) && cp <= 0x10fffful &&
                 !(cp >= 0xd800 && cp <= 0xdfff);
        if (!ok) {
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

bool same_value(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Gauge {
    const char* name;
    const char* type;
    double value;
};

// What the file must hold: the zone families of metrics_append_zones for `zones`, then the
// unlabelled gauges and counters, and nothing else.
void check_file(const std::string& text, const std::vector<MetricsZone>& zones, bool with_plateau,
                bool with_read_errors, const std::vector<Gauge>& gauges)
{
    const PromText t = prom_parse(text);
    FUZZ_CHECK(t.ok, "refused: %s\n%s", t.error.c_str(), text.c_str());

    struct Family {
        const char* name;
        const char* type;
        bool (*has)(const MetricsZone&);
        double (*value)(const MetricsZone&);
    };
    std::vector<Family> want{
        {"pyrolark_zone_temperature_celsius", "gauge", [](const MetricsZone& z) { return z.has_reading; },
         [](const MetricsZone& z) { return z.temperature_c; }},
        {"pyrolark_zone_slope_celsius_per_second", "gauge", [](const MetricsZone& z) { return z.fitted; },
         [](const MetricsZone& z) { return z.slope_c_per_s; }},
        {"pyrolark_zone_seconds_to_throttle", "gauge", [](const MetricsZone& z) { return z.fitted; },
         [](const MetricsZone& z) { return z.seconds_to_throttle; }},
        {"pyrolark_zone_throttle_celsius", "gauge", [](const MetricsZone&) { return true; },
         [](const MetricsZone& z) { return z.throttle_c; }},
    };
    if (with_plateau)
        want.push_back({"pyrolark_zone_plateau_celsius", "gauge", [](const MetricsZone& z) { return z.has_plateau; },
                        [](const MetricsZone& z) { return z.plateau_c; }});
    if (with_read_errors)
        want.push_back({"pyrolark_zone_read_errors_total", "counter", [](const MetricsZone&) { return true; },
                        [](const MetricsZone& z) { return z.read_errors; }});
    FUZZ_CHECK(t.families.size() == want.size() + gauges.size(), "%zu families, expected %zu", t.families.size(),
               want.size() + gauges.size());

    // The labels each zone's samples must carry, read back once per zone.
    std::vector<std::vector<std::pair<std::string, std::string>>> labels;
    labels.reserve(zones.size());
    for (const MetricsZone& z : zones)
        labels.push_back({{"zone", read_back(z.name)},
                          {"chip", read_back(z.chip)},
                          {z.sensor ? "sensor" : "path", read_back(z.sensor ? z.sensor : z.path)},
                          {"source", read_back(z.throttle_source)}});

    for (size_t f = 0; f < want.size(); ++f) {
        const PromFamily& got = t.families[f];
        FUZZ_CHECK(got.name == want[f].name && got.type == want[f].type && !got.help.empty(),
                   "family %zu is %s (%s), expected %s", f, got.name.c_str(), got.type.c_str(), want[f].name);
        // Only the throttle family has the source label.
        const size_t label_count = std::strcmp(want[f].name, "pyrolark_zone_throttle_celsius") == 0 ? 4 : 3;
        size_t k = 0;
        for (size_t i = 0; i < zones.size(); ++i) {
            const MetricsZone& z = zones[i];
            if (!want[f].has(z)) continue;
            FUZZ_CHECK(k < got.samples.size(), "%s: too few samples", want[f].name);
            const PromSample& s = got.samples[k++];
            FUZZ_CHECK(s.labels.size() == label_count &&
                           std::equal(s.labels.begin(), s.labels.end(), labels[i].begin()),
                       "%s sample %zu: labels differ from the zone's", want[f].name, k - 1);
            FUZZ_CHECK(same_value(s.value, want[f].value(z)), "%s sample %zu: %s for %.17g", want[f].name, k - 1,
                       s.value_text.c_str(), want[f].value(z));
        }
        FUZZ_CHECK(k == got.samples.size(), "%s: %zu samples, expected %zu", want[f].name, got.samples.size(), k);
    }
    for (size_t g = 0; g < gauges.size(); ++g) {
        const PromFamily& got = t.families[want.size() + g];
        FUZZ_CHECK(got.name == gauges[g].name && got.type == gauges[g].type && !got.help.empty() &&
                       got.samples.size() == 1 && got.samples[0].labels.empty(),
                   "family %s (%s), expected %s", got.name.c_str(), got.type.c_str(), gauges[g].name);
        FUZZ_CHECK(same_value(got.samples[0].value, gauges[g].value), "%s: %s for %.17g", gauges[g].name,
                   got.samples[0].value_text.c_str(), gauges[g].value);
    }
}

// Zones whose labels read back alike would be one series twice: a writer's caller never
// passes those (discovery makes names unique), so neither does the fuzzer.
struct ZoneTexts {
    std::vector<std::string> name, chip, path, sensor, source;
    std::set<std::string> label_sets;
    bool add(FuzzedDataProvider& in, bool with_sensor)
    {
        std::string n = any_text(in), c = any_text(in), p = any_text(in), s = any_text(in);
        const std::string key = read_back(n) + '\0' + read_back(c) + '\0' + read_back(with_sensor ? s : p);
        if (!label_sets.insert(key).second) return false;
        name.push_back(n);
        chip.push_back(c);
        path.push_back(p);
        sensor.push_back(s);
        source.push_back(any_text(in));
        return true;
    }
};

std::unique_ptr<MonitorState> g_monitor;

void fuzz_append_zones(FuzzedDataProvider& in)
{
    const int count = in.ConsumeIntegralInRange(0, 6);
    const bool with_plateau = in.ConsumeBool(), with_read_errors = in.ConsumeBool();
    ZoneTexts texts;
    std::vector<bool> sensored;
    texts.name.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const bool s = in.ConsumeBool();
        if (texts.add(in, s)) sensored.push_back(s);
    }
    std::vector<MetricsZone> zones;
    for (size_t i = 0; i < sensored.size(); ++i)
        zones.push_back(MetricsZone{texts.name[i].c_str(), texts.chip[i].c_str(), texts.path[i].c_str(),
                                    in.ConsumeBool(), any_double(in), in.ConsumeBool(), any_double(in),
                                    any_double(in), any_double(in), texts.source[i].c_str(), in.ConsumeBool(),
                                    any_double(in), sensored[i] ? texts.sensor[i].c_str() : nullptr,
                                    any_double(in)});
    std::string out = in.ConsumeBool() ? "" : "stale text\n";
    out.clear();
    metrics_append_zones(out, zones.data(), int(zones.size()), with_plateau, with_read_errors);
    std::vector<Gauge> gauges;
    const int extra = in.ConsumeIntegralInRange(0, 2);
    static const char* const kNames[] = {"pyrolark_a", "pyrolark_b_total", "pyrolark_c"};
    for (int g = 0; g < extra; ++g) {
        const bool counter = in.ConsumeBool();
        const double v = any_double(in);
        if (counter) metrics_append_counter(out, kNames[g], "A counter.", v);
        else metrics_append_gauge(out, kNames[g], "A gauge.", v);
        gauges.push_back({kNames[g], counter ? "counter" : "gauge", v});
    }
    check_file(out, zones, with_plateau, with_read_errors, gauges);
}

template <size_t N>
void fill(char (&dst)[N], const std::string& text)
{
    std::snprintf(dst, N, "%s", text.c_str());
}

void fuzz_window_metrics(FuzzedDataProvider& in)
{
    MonitorState& s = *g_monitor;
    s.zone_count = 0;
    ZoneTexts texts;
    const int count = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        // The table's own cut at 79 bytes may make two label sets alike: test the cut form.
        std::string n = any_text(in).substr(0, 79), c = any_text(in).substr(0, 79), p = any_text(in);
        const std::string key = read_back(n) + '\0' + read_back(c) + '\0' + read_back(p);
        if (!texts.label_sets.insert(key).second) continue;
        ThermalZone& z = s.zones[s.zone_count++];
        fill(z.name, n);
        fill(z.chip, c);
        fill(z.path, p);
        z.history.count = in.ConsumeIntegralInRange(0, 3);
        z.history.oldest = 0;
        for (int k = 0; k < z.history.count; ++k) {
            z.history.times[k] = k * 2.0;
            z.history.temps[k] = any_double(in);
        }
        z.history.has_reading = in.ConsumeBool();
        z.history.current = any_double(in);
        z.forecast.fitted = in.ConsumeBool();
        z.forecast.evidence = in.ConsumeBool();
        z.forecast.slope_c_per_s = any_double(in);
        z.forecast.seconds_to_throttle = any_double(in);
        static const char* const kSources[] = {"passive", "critical", "max", "crit", "default", "setting"};
        z.limit.celsius = any_double(in);
        z.limit.source = in.ConsumeBool() ? kSources[in.ConsumeIntegralInRange<size_t>(0, std::size(kSources) - 1)]
                                          : nullptr;
    }
    s.throttle_c = any_double(in);
    s.tracking = in.ConsumeBool();
    s.live = in.ConsumeBool();
    s.ticks_taken = in.ConsumeIntegral<long>();

    std::string out;
    metrics_format(out, s);
    std::vector<MetricsZone> zones;
    const bool current = s.tracking && s.live;
    for (int i = 0; current && i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        const ZoneForecast& f = z.forecast;
        zones.push_back(MetricsZone{z.name, z.chip, z.path, z.history.has_reading != 0, z.history.current,
                                    zone_fitted(z), f.slope_c_per_s, forecast_warning_seconds(f), zone_limit_c(z),
                                    z.limit.source ? z.limit.source : "default", false, 0});
    }
    check_file(out, zones, false, false,
               {{"pyrolark_throttle_celsius", "gauge", s.throttle_c},
                {"pyrolark_tracked_zones", "gauge", current ? double(s.zone_count) : 0},
                {"pyrolark_tick", "gauge", s.live ? double(s.ticks_taken) : 0},
                {"pyrolark_tracking", "gauge", current ? 1.0 : 0.0}});
}

void fuzz_exporter_metrics(FuzzedDataProvider& in)
{
    static const char* const kSources[] = {"passive", "critical", "max", "crit", "default", "option"};
    ExporterState s;
    s.options.interval_s = any_double(in);
    s.options.window_s = any_double(in);
    s.ticks = in.ConsumeIntegral<long>();
    s.untracked = in.ConsumeIntegral<int>();
    const bool running = in.ConsumeBool();
    ZoneTexts texts;
    const int count = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        if (!texts.add(in, true)) continue;
        ExporterZone z{};  // value-initialised: its SensorFile is closed only when zeroed
        z.info.name = texts.name.back();
        z.info.chip = texts.chip.back();
        z.info.path = texts.path.back();
        z.info.sensor = texts.sensor.back();
        z.limit.celsius = any_double(in);
        z.limit.source = kSources[in.ConsumeIntegralInRange<size_t>(0, std::size(kSources) - 1)];
        z.fresh = in.ConsumeBool();
        z.current = any_double(in);
        z.read_errors = in.ConsumeIntegral<long>();
        z.forecast.fitted = in.ConsumeBool();
        z.forecast.evidence = in.ConsumeBool();
        z.forecast.slope_c_per_s = any_double(in);
        z.forecast.seconds_to_throttle = any_double(in);
        z.forecast.has_plateau = in.ConsumeBool();
        z.forecast.plateau_c = any_double(in);
        s.zones.push_back(std::move(z));
    }
    std::string out;
    exporter_format(out, s, running);
    std::vector<MetricsZone> zones;
    for (size_t i = 0; running && i < s.zones.size(); ++i) {
        const ExporterZone& z = s.zones[i];
        const bool fitted = z.fresh && z.forecast.fitted;
        zones.push_back(MetricsZone{z.info.name.c_str(), z.info.chip.c_str(), z.info.path.c_str(), z.fresh, z.current,
                                    fitted, z.forecast.slope_c_per_s, forecast_warning_seconds(z.forecast),
                                    z.limit.celsius, z.limit.source, fitted && z.forecast.has_plateau,
                                    z.forecast.plateau_c, z.info.sensor.c_str(), double(z.read_errors)});
    }
    check_file(out, zones, true, true,
               {{"pyrolark_exporter_running", "gauge", running ? 1.0 : 0.0},
                {"pyrolark_tracked_zones", "gauge", running ? double(s.zones.size()) : 0},
                {"pyrolark_untracked_zones", "gauge", double(s.untracked)},
                {"pyrolark_tick_total", "counter", double(s.ticks)},
                {"pyrolark_interval_seconds", "gauge", s.options.interval_s},
                {"pyrolark_window_seconds", "gauge", s.options.window_s}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_monitor.reset(new MonitorState());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: fuzz_append_zones(in); break;
    case 1: fuzz_window_metrics(in); break;
    default: fuzz_exporter_metrics(in); break;
    }
    return 0;
}
