// Sensor discovery over small fixture trees of random shape: thermal zones, trip points, hwmon
// chips and inputs and batteries under random numbers, each file there, missing, a directory
// or random bytes, and whole class directories missing. The tree follows each input with the
// fewest changes. Order, names, drivers, chip labels, identity, limits, readings (also through
// descriptors kept open while the files come and go) and the summary are compared with a
// reference reading of the tree.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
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
    const std::string* path;  // the slot's, under the root
    std::string name, driver;
    std::optional<long> reading;
    long limit = 0;
    const char* source = nullptr;
    std::string chip, sensor;  // node exporter's labels
    int slot;
};

// Where each possible entry of the tree is: zones and chips 0-12, trip points 0-3, hwmon
// inputs 1-12, and the supplies below.
constexpr int kNumbers = 13, kTrips = 4;
const char* const kSupplies[] = {"AC", "BAT0", "BAT1", "BAT10", "BATX", "XBAT0"};
constexpr int kSupplyCount = int(std::size(kSupplies));
struct Slots {
    int thermal, hwmon, power_supply;
    struct Zone {
        int dir, temp, type, trip_type[kTrips], trip_temp[kTrips];
    } zone[kNumbers];
    struct Chip {
        int dir, name, input[kNumbers], label[kNumbers], max[kNumbers], crit[kNumbers];
    } chip[kNumbers];
    int supply[kSupplyCount], capacity[kSupplyCount];
} g_slots;
std::vector<std::string> g_paths;  // root + "/" + each slot's path

// Every temperature file read so far, by slot, kept open from input to input while the tree
// changes under it: removed, made a directory, made again.
std::vector<SensorFile> g_kept;

// Puts the file the input describes at `slot`, unless it says there is none; what is there
// afterwards, nullptr for nothing.
const FuzzNode* put(FuzzedDataProvider& in, int slot, const char* const* words = nullptr, size_t word_count = 0)
{
    FuzzTree::Slot& s = g_tree.slots[size_t(slot)];
    if (!fuzz_file(in, s.want_node, words, word_count)) return nullptr;
    fuzz_tree_mark(g_tree, slot, s.want_node.directory);
    return &s.want_node;
}

// Distinct numbers from lo..hi in increasing order, as many as the input asks for, at most
// `most`; returned as a bit set.
unsigned numbers(FuzzedDataProvider& in, int lo, int hi, int most)
{
    unsigned set = 0;
    const int n = in.ConsumeIntegralInRange(0, most);
    for (int i = 0; i < n; ++i) set |= 1u << in.ConsumeIntegralInRange(lo, hi);
    return set;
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
    auto slot = [](const std::string& rel) { return fuzz_tree_slot(g_tree, rel); };
    g_slots.thermal = slot("class/thermal");
    for (int i = 0; i < kNumbers; ++i) {
        const std::string dir = "class/thermal/thermal_zone" + std::to_string(i);
        Slots::Zone& z = g_slots.zone[i];
        z.dir = slot(dir);
        z.temp = slot(dir + "/temp");
        z.type = slot(dir + "/type");
        for (int k = 0; k < kTrips; ++k) {
            z.trip_type[k] = slot(dir + "/trip_point_" + std::to_string(k) + "_type");
            z.trip_temp[k] = slot(dir + "/trip_point_" + std::to_string(k) + "_temp");
        }
    }
    g_slots.hwmon = slot("class/hwmon");
    for (int c = 0; c < kNumbers; ++c) {
        const std::string dir = "class/hwmon/hwmon" + std::to_string(c);
        Slots::Chip& chip = g_slots.chip[c];
        chip.dir = slot(dir);
        chip.name = slot(dir + "/name");
        for (int k = 1; k < kNumbers; ++k) {
            const std::string stem = dir + "/temp" + std::to_string(k);
            chip.input[k] = slot(stem + "_input");
            chip.label[k] = slot(stem + "_label");
            chip.max[k] = slot(stem + "_max");
            chip.crit[k] = slot(stem + "_crit");
        }
    }
    g_slots.power_supply = slot("class/power_supply");
    for (int i = 0; i < kSupplyCount; ++i) {
        g_slots.supply[i] = slot(std::string("class/power_supply/") + kSupplies[i]);
        g_slots.capacity[i] = slot(std::string("class/power_supply/") + kSupplies[i] + "/capacity");
    }
    for (const FuzzTree::Slot& s : g_tree.slots) g_paths.push_back(g_tree.root + "/" + s.rel);
    g_kept.assign(g_tree.slots.size(), SensorFile{});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<ExpectedZone> thermal;
    std::vector<Chip> chips;
    std::vector<int> thermal_temps;  // the temp slot of every thermal_zone* entry

    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.thermal);
        const unsigned set = numbers(in, 0, 12, 3);
        for (int i = 0; i < kNumbers; ++i) {
            if (!(set >> i & 1)) continue;
            const Slots::Zone& zs = g_slots.zone[i];
            fuzz_tree_mkdir(g_tree, zs.dir);
            const FuzzNode* temp = put(in, zs.temp);
            const FuzzNode* type = put(in, zs.type);
            thermal_temps.push_back(zs.temp);
            // Trip points in glob order: passive ones first, then critical ones.
            std::optional<long> passive[kTrips], critical[kTrips];
            const unsigned trips = numbers(in, 0, 3, 3);
            for (int k = 0; k < kTrips; ++k) {
                if (!(trips >> k & 1)) continue;
                const FuzzNode* ttype = put(in, zs.trip_type[k], kTripTypes, std::size(kTripTypes));
                const FuzzNode* ttemp = put(in, zs.trip_temp[k]);
                const std::string word = fuzz_reference_line(ttype);
                if (word == "passive") passive[k] = fuzz_reference_number(ttemp);
                if (word == "critical") critical[k] = fuzz_reference_number(ttemp);
            }
            if (!temp) continue;
            const std::string sensor = "thermal_zone" + std::to_string(i);
            ExpectedZone z{&g_paths[size_t(zs.temp)], text_or(fuzz_reference_line(type), sensor),
                           "thermal", fuzz_reference_number(temp), 0, nullptr, "thermal", sensor, zs.temp};
            for (const auto& [list, source] : {std::pair{&passive, "passive"}, std::pair{&critical, "critical"}}) {
                for (const std::optional<long>& v : *list)
                    if (long low = fuzz_lowest_limit({v}); low && (z.limit == 0 || low < z.limit)) z.limit = low;
                if (z.limit) {
                    z.source = source;
                    break;
                }
            }
            thermal.push_back(std::move(z));
        }
    }
    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.hwmon);
        const unsigned set = numbers(in, 0, 12, 2);
        for (int c = 0; c < kNumbers; ++c) {
            if (!(set >> c & 1)) continue;
            const Slots::Chip& cs = g_slots.chip[c];
            const std::string chip_dir = "hwmon" + std::to_string(c);
            fuzz_tree_mkdir(g_tree, cs.dir);
            const FuzzNode* name = put(in, cs.name, kChipNames, std::size(kChipNames));
            const std::string driver = text_or(fuzz_reference_line(name), chip_dir);
            Chip chip{chip_dir, text_or(fuzz_reference_label(name), chip_dir), {}};
            const unsigned inputs = numbers(in, 1, 12, 2);
            for (int k = 1; k < kNumbers; ++k) {
                if (!(inputs >> k & 1)) continue;
                const FuzzNode* input = put(in, cs.input[k]);
                const FuzzNode* label = put(in, cs.label[k]);
                const FuzzNode* max = put(in, cs.max[k]);
                const FuzzNode* crit = put(in, cs.crit[k]);
                if (!input) continue;
                const std::string sensor = "temp" + std::to_string(k);
                ExpectedZone z{&g_paths[size_t(cs.input[k])], text_or(fuzz_reference_line(label), driver + " " + sensor),
                               driver, fuzz_reference_number(input), 0, nullptr, chip.label, sensor, cs.input[k]};
                if ((z.limit = fuzz_lowest_limit({fuzz_reference_number(max)}))) z.source = "max";
                else if ((z.limit = fuzz_lowest_limit({fuzz_reference_number(crit)}))) z.source = "crit";
                chip.inputs.push_back(std::move(z));
            }
            if (!chip.inputs.empty()) chips.push_back(std::move(chip));
        }
    }
    bool supplied[kSupplyCount] = {};
    if (in.ConsumeIntegralInRange(0, 7) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.power_supply);
        for (int i = 0; i < kSupplyCount; ++i) {
            if (!in.ConsumeBool()) continue;
            fuzz_tree_mkdir(g_tree, g_slots.supply[i]);
            put(in, g_slots.capacity[i]);
            supplied[i] = true;
        }
    }
    fuzz_tree_apply(g_tree);

    // Natural order: the thermal zones by number, then the chips by label (then directory) and
    // each chip's inputs by number; names met again numbered.
    std::sort(thermal.begin(), thermal.end(),
              [](const ExpectedZone& a, const ExpectedZone& b) { return natural_less(*a.path, *b.path); });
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
    if (through_table) {
        // Entries a discovery filled are marked again; those past its count still are.
        static int filled = kMaxZones;
        for (int i = 0; i < filled; ++i) {
            std::strcpy(g_table[i].name, "untouched");
            g_table[i].history.count = 777;
            g_table[i].history.has_reading = 1;
        }
        const int n = discover_zones(g_table.get(), g_tree.root.c_str());
        filled = n;
        FUZZ_CHECK(n == int(expected.size()), "%d zones, expected %zu", n, expected.size());
        for (int i = 0; i < n; ++i) {
            const ThermalZone& z = g_table[i];
            const ExpectedZone& e = expected[size_t(i)];
            FUZZ_CHECK(std::memchr(z.name, '\0', sizeof z.name) && std::memchr(z.path, '\0', sizeof z.path) &&
                           std::memchr(z.chip, '\0', sizeof z.chip),
                       "zone %d: unterminated text", i);
            FUZZ_CHECK(*e.path == z.path, "zone %d path %s, expected %s", i, z.path, e.path->c_str());
            FUZZ_CHECK(e.name == z.name, "zone %d named '%s', expected '%s'", i, z.name, e.name.c_str());
            FUZZ_CHECK(e.driver == z.chip, "zone %d of driver '%s', expected '%s'", i, z.chip, e.driver.c_str());
            FUZZ_CHECK(z.history.count == 0 && z.history.has_reading == 0, "zone %d history kept", i);
        }
        // Filling an entry resets its history, and names it.
        for (int i = n; i < kMaxZones; ++i)
            FUZZ_CHECK(g_table[i].history.count == 777 && g_table[i].history.has_reading == 1 &&
                           g_table[i].name[0] == 'u' && g_table[i].name[9] == '\0',
                       "entry %d beyond the count was written", i);
    } else {
        const std::vector<SensorInfo> sensors = discover_sensors(g_tree.root.c_str());
        FUZZ_CHECK(sensors.size() == expected.size(), "%zu sensors, expected %zu", sensors.size(), expected.size());
        for (size_t i = 0; i < sensors.size(); ++i) {
            const SensorInfo& s = sensors[i];
            const ExpectedZone& e = expected[i];
            FUZZ_CHECK(s.path == *e.path && s.name == e.name && s.driver == e.driver && s.chip == e.chip &&
                           s.sensor == e.sensor,
                       "sensor %zu: %s '%s' driver '%s' chip '%s' sensor '%s', expected %s '%s' driver '%s' chip "
                       "'%s' sensor '%s'",
                       i, s.path.c_str(), s.name.c_str(), s.driver.c_str(), s.chip.c_str(), s.sensor.c_str(),
                       e.path->c_str(), e.name.c_str(), e.driver.c_str(), e.chip.c_str(), e.sensor.c_str());
        }
        // What the exporter asks when it opens an input again: right after discovery, with the
        // tree as it was, every input is still the one described. One per input, for its cost.
        if (!sensors.empty()) {
            const SensorInfo& s = sensors[in.ConsumeIntegralInRange<size_t>(0, sensors.size() - 1)];
            FUZZ_CHECK(sensor_still_same(s), "%s no longer the same", s.path.c_str());
        }
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedZone& e = expected[i];
        const char* path = e.path->c_str();
        const SensorLimit limit = read_zone_limit(path);
        FUZZ_CHECK(limit.millidegrees == e.limit &&
                       (e.source ? limit.source && std::strcmp(limit.source, e.source) == 0 : !limit.source),
                   "zone %zu: limit %ld from %s, expected %ld from %s", i, limit.millidegrees,
                   limit.source ? limit.source : "nowhere", e.limit, e.source ? e.source : "nowhere");
        const std::optional<long> got = read_integer_file(path);
        const std::optional<long> kept = sensor_read(g_kept[size_t(e.slot)], path);
        FUZZ_CHECK(got == e.reading && kept == e.reading, "zone %zu read %ld (%d), kept %ld (%d), expected %ld (%d)",
                   i, got.value_or(0), int(got.has_value()), kept.value_or(0), int(kept.has_value()),
                   e.reading.value_or(0), int(e.reading.has_value()));
    }

    const std::vector<std::string> summary = read_system_summary(g_tree.root.c_str());
    FUZZ_CHECK(summary.size() == 2, "%zu summary texts", summary.size());
    long best = -1;
    for (int temp : thermal_temps)
        if (std::optional<long> v = fuzz_reference_number(fuzz_tree_node(g_tree, temp)); v && *v > best) best = *v;
    const std::string hottest = best > -1 ? std::to_string(best) : "";
    FUZZ_CHECK(summary[0] == hottest, "hottest '%s', expected '%s'", summary[0].c_str(), hottest.c_str());

    // The battery is the first BAT* entry, in the directory's own order, that yields a number;
    // the order is asked of the directory only when two or more do.
    std::optional<long> capacity[kSupplyCount];
    int numbered = 0;
    for (int i = 0; i < kSupplyCount; ++i)
        if (supplied[i] && std::strncmp(kSupplies[i], "BAT", 3) == 0)
            numbered += (capacity[i] = fuzz_reference_number(fuzz_tree_node(g_tree, g_slots.capacity[i]))).has_value();
    std::string battery;
    for (int i = 0; numbered == 1 && i < kSupplyCount; ++i)
        if (capacity[i]) battery = std::to_string(*capacity[i]);
    const int dir = numbered > 1 ? openat(g_tree.fd, "class/power_supply", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dir >= 0) {
        alignas(dirent64) char buf[4096];
        for (ssize_t got; battery.empty() && (got = getdents64(dir, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; battery.empty() && at < got;) {
                const dirent64* e = reinterpret_cast<const dirent64*>(buf + at);
                at += e->d_reclen;
                for (int i = 0; i < kSupplyCount; ++i)
                    if (capacity[i] && std::strcmp(kSupplies[i], e->d_name) == 0) battery = std::to_string(*capacity[i]);
            }
        }
        close(dir);
    }
    FUZZ_CHECK(summary[1] == battery, "battery '%s', expected '%s'", summary[1].c_str(), battery.c_str());
    return 0;
}
