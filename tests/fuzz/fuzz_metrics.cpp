// Every metrics writer on random zones: names, chips, paths and sensors of any bytes, values of
// any double. metrics_append_zones with its gauges and counters, the window's metrics_format and
// the exporter's exporter_format must each give a file the strict reader of the text format
// accepts, with exactly the families and series the writer promises, every label reading back
// as written (bytes that are not UTF-8 as U+FFFD, one per byte) and every value exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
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

// Sensor names as drivers write them and as they go wrong, into `out`.
void any_text(FuzzedDataProvider& in, std::string& out)
{
    static const char* const kTexts[] = {"Package id 0", "cpu \"pkg\" \\ 0", "line\nfeed", "\xc3\xa9t\xc3\xa9",
                                         "\xff\xfe", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", ""};
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        out.assign(kTexts[in.ConsumeIntegralInRange<size_t>(0, std::size(kTexts) - 1)]);
        return;
    }
    out.assign(in.ConsumeRandomLengthString(40).c_str());
}

// The label value a reader gets back for `text`, appended to `out`: UTF-8 as it is, U+FFFD for
// each byte that starts no well-formed sequence (no overlong form, no surrogate, nothing past
// U+10FFFF).
void read_back(std::string_view text, std::string& out)
{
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

struct Family {
    const char* name;
    const char* type;
    bool (*has)(const MetricsZone&);
    double (*value)(const MetricsZone&);
};

// The zone families of metrics_append_zones in their order; plateau and read errors are optional.
const Family kTemperature{"pyrolark_zone_temperature_celsius", "gauge",
                          [](const MetricsZone& z) { return z.has_reading; },
                          [](const MetricsZone& z) { return z.temperature_c; }};
const Family kSlope{"pyrolark_zone_slope_celsius_per_second", "gauge", [](const MetricsZone& z) { return z.fitted; },
                    [](const MetricsZone& z) { return z.slope_c_per_s; }};
const Family kSeconds{"pyrolark_zone_seconds_to_throttle", "gauge", [](const MetricsZone& z) { return z.fitted; },
                      [](const MetricsZone& z) { return z.seconds_to_throttle; }};
const Family kThrottle{"pyrolark_zone_throttle_celsius", "gauge", [](const MetricsZone&) { return true; },
                       [](const MetricsZone& z) { return z.throttle_c; }};
const Family kPlateau{"pyrolark_zone_plateau_celsius", "gauge", [](const MetricsZone& z) { return z.has_plateau; },
                      [](const MetricsZone& z) { return z.plateau_c; }};
const Family kReadErrors{"pyrolark_zone_read_errors_total", "counter", [](const MetricsZone&) { return true; },
                         [](const MetricsZone& z) { return z.read_errors; }};

// Everything below lives across inputs with its storage, so an input allocates little besides
// what the writers do; every part is rewritten before it is read.
using Labels = std::array<std::pair<std::string, std::string>, 4>;
struct Kept {
    PromText parsed;
    std::vector<Labels> labels;  // per zone, as its samples must carry them
    std::vector<MetricsZone> zones;
    std::string out;
};
Kept* g_kept;

// What the file must hold: the zone families of metrics_append_zones for `zones`, then the
// unlabelled gauges and counters, and nothing else.
void check_file(const std::string& text, std::span<const MetricsZone> zones, bool with_plateau,
                bool with_read_errors, std::span<const Gauge> gauges)
{
    PromText& t = g_kept->parsed;
    prom_parse(text, t);
    FUZZ_CHECK(t.ok, "refused: %s\n%s", t.error.c_str(), text.c_str());

    const Family* want[6] = {&kTemperature, &kSlope, &kSeconds, &kThrottle};
    size_t families = 4;
    if (with_plateau) want[families++] = &kPlateau;
    if (with_read_errors) want[families++] = &kReadErrors;
    FUZZ_CHECK(t.families.size() == families + gauges.size(), "%zu families, expected %zu", t.families.size(),
               families + gauges.size());

    // The labels each zone's samples must carry, read back once per zone.
    std::vector<Labels>& labels = g_kept->labels;
    if (labels.size() < zones.size()) labels.resize(zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
        const MetricsZone& z = zones[i];
        const char* const values[] = {z.name, z.chip, z.sensor ? z.sensor : z.path, z.throttle_source};
        labels[i][0].first = "zone";
        labels[i][1].first = "chip";
        labels[i][2].first = z.sensor ? "sensor" : "path";
        labels[i][3].first = "source";
        for (size_t k = 0; k < 4; ++k) {
            labels[i][k].second.clear();
            read_back(values[k], labels[i][k].second);
        }
    }

    for (size_t f = 0; f < families; ++f) {
        const PromFamily& got = t.families[f];
        FUZZ_CHECK(got.name == want[f]->name && got.type == want[f]->type && !got.help.empty(),
                   "family %zu is %s (%s), expected %s", f, got.name.c_str(), got.type.c_str(), want[f]->name);
        // Only the throttle family has the source label.
        const size_t label_count = want[f] == &kThrottle ? 4 : 3;
        size_t k = 0;
        for (size_t i = 0; i < zones.size(); ++i) {
            const MetricsZone& z = zones[i];
            if (!want[f]->has(z)) continue;
            FUZZ_CHECK(k < got.samples.size(), "%s: too few samples", want[f]->name);
            const PromSample& s = got.samples[k++];
            FUZZ_CHECK(s.labels.size() == label_count &&
                           std::equal(s.labels.begin(), s.labels.end(), labels[i].begin()),
                       "%s sample %zu: labels differ from the zone's", want[f]->name, k - 1);
            FUZZ_CHECK(same_value(s.value, want[f]->value(z)), "%s sample %zu: %s for %.17g", want[f]->name, k - 1,
                       s.value_text.c_str(), want[f]->value(z));
        }
        FUZZ_CHECK(k == got.samples.size(), "%s: %zu samples, expected %zu", want[f]->name, got.samples.size(), k);
    }
    for (size_t g = 0; g < gauges.size(); ++g) {
        const PromFamily& got = t.families[families + g];
        FUZZ_CHECK(got.name == gauges[g].name && got.type == gauges[g].type && !got.help.empty() &&
                       got.samples.size() == 1 && got.samples[0].labels.empty(),
                   "family %s (%s), expected %s", got.name.c_str(), got.type.c_str(), gauges[g].name);
        FUZZ_CHECK(same_value(got.samples[0].value, gauges[g].value), "%s: %s for %.17g", gauges[g].name,
                   got.samples[0].value_text.c_str(), gauges[g].value);
    }
}

// Each zone's texts, one slot per zone. Zones whose labels read back alike would be one series
// twice: a writer's caller never passes those (discovery makes names unique), so neither does
// the fuzzer.
struct ZoneTexts {
    std::vector<std::string> name, chip, path, sensor, source, key;
    size_t count = 0;

    // Reads the next zone's name, chip and path (names and chips cut at `cut` bytes), with
    // `with_sensor` its sensor and, kept, its source. The zone is kept, and true returned, when
    // its labels (the sensor in place of the path if `sensor_label`) read back unlike every
    // kept zone's.
    bool add(FuzzedDataProvider& in, bool with_sensor, bool sensor_label, size_t cut = std::string::npos)
    {
        if (name.size() == count)
            for (std::vector<std::string>* v : {&name, &chip, &path, &sensor, &source, &key}) v->emplace_back();
        std::string &n = name[count], &c = chip[count], &p = path[count], &s = sensor[count], &k = key[count];
        any_text(in, n);
        if (n.size() > cut) n.resize(cut);
        any_text(in, c);
        if (c.size() > cut) c.resize(cut);
        any_text(in, p);
        if (with_sensor) any_text(in, s);
        k.clear();
        read_back(n, k);
        k += '\0';
        read_back(c, k);
        k += '\0';
        read_back(sensor_label ? s : p, k);
        for (size_t i = 0; i < count; ++i)
            if (key[i] == k) return false;
        if (with_sensor) any_text(in, source[count]);
        ++count;
        return true;
    }
};

ZoneTexts* g_texts;
MonitorState* g_monitor;

void fuzz_append_zones(FuzzedDataProvider& in)
{
    const int count = in.ConsumeIntegralInRange(0, 6);
    const bool with_plateau = in.ConsumeBool(), with_read_errors = in.ConsumeBool();
    ZoneTexts& texts = *g_texts;
    texts.count = 0;
    bool sensored[6];
    for (int i = 0; i < count; ++i) {
        const bool s = in.ConsumeBool();
        if (texts.add(in, true, s)) sensored[texts.count - 1] = s;
    }
    std::vector<MetricsZone>& zones = g_kept->zones;
    zones.clear();
    for (size_t i = 0; i < texts.count; ++i)
        zones.push_back(MetricsZone{texts.name[i].c_str(), texts.chip[i].c_str(), texts.path[i].c_str(),
                                    in.ConsumeBool(), any_double(in), in.ConsumeBool(), any_double(in),
                                    any_double(in), any_double(in), texts.source[i].c_str(), in.ConsumeBool(),
                                    any_double(in), sensored[i] ? texts.sensor[i].c_str() : nullptr,
                                    any_double(in)});
    // The writers append: a caller's text before them stays as it was.
    std::string& out = g_kept->out;
    out.assign(in.ConsumeBool() ? "" : "stale text\n");
    const size_t before = out.size();
    metrics_append_zones(out, zones.data(), int(zones.size()), with_plateau, with_read_errors);
    Gauge gauges[3];
    const int extra = in.ConsumeIntegralInRange(0, 2);
    static const char* const kNames[] = {"pyrolark_a", "pyrolark_b_total", "pyrolark_c"};
    for (int g = 0; g < extra; ++g) {
        const bool counter = in.ConsumeBool();
        const double v = any_double(in);
        if (counter) metrics_append_counter(out, kNames[g], "A counter.", v);
        else metrics_append_gauge(out, kNames[g], "A gauge.", v);
        gauges[g] = {kNames[g], counter ? "counter" : "gauge", v};
    }
    FUZZ_CHECK(out.compare(0, before, "stale text\n", before) == 0, "the text before the writers changed");
    out.erase(0, before);
    check_file(out, zones, with_plateau, with_read_errors, std::span(gauges, size_t(extra)));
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
    ZoneTexts& texts = *g_texts;
    texts.count = 0;
    const int count = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        // The table's own cut at 79 bytes may make two label sets alike: test the cut form.
        if (!texts.add(in, false, false, 79)) continue;
        ThermalZone& z = s.zones[s.zone_count++];
        fill(z.name, texts.name[texts.count - 1]);
        fill(z.chip, texts.chip[texts.count - 1]);
        fill(z.path, texts.path[texts.count - 1]);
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

    std::string& out = g_kept->out;
    metrics_format(out, s);
    std::vector<MetricsZone>& zones = g_kept->zones;
    zones.clear();
    const bool current = s.tracking && s.live;
    for (int i = 0; current && i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        const ZoneForecast& f = z.forecast;
        zones.push_back(MetricsZone{z.name, z.chip, z.path, z.history.has_reading != 0, z.history.current,
                                    zone_fitted(z), f.slope_c_per_s, forecast_warning_seconds(f), zone_limit_c(z),
                                    z.limit.source ? z.limit.source : "default", false, 0});
    }
    const Gauge gauges[] = {{"pyrolark_throttle_celsius", "gauge", s.throttle_c},
                            {"pyrolark_tracked_zones", "gauge", current ? double(s.zone_count) : 0},
                            {"pyrolark_tick", "gauge", s.live ? double(s.ticks_taken) : 0},
                            {"pyrolark_tracking", "gauge", current ? 1.0 : 0.0}};
    check_file(out, zones, false, false, gauges);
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
    ZoneTexts& texts = *g_texts;
    texts.count = 0;
    const int count = in.ConsumeIntegralInRange(0, 6);
    s.zones.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (!texts.add(in, true, true)) continue;
        ExporterZone z{};  // value-initialised: its SensorFile is closed only when zeroed
        z.info.name = texts.name[texts.count - 1];
        z.info.chip = texts.chip[texts.count - 1];
        z.info.path = texts.path[texts.count - 1];
        z.info.sensor = texts.sensor[texts.count - 1];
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
    std::string& out = g_kept->out;
    exporter_format(out, s, running);
    std::vector<MetricsZone>& zones = g_kept->zones;
    zones.clear();
    for (size_t i = 0; running && i < s.zones.size(); ++i) {
        const ExporterZone& z = s.zones[i];
        const bool fitted = z.fresh && z.forecast.fitted;
        zones.push_back(MetricsZone{z.info.name.c_str(), z.info.chip.c_str(), z.info.path.c_str(), z.fresh, z.current,
                                    fitted, z.forecast.slope_c_per_s, forecast_warning_seconds(z.forecast),
                                    z.limit.celsius, z.limit.source, fitted && z.forecast.has_plateau,
                                    z.forecast.plateau_c, z.info.sensor.c_str(), double(z.read_errors)});
    }
    const Gauge gauges[] = {{"pyrolark_exporter_running", "gauge", running ? 1.0 : 0.0},
                            {"pyrolark_tracked_zones", "gauge", running ? double(s.zones.size()) : 0},
                            {"pyrolark_untracked_zones", "gauge", double(s.untracked)},
                            {"pyrolark_tick_total", "counter", double(s.ticks)},
                            {"pyrolark_interval_seconds", "gauge", s.options.interval_s},
                            {"pyrolark_window_seconds", "gauge", s.options.window_s}};
    check_file(out, zones, true, true, gauges);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_monitor = new MonitorState();
    g_texts = new ZoneTexts();
    g_kept = new Kept();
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
