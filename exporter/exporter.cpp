/*
 * Samples temperature zones and turns each tick into a textfile body with readings, limits and
 * forecasts. exporter_parse fills the options, exporter_init discovers the zones and prepares the
 * metrics file, and then exporter_sample and exporter_write take turns, once per tick.
 * ExporterState carries everything between these calls, so it must be initialised before the first
 * sample. The times passed in must share one clock counted from about the moment of exporter_init,
 * which records its discovery at time 0. Rediscovery replaces the zone list, carrying over the
 * records of zones that are still there.
 */
#include "exporter/exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "posix/number.h"
#include "posix/terminal.h"
#include "pyro_version.h"

namespace {

const char* kName = "pyrolark-exporter";

// "--name=value" or "--name value"; nullptr when argv[i] is not the option.
const char* option_value(int argc, char** argv, int& i, const char* name, bool& missing)
{
    size_t n = std::strlen(name);
    const char* arg = argv[i];
    if (std::strncmp(arg, name, n) != 0) return nullptr;
    // "--name=" gives a pointer to an empty string, not nullptr, so callers that need a non-empty
    // value check for it themselves.
    if (arg[n] == '=') return arg + n + 1;
    // A longer word that merely begins with the name, such as "--windowed" for "--window", is a
    // different option.
    if (arg[n] != '\0') return nullptr;
    if (i + 1 >= argc) {
        missing = true;
        return nullptr;
    }
    // Advancing the caller's index keeps its loop from reading the value as an option. The next
    // argument is taken whatever it looks like: "--metrics-file --once" makes "--once" the path.
    return argv[++i];
}

// The whole text as a finite number.
bool parse_number(const char* text, double& out)
{
    const NumberRead n = number_read(text);
    // NaN has to be refused here: it compares false with both bounds, so the caller's range check
    // would let it through. On failure out is left untouched.
    if (!n.whole || !std::isfinite(n.value)) return false;
    out = n.value;
    return true;
}

ExporterParse usage_error(FILE* err, const std::string& message)
{
    // Messages quote the arguments: their control bytes must not reach the terminal.
    std::fprintf(err, "error: %s\n%s", terminal_escaped(message).c_str(), exporter_usage_text().c_str());
    std::fflush(err);
    return ExporterParse::ExitUsage;
}

}  // namespace

std::string exporter_usage_text()
{
    char interval[128], throttle[256];
    std::snprintf(interval, sizeof interval, "  --interval SECONDS     sampling interval, %g..%g (default %g)\n",
                  kIntervalMinS, kIntervalMaxS, kExporterDefaultInterval);
    std::snprintf(throttle, sizeof throttle,
                  "  --throttle CELSIUS     throttle temperature of every zone, %g..%g; without it the kernel's\n"
                  "                         trip point or limit of each zone, else %g\n",
                  kLimitMinC, kLimitMaxC, kExporterDefaultThrottle);
    return std::string("usage: ") + kName +
           " --metrics-file PATH [options]\n"
           "       " + kName + " --once [options]\n"
           "Samples the temperature zones under /sys and writes them for node exporter's textfile collector.\n"
           "options:\n"
           "  --metrics-file PATH    the textfile, replaced after every tick (its directory must exist)\n"
           + interval +
           "  --window SECONDS       fit over the samples of the last SECONDS, 10..3600 and at least\n"
           "                         5 intervals (default 300)\n"
           + throttle +
           "  --sysfs ROOT           read ROOT/class/thermal and ROOT/class/hwmon (default /sys)\n"
           "  --once                 write one textfile body to standard output and exit\n"
           "  --help                 show this help and exit 0\n"
           "  --version              print name + version and exit 0\n";
}

ExporterParse exporter_parse(ExporterOptions& o, int argc, char** argv, FILE* out, FILE* err)
{
    // Starting from the defaults means nothing from an earlier parse into the same object
    // survives.
    o = ExporterOptions{};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Arguments are handled from left to right, so a bad option before --help is still a usage
        // error, while whatever follows --help is not looked at.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(exporter_usage_text().c_str(), out);
            std::fflush(out);
            return ExporterParse::ExitSuccess;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "%s %s\n", kName, kPyrolarkVersion);
            std::fflush(out);
            return ExporterParse::ExitSuccess;
        }
        // One row per numeric option. Both bounds are inclusive, and into points at the member of
        // o that receives an accepted value.
        struct Range {
            const char* name;
            double lo, hi;
            double* into;
            const char* what;
        };
        const Range ranges[] = {{"--interval", kIntervalMinS, kIntervalMaxS, &o.interval_s, "seconds"},
                                {"--window", 10, 3600, &o.window_s, "seconds"},
                                {"--throttle", kLimitMinC, kLimitMaxC, &o.throttle_c, "degrees Celsius"}};
        bool missing = false;
        bool matched = false;
        for (const Range& r : ranges) {
            const char* v = option_value(argc, argv, i, r.name, missing);
            // A nullptr from option_value means either "not this option" or "value absent"; only
            // the flag tells them apart, so it is tested first.
            if (missing) return usage_error(err, std::string(r.name) + " needs " + r.what);
            if (!v) continue;
            double x;
            if (!parse_number(v, x) || x < r.lo || x > r.hi) {
                char range[64];
                std::snprintf(range, sizeof range, "%g..%g", r.lo, r.hi);
                // For example, "--window 5" reports "--window must be seconds in 10..3600, got
                // '5'".
                return usage_error(err, std::string(r.name) + " must be " + r.what + " in " + range + ", got '" +
                                            v + "'");
            }
            *r.into = x;
            if (r.into == &o.throttle_c) o.throttle_given = true;
            matched = true;
            break;
        }
        // The break above leaves only the inner loop. Without this, a numeric option already
        // stored would fall through to the unknown option error, because arg still points at its
        // name.
        if (matched) continue;
        if (std::strcmp(arg, "--once") == 0) {
            o.once = true;
            continue;
        }
        if (const char* v = option_value(argc, argv, i, "--metrics-file", missing)) {
            if (!*v) return usage_error(err, "--metrics-file needs a path");
            o.metrics_file = v;
            continue;
        }
        if (missing) return usage_error(err, "--metrics-file needs a path");
        if (const char* v = option_value(argc, argv, i, "--sysfs", missing)) {
            if (!*v) return usage_error(err, "--sysfs needs a directory");
            o.sysfs_root = v;
            // "/" and "/host/sys/" name the same trees as "" and "/host/sys".
            while (o.sysfs_root.size() > 1 && o.sysfs_root.back() == '/') o.sysfs_root.pop_back();
            // The loop above stops at one character, so "//" becomes "/" first and is then emptied
            // here.
            if (o.sysfs_root == "/") o.sysfs_root.clear();
            continue;
        }
        if (missing) return usage_error(err, "--sysfs needs a directory");
        return usage_error(err, std::string("unknown option ") + arg);
    }
    // These checks wait until all arguments are read, so the order of the options does not matter
    // and defaults are checked along with given values.
    if (o.metrics_file.empty() && !o.once) return usage_error(err, "--metrics-file PATH is required");
    // Fewer readings than this in a window give a slope on some ticks only, or never.
    if (o.window_s < kWindowMinIntervals * o.interval_s) {
        // An interval of 2 s needs a window of at least 10 s, one of 3 s at least 15 s; a window
        // exactly that long passes.
        char message[160];
        std::snprintf(message, sizeof message,
                      "--window must cover at least %d intervals (%g s at --interval %g), got %g", kWindowMinIntervals,
                      kWindowMinIntervals * o.interval_s, o.interval_s, o.window_s);
        return usage_error(err, message);
    }
    return ExporterParse::Run;
}

std::optional<ZoneLimit> exporter_given_limit(const ExporterOptions& o)
{
    // throttle_c holds a number even without the option, so only the flag can tell an explicit
    // value equal to the default from no value at all.
    if (!o.throttle_given) return std::nullopt;
    return ZoneLimit{o.throttle_c, "option"};
}

namespace {

// Rounds a partial interval up and adds one because both ends of the window can hold a reading:
// 300 s at 5 s gives 60 + 1 = 61, and 20 s at 3 s gives 7 + 1 = 8.
int window_readings(const ExporterOptions& o) { return int(std::ceil(o.window_s / o.interval_s)) + 1; }


// A change in any of these five fields makes it another zone. The NUL characters keep the fields
// apart: joined directly, "ab" + "c" and "a" + "bc" would give the same key.
std::string zone_key(const SensorInfo& i)
{
    return i.name + '\0' + i.path + '\0' + i.chip + '\0' + i.sensor + '\0' + i.driver;
}

// A reading older than this many intervals is no current temperature: the zone's forecast
// leaves the file until it reads again.
constexpr double kFreshIntervals = 5;

}  // namespace

ExporterState::~ExporterState()
{
    // ExporterZone declares no destructor of its own, so code that drops a zone has to close its
    // sensor file explicitly.
    for (ExporterZone& z : zones) sensor_close(z.file);
}

void exporter_init(ExporterState& s, const ExporterOptions& o, FILE* warn_to)
{
    // The state may have been in use before; clearing the list without this would lose track of
    // the open files.
    for (ExporterZone& z : s.zones) sensor_close(z.file);
    s.options = o;
    s.zones.clear();
    s.ticks = 0;
    s.untracked = 0;
    s.told_untracked = false;
    s.discoveries = 0;
    // Needs the new options and the emptied list from above. max_zones is not reset, so a limit
    // set by the caller beforehand applies here.
    exporter_rediscover(s, 0, warn_to);
    metrics_file_init(s.file, o.metrics_file.c_str());
}

// Builds the new list in discovery order, moving in the old record where the identity key matches
// and creating a fresh one otherwise. References and indexes into s.zones do not survive this
// call.
void exporter_rediscover(ExporterState& s, double t, FILE* warn_to, bool reread_limits)
{
    std::vector<SensorInfo> found = discover_sensors(s.options.sysfs_root.c_str());
    int total = int(found.size());
    // The total is taken before the cut: 1030 zones with a limit of 1024 leave 6 untracked. A zone
    // tracked so far that now falls past the limit is closed like one that has gone.
    if (total > s.max_zones) found.resize(size_t(s.max_zones));
    s.untracked = total - int(found.size());
    if (s.untracked > 0 && !s.told_untracked && warn_to) {
        std::fprintf(warn_to, "pyrolark-exporter: %d zones found, tracking the first %d; %d left out\n", total,
                     s.max_zones, s.untracked);
        std::fflush(warn_to);
        s.told_untracked = true;
    }

    // Zones that are still there keep everything; the files of those gone are closed.
    std::map<std::string, size_t> old;
    // emplace keeps the first index when two old zones share a key.
    for (size_t i = 0; i < s.zones.size(); ++i) old.emplace(zone_key(s.zones[i].info), i);
    std::vector<ExporterZone> next(found.size());
    std::vector<bool> kept(s.zones.size(), false);
    for (size_t i = 0; i < found.size(); ++i) {
        ExporterZone& z = next[i];
        // The lookup must come before found[i] is moved into the new record below.
        auto it = old.find(zone_key(found[i]));
        // Two files a zone for its limit: at a thousand zones most of a discovery's cost, so
        // a zone that stays keeps its limit unless asked.
        bool fresh = true;
        // An old record can be handed over only once. A second found zone with the same key gets a
        // fresh record instead of one already moved from.
        if (it != old.end() && !kept[it->second]) {
            // Also keeps the closing loop below away from the file, which now belongs to the new
            // record.
            kept[it->second] = true;
            z = std::move(s.zones[it->second]);
            fresh = false;
        } else {
            z.info = std::move(found[i]);
            // Readings averaged into samples about kSampleSpacingS apart, as the window's are.
            window_init(z.window, window_readings(s.options),
                        readings_per_sample(s.options.interval_s, window_readings(s.options)));
        }
        if (fresh || reread_limits)
            z.limit = zone_limit_choose(read_zone_limit(z.info.path.c_str()), exporter_given_limit(s.options));
    }
    // Has to run before the list is replaced, while the records of vanished zones can still be
    // reached.
    for (size_t i = 0; i < s.zones.size(); ++i)
        if (!kept[i]) sensor_close(s.zones[i].file);
    s.zones = std::move(next);
    // Set for every discovery, including those caused by a failed reading, so the periodic one
    // counts from the latest.
    s.discovered_t = t;
    ++s.discoveries;
}

namespace {

// Good stores a sample, Failed counts a read error, and Moved discards the value without doing
// either.
enum class ZoneRead { Good, Failed, Moved };

ZoneRead zone_read(ExporterZone& z, double t, double window_s)
{
    // Remembered so that a reopening inside sensor_read shows up as a changed count. The first
    // opening, from 0, is exempt from the identity check.
    const int opens = z.file.opens;
    std::optional<long> v = sensor_read(z.file, z.info.path.c_str());
    // Opened again: the path may now be another device's input, whose reading must not appear
    // under this zone's labels.
    if (v && opens > 0 && z.file.opens != opens && !sensor_still_same(z.info)) return ZoneRead::Moved;
    // The last temperature, its time and the window stay as they are, so a short failure does not
    // remove the zone's forecast at once.
    if (!v) {
        ++z.read_errors;
        return ZoneRead::Failed;
    }
    // The kernel reports millidegrees Celsius: 45500 becomes 45.5.
    z.current = double(*v) / 1000;
    z.has_reading = true;
    z.failing = false;
    z.last_good_t = t;
    window_push(z.window, t, z.current, window_s);
    return ZoneRead::Good;
}

}  // namespace

void exporter_sample(ExporterState& s, double t, FILE* warn_to)
{
    if (t - s.discovered_t >= kRediscoverySeconds) exporter_rediscover(s, t, warn_to);
    // Only noted during the loop: rediscovering there would replace the list being iterated. It
    // also means that many failures in one tick cause a single discovery.
    bool look_again = false;
    for (ExporterZone& z : s.zones) {
        switch (zone_read(z, t, s.options.window_s)) {
        case ZoneRead::Good: break;
        case ZoneRead::Moved: look_again = true; break;
        case ZoneRead::Failed:
            // The zone may be gone, or replaced by another device: look again once. One that
            // stays and keeps failing does not send discovery round every tick.
            if (!z.failing) look_again = true;
            z.failing = true;
            break;
        }
    }
    if (look_again) {
        // The second pass reads zones whose file has not been opened yet. For those zone_read
        // cannot return Moved, which requires an earlier opening, so only Failed needs handling.
        exporter_rediscover(s, t, warn_to);
        // Zones found just now are read in this tick too.
        for (ExporterZone& z : s.zones)
            if (z.file.opens == 0 && zone_read(z, t, s.options.window_s) == ZoneRead::Failed) z.failing = true;
    }
    for (ExporterZone& z : s.zones) {
        // At an interval of 2 s a reading counts for up to 10 s, that age included.
        z.fresh = z.has_reading && t - z.last_good_t <= kFreshIntervals * s.options.interval_s;
        // The newest reading is where the zone is now, whatever samples are whole.
        z.forecast = window_forecast(z.window, z.current, z.limit.celsius, &z.forecast);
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
            // A stale zone can still hold a fitted forecast from its window; both conditions are
            // needed to keep it out of the export. The plateau below depends on this too.
            const bool fitted = z.fresh && f.fitted;
            // The entries point into the strings of s, which must stay unchanged until
            // metrics_append_zones has returned.
            zones.push_back(MetricsZone{z.info.name.c_str(), z.info.chip.c_str(), z.info.path.c_str(), z.fresh,
                                        z.current, fitted, f.slope_c_per_s, forecast_warning_seconds(f),
                                        z.limit.celsius, z.limit.source, fitted && f.has_plateau, f.plateau_c,
                                        z.info.sensor.c_str(), double(z.read_errors)});
        }
    }
    metrics_append_zones(out, zones.data(), int(zones.size()), true, true);
    metrics_append_gauge(out, "pyrolark_exporter_running", "1 while the exporter samples, 0 in its last write.",
                         running ? 1 : 0);
    // The last write reports 0 here, in line with the absent zone series, while the untracked
    // count and the tick total keep their values.
    metrics_append_gauge(out, "pyrolark_tracked_zones", "Number of temperature zones tracked.",
                         running ? double(s.zones.size()) : 0);
    metrics_append_gauge(out, "pyrolark_untracked_zones",
                         "Zones found beyond the most the exporter tracks, and left out.", double(s.untracked));
    metrics_append_counter(out, "pyrolark_tick_total", "Samples taken since the exporter started.", double(s.ticks));
    metrics_append_gauge(out, "pyrolark_interval_seconds", "Sampling interval in seconds.", s.options.interval_s);
    metrics_append_gauge(out, "pyrolark_window_seconds", "Span of the samples each fit uses, in seconds.",
                         s.options.window_s);
}

bool exporter_write(ExporterState& s, bool running, FILE* warn_to)
{
    // The output buffer is itself part of s. That works because exporter_format reads the zones,
    // options and counters but never s.file.
    exporter_format(s.file.text, s, running);
    return metrics_file_write_text(s.file, warn_to);
}

// With two zones this gives, for example, "pyrolark-exporter: 2 zones under /sys: cpu (option 90
// C), gpu (option 90 C); writing out.prom every 5 s". Zone names and paths go through
// terminal_safe because the line is printed to stderr.
std::string exporter_start_line(const ExporterState& s)
{
    const ExporterOptions& o = s.options;
    std::string root = o.sysfs_root.empty() ? "" : o.sysfs_root;
    std::string line = "pyrolark-exporter: " + std::to_string(s.zones.size()) + " zone";
    if (s.zones.size() != 1) line += 's';
    line += " under " + terminal_safe(root.empty() ? std::string("/") : root);
    char buf[64];
    for (size_t i = 0; i < s.zones.size(); ++i) {
        const ExporterZone& z = s.zones[i];
        std::snprintf(buf, sizeof buf, " %g C", z.limit.celsius);
        line += i == 0 ? ": " : ", ";
        line += terminal_safe(z.info.name) + " (" + z.limit.source + buf + ")";
    }
    if (o.once) {
        line += "; one reading to standard output";
    } else {
        std::snprintf(buf, sizeof buf, " every %g s", o.interval_s);
        line += "; writing " + terminal_safe(o.metrics_file) + buf;
    }
    return line + "\n";
}
