// Temperature readings and the system summary over small fixture trees of random shape:
// thermal zones' temp files, hwmon inputs, batteries and other supplies under random numbers,
// each there, missing, a directory or random bytes, their directories missing too. The tree
// follows each input with the fewest changes, so a file comes, goes, turns into a directory
// and back from one input to the next. Every candidate path is read afresh and through a
// descriptor kept open from input to input, and both must give the reference reading of the
// tree as it is now; so must the summary's hottest zone and battery.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "monitor/sensors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/fuzz/fuzz_sysfs.h"

namespace {

FuzzTree g_tree;

// Zones and chips 0-12, hwmon inputs 1-12.
constexpr int kNumbers = 13;
int g_zone_dir[kNumbers], g_zone_temp[kNumbers], g_chip_dir[kNumbers], g_input[kNumbers][kNumbers];
int g_thermal, g_hwmon, g_power_supply;
const char* const kSupplies[] = {"AC", "BAT0", "BAT1", "BAT10", "BATX", "XBAT0"};
constexpr int kSupplyCount = int(std::size(kSupplies));
int g_supply[kSupplyCount], g_capacity[kSupplyCount];
std::vector<std::string> g_paths;  // root + "/" + each slot's path
std::vector<SensorFile> g_kept;    // by slot, open from input to input

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_tree.root = fuzz_scratch_dir("sensors-tree-reads");
    auto slot = [](const std::string& rel) { return fuzz_tree_slot(g_tree, rel); };
    g_thermal = slot("class/thermal");
    g_hwmon = slot("class/hwmon");
    for (int i = 0; i < kNumbers; ++i) {
        const std::string zone = "class/thermal/thermal_zone" + std::to_string(i);
        g_zone_dir[i] = slot(zone);
        g_zone_temp[i] = slot(zone + "/temp");
        const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
        g_chip_dir[i] = slot(chip);
        for (int k = 1; k < kNumbers; ++k) g_input[i][k] = slot(chip + "/temp" + std::to_string(k) + "_input");
    }
    g_power_supply = slot("class/power_supply");
    for (int i = 0; i < kSupplyCount; ++i) {
        g_supply[i] = slot(std::string("class/power_supply/") + kSupplies[i]);
        g_capacity[i] = slot(std::string("class/power_supply/") + kSupplies[i] + "/capacity");
    }
    for (const FuzzTree::Slot& s : g_tree.slots) g_paths.push_back(g_tree.root + "/" + s.rel);
    g_kept.assign(g_tree.slots.size(), SensorFile{});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<int> candidates;     // temperature slots, whatever the input puts there
    std::vector<int> thermal_temps;  // the temp slot of every thermal_zone* entry

    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_thermal);
        const unsigned set = fuzz_numbers(in, 0, 12, 3);
        for (int i = 0; i < kNumbers; ++i) {
            if (!(set >> i & 1)) continue;
            // Now and then the zone's directory alone, or nothing at all.
            if (in.ConsumeIntegralInRange(0, 7) != 0) fuzz_tree_mkdir(g_tree, g_zone_dir[i]);
            if (in.ConsumeIntegralInRange(0, 7) != 0) fuzz_tree_put(in, g_tree, g_zone_temp[i]);
            candidates.push_back(g_zone_temp[i]);
            thermal_temps.push_back(g_zone_temp[i]);
        }
    }
    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_hwmon);
        const unsigned set = fuzz_numbers(in, 0, 12, 2);
        for (int c = 0; c < kNumbers; ++c) {
            if (!(set >> c & 1)) continue;
            fuzz_tree_mkdir(g_tree, g_chip_dir[c]);
            const unsigned inputs = fuzz_numbers(in, 1, 12, 2);
            for (int k = 1; k < kNumbers; ++k) {
                if (!(inputs >> k & 1)) continue;
                fuzz_tree_put(in, g_tree, g_input[c][k]);
                candidates.push_back(g_input[c][k]);
            }
        }
    }
    bool supplied[kSupplyCount] = {};
    if (in.ConsumeIntegralInRange(0, 7) != 0) {
        fuzz_tree_mkdir(g_tree, g_power_supply);
        for (int i = 0; i < kSupplyCount; ++i) {
            if (!in.ConsumeBool()) continue;
            fuzz_tree_mkdir(g_tree, g_supply[i]);
            fuzz_tree_put(in, g_tree, g_capacity[i]);
            supplied[i] = true;
        }
    }
    fuzz_tree_apply(g_tree);

    for (int slot : candidates) {
        const char* path = g_paths[size_t(slot)].c_str();
        const std::optional<long> want = fuzz_reference_number(fuzz_tree_node(g_tree, slot));
        const std::optional<long> got = read_integer_file(path);
        const std::optional<long> kept = sensor_read(g_kept[size_t(slot)], path);
        FUZZ_CHECK(got == want && kept == want, "%s read %ld (%d), kept %ld (%d), expected %ld (%d)", path,
                   got.value_or(0), int(got.has_value()), kept.value_or(0), int(kept.has_value()), want.value_or(0),
                   int(want.has_value()));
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
            numbered += (capacity[i] = fuzz_reference_number(fuzz_tree_node(g_tree, g_capacity[i]))).has_value();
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
