// Sensor discovery over small fixture trees of random shape: thermal zones, trip points, hwmon
// chips and inputs and batteries under random numbers, each file there, missing, a directory
// or random bytes, and whole class directories missing. The tree follows each input with the
// fewest changes. Order, names, drivers, chip labels, identity, limits, readings (also through
// descriptors kept open while the files come and go) and the summary are compared with a
// reference reading of the tree.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "monitor/sensors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/fuzz/fuzz_sysfs.h"

namespace {

FuzzTree g_tree;
std::unique_ptr<ThermalZone[]> g_table;

const char* const kTripTypes[] = {"passive", "critical", "hot", "active"};

struct ExpectedZone {
    std::string path, name, driver;
    std::optional<long> reading;
    long limit = 0;
    const char* source = nullptr;
    std::string chip, sensor;  // node exporter's labels
};

// Every temperature file read so far, kept open from input to input while the tree changes
// under it: removed, made a directory, made again.
std::map<std::string, SensorFile> g_kept;

// Puts `node` at `rel` when there is one.
void put(FuzzTreeShape& shape, const std::string& rel, const std::optional<FuzzNode>& node)
{
    if (node) fuzz_tree_put(shape, rel, *node);
}

// Distinct numbers from 0..hi, as many as the input asks for, at most `most`.
std::vector<int> numbers(FuzzedDataProvider& in, int lo, int hi, int most)
{
    std::set<int> s;
    const int n = in.ConsumeIntegralInRange(0, most);
    for (int i = 0; i < n; ++i) s.insert(in.ConsumeIntegralInRange(lo, hi));
    return {s.begin(), s.end()};
}

std::string text_or(const std::string& s, const std::string& fallback) { return s.empty() ? fallback : s; }

// An hwmon directory with its chip label and inputs.
struct Chip {
    std::string dir, label;
    std::vector<ExpectedZone> inputs;
};

const char* const kChipNames[] = {"coretemp", "nct6798", "Core-Temp", "nvme", "__x__", "k10temp\n"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_tree.root = fuzz_scratch_dir("sensors-tree");
    g_table.reset(new ThermalZone[kMaxZones]());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    FuzzTreeShape shape;
    std::vector<ExpectedZone> thermal;
    std::vector<Chip> chips;
    std::vector<std::optional<FuzzNode>> thermal_temps;  // every thermal_zone* entry's temp

    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_put(shape, "class/thermal", FuzzNode{true, {}});
        for (int i : numbers(in, 0, 12, 4)) {
            const std::string dir = "class/thermal/thermal_zone" + std::to_string(i);
            fuzz_tree_put(shape, dir, FuzzNode{true, {}});
            const std::optional<FuzzNode> temp = fuzz_file(in), type = fuzz_file(in);
            put(shape, dir + "/temp", temp);
            put(shape, dir + "/type", type);
            thermal_temps.push_back(temp);
            // Trip points in glob order: passive ones first, then critical ones.
            std::vector<std::optional<long>> passive, critical;
            for (int k : numbers(in, 0, 3, 3)) {
                const std::string stem = dir + "/trip_point_" + std::to_string(k);
                const std::optional<FuzzNode> ttype = fuzz_file(in, kTripTypes, std::size(kTripTypes));
                const std::optional<FuzzNode> ttemp = fuzz_file(in);
                put(shape, stem + "_type", ttype);
                put(shape, stem + "_temp", ttemp);
                const std::string word = fuzz_reference_line(ttype);
                if (word == "passive") passive.push_back(fuzz_reference_number(ttemp));
                if (word == "critical") critical.push_back(fuzz_reference_number(ttemp));
            }
            if (!temp) continue;
            const std::string sensor = "thermal_zone" + std::to_string(i);
            ExpectedZone z{g_tree.root + "/" + dir + "/temp", text_or(fuzz_reference_line(type), sensor),
                           "thermal", fuzz_reference_number(temp), 0, nullptr, "thermal", sensor};
            for (const auto& [list, source] : {std::pair{&passive, "passive"}, std::pair{&critical, "critical"}}) {
                for (const std::optional<long>& v : *list)
                    if (long low = fuzz_lowest_limit({v}); low && (z.limit == 0 || low < z.limit)) z.limit = low;
                if (z.limit) {
                    z.source = source;
                    break;
                }
            }
            thermal.push_back(z);
        }
    }
    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_put(shape, "class/hwmon", FuzzNode{true, {}});
        for (int c : numbers(in, 0, 12, 2)) {
            const std::string chip_dir = "hwmon" + std::to_string(c);
            const std::string dir = "class/hwmon/" + chip_dir;
            fuzz_tree_put(shape, dir, FuzzNode{true, {}});
            const std::optional<FuzzNode> name = fuzz_file(in, kChipNames, std::size(kChipNames));
            put(shape, dir + "/name", name);
            const std::string driver = text_or(fuzz_reference_line(name), chip_dir);
            Chip chip{chip_dir, text_or(fuzz_reference_label(name), chip_dir), {}};
            for (int k : numbers(in, 1, 12, 3)) {
                const std::string stem = dir + "/temp" + std::to_string(k);
                const std::optional<FuzzNode> input = fuzz_file(in), label = fuzz_file(in);
                const std::optional<FuzzNode> max = fuzz_file(in), crit = fuzz_file(in);
                put(shape, stem + "_input", input);
                put(shape, stem + "_label", label);
                put(shape, stem + "_max", max);
                put(shape, stem + "_crit", crit);
                if (!input) continue;
                const std::string sensor = "temp" + std::to_string(k);
                ExpectedZone z{g_tree.root + "/" + stem + "_input", text_or(fuzz_reference_line(label), driver + " " + sensor),
                               driver, fuzz_reference_number(input), 0, nullptr, chip.label, sensor};
                if ((z.limit = fuzz_lowest_limit({fuzz_reference_number(max)}))) z.source = "max";
                else if ((z.limit = fuzz_lowest_limit({fuzz_reference_number(crit)}))) z.source = "crit";
                chip.inputs.push_back(z);
            }
            if (!chip.inputs.empty()) chips.push_back(chip);
        }
    }
    const char* const kSupplies[] = {"AC", "BAT0", "BAT1", "BAT10", "BATX", "XBAT0"};
    std::vector<std::pair<std::string, std::optional<FuzzNode>>> supplies;
    if (in.ConsumeIntegralInRange(0, 7) != 0) {
        fuzz_tree_put(shape, "class/power_supply", FuzzNode{true, {}});
        for (const char* name : kSupplies) {
            if (!in.ConsumeBool()) continue;
            const std::string dir = std::string("class/power_supply/") + name;
            fuzz_tree_put(shape, dir, FuzzNode{true, {}});
            const std::optional<FuzzNode> capacity = fuzz_file(in);
            put(shape, dir + "/capacity", capacity);
            supplies.emplace_back(name, capacity);
        }
    }
    fuzz_tree_apply(g_tree, std::move(shape));

    // Natural order: the thermal zones by number, then the chips by label (then directory) and
    // each chip's inputs by number; names met again numbered.
    std::sort(thermal.begin(), thermal.end(),
              [](const ExpectedZone& a, const ExpectedZone& b) { return natural_less(a.path, b.path); });
    std::sort(chips.begin(), chips.end(), [](const Chip& a, const Chip& b) {
        return a.label != b.label ? natural_less(a.label, b.label) : natural_less(a.dir, b.dir);
    });
    std::vector<ExpectedZone> expected = thermal;
    for (Chip& c : chips) {
        std::sort(c.inputs.begin(), c.inputs.end(),
                  [](const ExpectedZone& a, const ExpectedZone& b) { return natural_less(a.sensor, b.sensor); });
        expected.insert(expected.end(), c.inputs.begin(), c.inputs.end());
    }
    std::vector<std::string> names;
    for (const ExpectedZone& e : expected) names.push_back(e.name);
    fuzz_reference_unique_names(names);
    for (size_t i = 0; i < expected.size(); ++i) expected[i].name = names[i];

    // One discovery per input, half of them through the zone table and half as the full
    // descriptions: the table is filled from the same list, so each input pays for one.
    const bool through_table = in.ConsumeBool();
    std::vector<std::string> paths;
    if (through_table) {
        for (int i = 0; i < kMaxZones; ++i) {
            std::strcpy(g_table[i].name, "untouched");
            g_table[i].history.count = 777;
            g_table[i].history.has_reading = 1;
        }
        const int n = discover_zones(g_table.get(), g_tree.root.c_str());
        FUZZ_CHECK(n == int(expected.size()), "%d zones, expected %zu", n, expected.size());
        for (int i = 0; i < n; ++i) {
            const ThermalZone& z = g_table[i];
            const ExpectedZone& e = expected[size_t(i)];
            FUZZ_CHECK(std::memchr(z.name, '\0', sizeof z.name) && std::memchr(z.path, '\0', sizeof z.path) &&
                           std::memchr(z.chip, '\0', sizeof z.chip),
                       "zone %d: unterminated text", i);
            FUZZ_CHECK(e.path == z.path, "zone %d path %s, expected %s", i, z.path, e.path.c_str());
            FUZZ_CHECK(e.name == z.name, "zone %d named '%s', expected '%s'", i, z.name, e.name.c_str());
            FUZZ_CHECK(e.driver == z.chip, "zone %d of driver '%s', expected '%s'", i, z.chip, e.driver.c_str());
            FUZZ_CHECK(z.history.count == 0 && z.history.has_reading == 0, "zone %d history kept", i);
            paths.push_back(z.path);
        }
        for (int i = n; i < kMaxZones; ++i)
            FUZZ_CHECK(std::strcmp(g_table[i].name, "untouched") == 0 && g_table[i].history.count == 777,
                       "entry %d beyond the count was written", i);
    } else {
        const std::vector<SensorInfo> sensors = discover_sensors(g_tree.root.c_str());
        FUZZ_CHECK(sensors.size() == expected.size(), "%zu sensors, expected %zu", sensors.size(), expected.size());
        for (size_t i = 0; i < sensors.size(); ++i) {
            const SensorInfo& s = sensors[i];
            const ExpectedZone& e = expected[i];
            FUZZ_CHECK(s.path == e.path && s.name == e.name && s.driver == e.driver && s.chip == e.chip &&
                           s.sensor == e.sensor,
                       "sensor %zu: %s '%s' driver '%s' chip '%s' sensor '%s', expected %s '%s' driver '%s' chip "
                       "'%s' sensor '%s'",
                       i, s.path.c_str(), s.name.c_str(), s.driver.c_str(), s.chip.c_str(), s.sensor.c_str(),
                       e.path.c_str(), e.name.c_str(), e.driver.c_str(), e.chip.c_str(), e.sensor.c_str());
            paths.push_back(s.path);
        }
        // What the exporter asks when it opens an input again: right after discovery, with the
        // tree as it was, every input is still the one described. One per input, for its cost.
        if (!sensors.empty()) {
            const SensorInfo& s = sensors[in.ConsumeIntegralInRange<size_t>(0, sensors.size() - 1)];
            FUZZ_CHECK(sensor_still_same(s), "%s no longer the same", s.path.c_str());
        }
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const ExpectedZone& e = expected[i];
        const char* path = paths[i].c_str();
        const SensorLimit limit = read_zone_limit(path);
        FUZZ_CHECK(limit.millidegrees == e.limit &&
                       (e.source ? limit.source && std::strcmp(limit.source, e.source) == 0 : !limit.source),
                   "zone %zu: limit %ld from %s, expected %ld from %s", i, limit.millidegrees,
                   limit.source ? limit.source : "nowhere", e.limit, e.source ? e.source : "nowhere");
        const std::optional<long> got = read_integer_file(path);
        const std::optional<long> kept = sensor_read(g_kept[e.path], path);
        FUZZ_CHECK(got == e.reading && kept == e.reading, "zone %zu read %ld (%d), kept %ld (%d), expected %ld (%d)",
                   i, got.value_or(0), int(got.has_value()), kept.value_or(0), int(kept.has_value()),
                   e.reading.value_or(0), int(e.reading.has_value()));
    }

    const std::vector<std::string> summary = read_system_summary(g_tree.root.c_str());
    FUZZ_CHECK(summary.size() == 2, "%zu summary texts", summary.size());
    long best = -1;
    for (const std::optional<FuzzNode>& temp : thermal_temps)
        if (std::optional<long> v = fuzz_reference_number(temp); v && *v > best) best = *v;
    const std::string hottest = best > -1 ? std::to_string(best) : "";
    FUZZ_CHECK(summary[0] == hottest, "hottest '%s', expected '%s'", summary[0].c_str(), hottest.c_str());

    // The battery is the first BAT* entry, in the directory's own order, that yields a number.
    std::string battery;
    if (DIR* dir = opendir((g_tree.root + "/class/power_supply").c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, "BAT", 3) != 0) continue;
            for (const auto& [name, file] : supplies)
                if (name == e->d_name)
                    if (std::optional<long> v = fuzz_reference_number(file)) battery = std::to_string(*v);
            if (!battery.empty()) break;
        }
        closedir(dir);
    }
    FUZZ_CHECK(summary[1] == battery, "battery '%s', expected '%s'", summary[1].c_str(), battery.c_str());
    return 0;
}
