// Zone limits over small fixture trees of random shape: thermal zones with trip points and
// hwmon inputs with max and crit under random numbers, each file there, missing, a directory
// or random bytes, and whole class directories missing. The tree follows each input with the
// fewest changes. Every zone's limit and its source, also of zones with no directory, is
// compared with a reference reading of the tree. A limit is found from the zone's path alone,
// so the temperature files themselves are left out.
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
// inputs 1-12.
constexpr int kNumbers = 13, kTrips = 4;
struct Slots {
    int thermal, hwmon;
    struct Zone {
        int dir, trip_type[kTrips], trip_temp[kTrips];
    } zone[kNumbers];
    struct Chip {
        int dir, max[kNumbers], crit[kNumbers];
    } chip[kNumbers];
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<ExpectedLimit> expected;

    if (in.ConsumeIntegralInRange(0, 15) != 0) {
        fuzz_tree_mkdir(g_tree, g_slots.thermal);
        const unsigned set = fuzz_numbers(in, 0, 12, 3);
        for (int i = 0; i < kNumbers; ++i) {
            if (!(set >> i & 1)) continue;
            const Slots::Zone& zs = g_slots.zone[i];
            fuzz_tree_mkdir(g_tree, zs.dir);
            // The lowest passive trip point, else the lowest critical one.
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
    return 0;
}
