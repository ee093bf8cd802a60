// Zone limits and the system summary over small fixture trees of random shape: thermal zones
// with trip points, hwmon inputs with max and crit, batteries and other supplies under random
// numbers, each file there, missing, a directory or random bytes, and whole class directories
// missing. The tree follows each input with the fewest changes. Every zone's limit and its
// source (also of zones with no temperature file or no directory), the hottest zone and the
// battery are compared with a reference reading of the tree.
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

const char* const kTripTypes[] = {"passive", "critical", "hot", "active"};

// Where each possible entry of the tree is: zones and chips 0-12, trip points 0-3, hwmon
// inputs 1-12, and the supplies below.
constexpr int kNumbers = 13, kTrips = 4;
const char* const kSupplies[] = {"AC", "BAT0", "BAT1", "BAT10", "BATX", "XBAT0"};
constexpr int kSupplyCount = int(std::size(kSupplies));
struct Slots {
    int thermal, hwmon, power_supply;
    struct Zone {
        int dir, temp, trip_type[kTrips], trip_temp[kTrips];
    } zone[kNumbers];
    struct Chip {
        int dir, max[kNumbers], crit[kNumbers];
    } chip[kNumbers];
    int supply[kSupplyCount], capacity[kSupplyCount];
} g_slots;
std::string g_zone_temp[kNumbers], g_chip_input[kNumbers][kNumbers];  // the paths limits are asked of

struct ExpectedLimit {
    const std::string* path;
    long limit = 0;
    const char* source = nullptr;
};

const FuzzNode* put(FuzzedDataProvider& in, int slot, const char* const* words = nullptr, size_t word_count = 0)
{
    return fuzz_tree_put(in, g_tree, slot, words, word_count);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_tree.root = fuzz_scratch_dir("sensors-tree-limits");
    auto slot = [](const std::string& rel) { return fuzz_tree_slot(g_tree, rel); };
    g_slots.thermal = slot("class/thermal");
    for (int i = 0; i < kNumbers; ++i) {
        const std::string dir = "class/thermal/thermal_zone" + std::to_string(i);
        Slots::Zone& z = g_slots.zone[i];
        z.dir = slot(dir);
        z.temp = slot(dir + "/temp");
        for (int k = 0; k < kTrips; ++k) {
            z.trip_type[k] = slot(dir + "/trip_point_" + std::to_string(k) + "_type");
            z.trip_temp[k] = slot(dir + "/trip_point_" + std::to_string(k) + "_temp");
        }
        g_zone_temp[i] = g_tree.root + "/" + dir + "/temp";
    }
    g_slots.hwmon = slot("class/hwmon");
    for (int c = 0; c < kNumbers; ++c) {
        const std::string dir = "class/hwmon/hwmon" + std::to_string(c);
        Slots::Chip& chip = g_slots.chip[c];
        chip.dir = slot(dir);
        for (int k = 1; k < kNumbers; ++k) {
            const std::string stem = dir + "/temp" + std::to_string(k);
            chip.max[k] = slot(stem + "_max");
            chip.crit[k] = slot(stem + "_crit");
            g_chip_input[c][k] = g_tree.root + "/" + stem + "_input";
        }
    }
    g_slots.power_supply = slot("class/power_supply");
    for (int i = 0; i < kSupplyCount; ++i) {
        g_slots.supply[i] = slot(std::string("class/power_supply/") + kSupplies[i]);
        g_slots.capacity[i] = slot(std::string("class/power_supply/") + kSupplies[i] + "/capacity");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<ExpectedLimit> expected;
    std::vector<int> thermal_temps;  // the temp slot of every thermal_zone* entry

    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.thermal);
        const unsigned set = fuzz_numbers(in, 0, 12, 3);
        for (int i = 0; i < kNumbers; ++i) {
            if (!(set >> i & 1)) continue;
            const Slots::Zone& zs = g_slots.zone[i];
            fuzz_tree_mkdir(g_tree, zs.dir);
            put(in, zs.temp);
            thermal_temps.push_back(zs.temp);
            // The lowest passive trip point, else the lowest critical one: whether the zone has
            // a temperature file or not, its limit is read from its directory.
            std::optional<long> passive[kTrips], critical[kTrips];
            const unsigned trips = fuzz_numbers(in, 0, 3, 3);
            for (int k = 0; k < kTrips; ++k) {
                if (!(trips >> k & 1)) continue;
                const FuzzNode* ttype = put(in, zs.trip_type[k], kTripTypes, std::size(kTripTypes));
                const FuzzNode* ttemp = put(in, zs.trip_temp[k]);
                const std::string word = fuzz_reference_line(ttype);
                if (word == "passive") passive[k] = fuzz_reference_number(ttemp);
                if (word == "critical") critical[k] = fuzz_reference_number(ttemp);
            }
            ExpectedLimit e{&g_zone_temp[i]};
            for (const auto& [list, source] : {std::pair{&passive, "passive"}, std::pair{&critical, "critical"}}) {
                for (const std::optional<long>& v : *list)
                    if (long low = fuzz_lowest_limit({v}); low && (e.limit == 0 || low < e.limit)) e.limit = low;
                if (e.limit) {
                    e.source = source;
                    break;
                }
            }
            expected.push_back(e);
        }
    }
    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.hwmon);
        const unsigned set = fuzz_numbers(in, 0, 12, 2);
        for (int c = 0; c < kNumbers; ++c) {
            if (!(set >> c & 1)) continue;
            const Slots::Chip& cs = g_slots.chip[c];
            fuzz_tree_mkdir(g_tree, cs.dir);
            // Only the files of the limits: the input's own is not looked at.
            const unsigned inputs = fuzz_numbers(in, 1, 12, 2);
            for (int k = 1; k < kNumbers; ++k) {
                if (!(inputs >> k & 1)) continue;
                const FuzzNode* max = put(in, cs.max[k]);
                const FuzzNode* crit = put(in, cs.crit[k]);
                ExpectedLimit e{&g_chip_input[c][k]};
                if ((e.limit = fuzz_lowest_limit({fuzz_reference_number(max)}))) e.source = "max";
                else if ((e.limit = fuzz_lowest_limit({fuzz_reference_number(crit)}))) e.source = "crit";
                expected.push_back(e);
            }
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

    // Also one zone and one input the tree may not hold at all: no directory, no limit.
    const int zone = in.ConsumeIntegralInRange(0, kNumbers - 1), chip = in.ConsumeIntegralInRange(0, kNumbers - 1);
    const int input = in.ConsumeIntegralInRange(1, kNumbers - 1);
    if (fuzz_tree_node(g_tree, g_slots.zone[zone].dir) == nullptr) expected.push_back({&g_zone_temp[zone]});
    if (fuzz_tree_node(g_tree, g_slots.chip[chip].dir) == nullptr) expected.push_back({&g_chip_input[chip][input]});
    for (const ExpectedLimit& e : expected) {
        const SensorLimit limit = read_zone_limit(e.path->c_str());
        FUZZ_CHECK(limit.millidegrees == e.limit &&
                       (e.source ? limit.source && std::strcmp(limit.source, e.source) == 0 : !limit.source),
                   "%s: limit %ld from %s, expected %ld from %s", e.path->c_str(), limit.millidegrees,
                   limit.source ? limit.source : "nowhere", e.limit, e.source ? e.source : "nowhere");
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
