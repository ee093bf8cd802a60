// Sensor discovery over small fixture trees of random shape: thermal zones, hwmon chips and
// inputs under random numbers, each file there, missing, a directory or random bytes, and whole
// class directories missing. The tree follows each input with the fewest changes. Order,
// names, drivers, chip labels and identity are compared with a reference reading of the tree.
// Over such trees, the readings are fuzz_sensors_tree_reads's part, limits and the summary
// fuzz_sensors_tree_limits's.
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

struct ExpectedZone {
    const std::string* path;  // the slot's, under the root
    std::string name, driver;
    std::string chip, sensor;  // node exporter's labels
};

// Where each possible entry of the tree is: zones and chips 0-12, hwmon inputs 1-12.
constexpr int kNumbers = 13;
struct Slots {
    int thermal, hwmon;
    struct Zone {
        int dir, temp, type;
    } zone[kNumbers];
    struct Chip {
        int dir, name, input[kNumbers], label[kNumbers];
    } chip[kNumbers];
} g_slots;
std::vector<std::string> g_paths;  // root + "/" + each slot's path

const FuzzNode* put(FuzzedDataProvider& in, int slot, const char* const* words = nullptr, size_t word_count = 0)
{
    return fuzz_tree_put(in, g_tree, slot, words, word_count);
}

// A temperature file, a directory in its place, or nothing: discovery looks only at which.
const FuzzNode* put_entry(FuzzedDataProvider& in, int slot)
{
    FuzzTree::Slot& s = g_tree.slots[size_t(slot)];
    const int what = in.ConsumeIntegralInRange(0, 7);
    if (what == 0) return nullptr;
    s.want_node.bytes.clear();
    fuzz_tree_mark(g_tree, slot, what == 1);
    return &s.want_node;
}

// An hwmon directory with its chip label and inputs.
struct Chip {
    std::string dir, label;
    std::vector<ExpectedZone> inputs;
};

const char* const kChipNames[] = {"coretemp", "nct6798", "Core-Temp", "nvme", "__x__", "k10temp\n",
                                  kFuzzLongUtf8Names[0], kFuzzLongUtf8Names[1]};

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
        }
    }
    for (const FuzzTree::Slot& s : g_tree.slots) g_paths.push_back(g_tree.root + "/" + s.rel);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<ExpectedZone> thermal;
    std::vector<Chip> chips;

    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.thermal);
        const unsigned set = fuzz_numbers(in, 0, 12, 3);
        for (int i = 0; i < kNumbers; ++i) {
            if (!(set >> i & 1)) continue;
            const Slots::Zone& zs = g_slots.zone[i];
            fuzz_tree_mkdir(g_tree, zs.dir);
            const FuzzNode* temp = put_entry(in, zs.temp);
            const FuzzNode* type = put(in, zs.type, kChipNames, std::size(kChipNames));
            if (!temp) continue;
            const std::string sensor = "thermal_zone" + std::to_string(i);
            ExpectedZone z{&g_paths[size_t(zs.temp)], fuzz_text_or(fuzz_reference_line(type), sensor),
                           "thermal", "thermal", sensor};
            thermal.push_back(std::move(z));
        }
    }
    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.hwmon);
        const unsigned set = fuzz_numbers(in, 0, 12, 2);
        for (int c = 0; c < kNumbers; ++c) {
            if (!(set >> c & 1)) continue;
            const Slots::Chip& cs = g_slots.chip[c];
            const std::string chip_dir = "hwmon" + std::to_string(c);
            fuzz_tree_mkdir(g_tree, cs.dir);
            const FuzzNode* name = put(in, cs.name, kChipNames, std::size(kChipNames));
            const std::string driver = fuzz_text_or(fuzz_reference_line(name), chip_dir);
            Chip chip{chip_dir, fuzz_text_or(fuzz_reference_label(name), chip_dir), {}};
            const unsigned inputs = fuzz_numbers(in, 1, 12, 2);
            for (int k = 1; k < kNumbers; ++k) {
                if (!(inputs >> k & 1)) continue;
                const FuzzNode* input = put_entry(in, cs.input[k]);
                const FuzzNode* label = put(in, cs.label[k], kChipNames, std::size(kChipNames));
                if (!input) continue;
                const std::string sensor = "temp" + std::to_string(k);
                ExpectedZone z{&g_paths[size_t(cs.input[k])], fuzz_text_or(fuzz_reference_line(label), driver + " " + sensor),
                               driver, chip.label, sensor};
                chip.inputs.push_back(std::move(z));
            }
            if (!chip.inputs.empty()) chips.push_back(std::move(chip));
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
    std::vector<ExpectedZone> expected = std::move(thermal);
    for (Chip& c : chips) {
        std::sort(c.inputs.begin(), c.inputs.end(),
                  [](const ExpectedZone& a, const ExpectedZone& b) { return natural_less(a.sensor, b.sensor); });
        expected.insert(expected.end(), std::make_move_iterator(c.inputs.begin()), std::make_move_iterator(c.inputs.end()));
    }
    std::vector<std::string> names;
    names.reserve(expected.size());
    for (ExpectedZone& e : expected) names.push_back(std::move(e.name));
    fuzz_reference_unique_names(names);
    for (size_t i = 0; i < expected.size(); ++i) expected[i].name = std::move(names[i]);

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
    return 0;
}
