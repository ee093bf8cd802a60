// Sensor discovery and reading over a fixture sysfs tree rebuilt for every input: random bytes
// (or a directory, or nothing) in temp, type, temp*_label and capacity files. Every result is
// compared with a reference reading of the bytes that were written.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "monitor/sensors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;  // the fixture's stand-in for /sys

// What a fixture file is; a directory stands in for anything that cannot be read as a file.
struct FixtureFile {
    enum Kind { Missing, Regular, Directory } kind = Missing;
    std::string bytes;
};

FixtureFile make_file(FuzzedDataProvider& in)
{
    FixtureFile f;
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return f;
    case 1: f.kind = FixtureFile::Directory; return f;
    case 2:  // long enough to reach the reading limit
        f.kind = FixtureFile::Regular;
        f.bytes = std::string(in.ConsumeIntegralInRange<size_t>(4000, 4200), ' ') +
                  in.ConsumeRandomLengthString(40);
        return f;
    case 3:
        f.kind = FixtureFile::Regular;
        f.bytes = in.ConsumeRandomLengthString(5000);
        return f;
    default:
        f.kind = FixtureFile::Regular;
        f.bytes = in.ConsumeRandomLengthString(120);
        return f;
    }
}

void put(const std::string& path, const FixtureFile& f)
{
    fs::create_directories(fs::path(path).parent_path());
    if (f.kind == FixtureFile::Directory) {
        fs::create_directories(path);
    } else if (f.kind == FixtureFile::Regular) {
        FILE* out = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(out, "cannot write fixture %s", path.c_str());
        std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        std::fclose(out);
    }
}

bool scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%ld" number from the first 4096 bytes; a number still running at that limit, or one
// that does not fit a long, is no reading.
std::optional<long> reference_number(const FixtureFile& f)
{
    if (f.kind != FixtureFile::Regular) return std::nullopt;
    const std::string s = f.bytes.substr(0, 4096);
    size_t i = 0;
    while (i < s.size() && scan_space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    __int128 v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > (__int128)LONG_MAX + 1) return std::nullopt;
    }
    if (i == s.size() && s.size() == 4096) return std::nullopt;
    if (negative) v = -v;
    if (v > LONG_MAX || v < LONG_MIN) return std::nullopt;
    return long(v);
}

// The first line as an 80-byte line read gives it: at most 79 bytes, the text stops at a NUL,
// one trailing newline removed.
std::string reference_name(const FixtureFile& f, const char* fallback)
{
    if (f.kind != FixtureFile::Regular) return fallback;
    std::string line = f.bytes.substr(0, 79);
    size_t nl = line.find('\n');
    if (nl != std::string::npos) line.resize(nl + 1);
    line = line.c_str();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line.empty() ? fallback : line;
}

struct ExpectedZone {
    std::string path, name;
    FixtureFile temp;
    int chip = 0, input = 0;  // the numbers in the path, which order it
};

// The first of a name keeps it; the next get " #2", " #3", skipping numbers some other zone
// holds already, each cut so that the whole fits 79 bytes.
void reference_unique_names(std::vector<ExpectedZone>& zones)
{
    std::vector<std::string> taken;
    for (ExpectedZone& z : zones) taken.push_back(z.name.substr(0, 79));
    auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
    std::vector<std::pair<std::string, int>> count;
    for (ExpectedZone& z : zones) {
        z.name = z.name.substr(0, 79);
        auto it = std::find_if(count.begin(), count.end(), [&](const auto& p) { return p.first == z.name; });
        if (it == count.end()) {
            count.push_back({z.name, 1});
            continue;
        }
        std::string candidate;
        do {
            ++it->second;
            std::string suffix = " #" + std::to_string(it->second);
            candidate = z.name.substr(0, 79 - suffix.size()) + suffix;
        } while (is_taken(candidate));
        taken.push_back(candidate);
        z.name = candidate;
    }
}

ThermalZone g_table[kMaxZones];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = fuzz_scratch_dir("sys");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::error_code ec;
    fs::remove_all(g_root + "/class", ec);
    fs::create_directories(g_root + "/class/thermal");
    fs::create_directories(g_root + "/class/hwmon");
    fs::create_directories(g_root + "/class/power_supply");

    std::vector<ExpectedZone> thermal, hwmon;
    std::vector<std::pair<std::string, FixtureFile>> thermal_temps;  // every thermal_zone* entry

    int zones = in.ConsumeIntegralInRange(0, 8);
    if (zones == 8) zones = in.ConsumeIntegralInRange(0, 70);
    for (int i = 0; i < zones; ++i) {
        const std::string dir = g_root + "/class/thermal/thermal_zone" + std::to_string(i);
        fs::create_directories(dir);
        FixtureFile temp = make_file(in), type = make_file(in);
        put(dir + "/temp", temp);
        put(dir + "/type", type);
        thermal_temps.emplace_back(dir + "/temp", temp);
        if (temp.kind != FixtureFile::Missing)
            thermal.push_back({dir + "/temp", reference_name(type, ("thermal_zone" + std::to_string(i)).c_str()), temp});
    }
    const int chips = in.ConsumeIntegralInRange(0, 3);
    for (int c = 0; c < chips; ++c) {
        const std::string dir = g_root + "/class/hwmon/hwmon" + std::to_string(c);
        fs::create_directories(dir);
        const int inputs = in.ConsumeIntegralInRange(0, 5);
        for (int k = 0; k < inputs; ++k) {
            const std::string input = "temp" + std::to_string(in.ConsumeIntegralInRange(1, 20));
            const std::string stem = dir + "/" + input;
            if (fs::exists(stem + "_input")) continue;
            FixtureFile temp = make_file(in), label = make_file(in);
            if (temp.kind == FixtureFile::Missing) temp.kind = FixtureFile::Regular;
            put(stem + "_input", temp);
            put(stem + "_label", label);
            const std::string unlabelled = "hwmon" + std::to_string(c) + " " + input;
            hwmon.push_back({stem + "_input", reference_name(label, unlabelled.c_str()), temp, c,
                             std::stoi(input.substr(4))});
        }
    }
    const char* const kSupplies[] = {"AC", "BAT0", "BAT1", "BAT10", "BATX", "BAT", "XBAT0"};
    std::vector<std::pair<std::string, FixtureFile>> supplies;
    for (const char* name : kSupplies) {
        if (!in.ConsumeBool()) continue;
        const std::string dir = g_root + "/class/power_supply/" + name;
        fs::create_directories(dir);
        FixtureFile capacity = make_file(in);
        put(dir + "/capacity", capacity);
        supplies.emplace_back(name, capacity);
    }

    // Natural order: thermal zones by number (made in that order), then the chips by number
    // (without device links or names their directories order them) and their inputs by number;
    // 64 at most; names met again numbered.
    std::sort(hwmon.begin(), hwmon.end(), [](const ExpectedZone& a, const ExpectedZone& b) {
        return a.chip != b.chip ? a.chip < b.chip : a.input < b.input;
    });
    std::vector<ExpectedZone> expected = thermal;
    expected.insert(expected.end(), hwmon.begin(), hwmon.end());
    reference_unique_names(expected);
    if (expected.size() > size_t(kMaxZones)) expected.resize(kMaxZones);

    for (ThermalZone& z : g_table) {
        std::strcpy(z.name, "untouched");
        z.history.count = 777;
        z.history.has_reading = 1;
    }
    const int n = discover_zones(g_table, g_root.c_str());
    FUZZ_CHECK(n == int(expected.size()), "%d zones, expected %zu", n, expected.size());
    for (int i = 0; i < n; ++i) {
        const ThermalZone& z = g_table[i];
        FUZZ_CHECK(std::memchr(z.name, '\0', sizeof z.name) && std::memchr(z.path, '\0', sizeof z.path),
                   "zone %d: unterminated text", i);
        FUZZ_CHECK(expected[size_t(i)].name == z.name, "zone %d named '%s', expected '%s'", i,
                   z.name, expected[size_t(i)].name.c_str());
        FUZZ_CHECK(expected[size_t(i)].path == z.path, "zone %d path %s, expected %s", i, z.path,
                   expected[size_t(i)].path.c_str());
        FUZZ_CHECK(z.history.count == 0 && z.history.has_reading == 0, "zone %d history kept", i);
        FUZZ_CHECK(std::memchr(z.chip, '\0', sizeof z.chip) && z.chip[0], "zone %d: no chip", i);
        const SensorLimit limit = read_zone_limit(z);
        FUZZ_CHECK(limit.source ? limit.millidegrees > 0 : limit.millidegrees == 0, "zone %d: limit %ld from %s", i,
                   limit.millidegrees, limit.source ? limit.source : "nowhere");
        const std::optional<long> got = read_millidegrees(z.path);
        const std::optional<long> want = reference_number(expected[size_t(i)].temp);
        FUZZ_CHECK(got == want, "zone %d read %ld (%d), expected %ld (%d)", i, got.value_or(0),
                   int(got.has_value()), want.value_or(0), int(want.has_value()));
    }
    for (int i = n; i < kMaxZones; ++i)
        FUZZ_CHECK(std::strcmp(g_table[i].name, "untouched") == 0 && g_table[i].history.count == 777,
                   "entry %d beyond the count was written", i);

    const std::vector<std::string> summary = read_system_summary(g_root.c_str());
    FUZZ_CHECK(summary.size() == 2, "%zu summary texts", summary.size());
    long best = -1;
    for (const auto& [path, file] : thermal_temps)
        if (std::optional<long> v = reference_number(file); v && *v > best) best = *v;
    const std::string hottest = best > -1 ? std::to_string(best) : "";
    FUZZ_CHECK(summary[0] == hottest, "hottest '%s', expected '%s'", summary[0].c_str(), hottest.c_str());

    // The battery is the first BAT* entry, in the directory's own order, that yields a number.
    std::string battery;
    if (DIR* dir = opendir((g_root + "/class/power_supply").c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, "BAT", 3) != 0) continue;
            for (const auto& [name, file] : supplies)
                if (name == e->d_name)
                    if (std::optional<long> v = reference_number(file)) battery = std::to_string(*v);
            if (!battery.empty()) break;
        }
        closedir(dir);
    }
    FUZZ_CHECK(summary[1] == battery, "battery '%s', expected '%s'", summary[1].c_str(), battery.c_str());
    return 0;
}
