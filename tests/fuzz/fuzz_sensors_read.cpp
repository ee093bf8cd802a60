// Sensor discovery, limits and readings over one fixed fixture tree of twelve files (a thermal
// zone with two trip points, an hwmon input with its label, chip name, max and crit, and a
// battery), built once and rewritten in place for every input. Every result is compared with
// a reference reading of the bytes written: names, chips and paths, the limit and its source,
// each temperature and the summary texts.
#include <cstring>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "monitor/sensors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/fuzz/fuzz_sysfs.h"

namespace {

FuzzTree g_tree;
std::unique_ptr<ThermalZone[]> g_table;

enum File { Temp, Type, Trip0Type, Trip0Temp, Trip1Type, Trip1Temp, Name, Input, Label, Max, Crit, Capacity, kFiles };
const char* const kPaths[kFiles] = {
    "class/thermal/thermal_zone0/temp",
    "class/thermal/thermal_zone0/type",
    "class/thermal/thermal_zone0/trip_point_0_type",
    "class/thermal/thermal_zone0/trip_point_0_temp",
    "class/thermal/thermal_zone0/trip_point_1_type",
    "class/thermal/thermal_zone0/trip_point_1_temp",
    "class/hwmon/hwmon0/name",
    "class/hwmon/hwmon0/temp1_input",
    "class/hwmon/hwmon0/temp1_label",
    "class/hwmon/hwmon0/temp1_max",
    "class/hwmon/hwmon0/temp1_crit",
    "class/power_supply/BAT0/capacity",
};
const char* const kTripTypes[] = {"passive", "critical", "hot", "active", "passive ", "Passive", ""};
const char* const kNames[] = {"x86_pkg_temp", "Package id 0", "nct6798", "acpitz", "Core 0", "", "\xff\xfe"};

// Always a readable file here: what is missing or a directory is fuzz_sensors_tree's part.
std::optional<FuzzNode> contents(FuzzedDataProvider& in, File f)
{
    const bool word = f == Type || f == Name || f == Label || f == Trip0Type || f == Trip1Type;
    const char* const* words = f == Trip0Type || f == Trip1Type ? kTripTypes : kNames;
    const size_t count = f == Trip0Type || f == Trip1Type ? std::size(kTripTypes) : std::size(kNames);
    std::optional<FuzzNode> node = fuzz_file(in, word ? words : nullptr, word ? count : 0);
    if (!node || node->directory) node = FuzzNode{false, in.ConsumeRandomLengthString(12)};
    return node;
}

std::string text_or(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

void check_limit(const ThermalZone& z, long want, const char* source)
{
    const SensorLimit got = read_zone_limit(z);
    FUZZ_CHECK(got.millidegrees == want && (source ? got.source && std::strcmp(got.source, source) == 0 : !got.source),
               "%s: limit %ld from %s, expected %ld from %s", z.path, got.millidegrees,
               got.source ? got.source : "nowhere", want, source ? source : "nowhere");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_tree.root = fuzz_scratch_dir("sensors-read");
    g_table.reset(new ThermalZone[kMaxZones]());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    FuzzTreeShape shape;
    std::optional<FuzzNode> file[kFiles];
    for (int f = 0; f < kFiles; ++f) {
        file[f] = contents(in, File(f));
        fuzz_tree_put(shape, kPaths[f], *file[f]);
    }
    fuzz_tree_apply(g_tree, shape);
    const std::string root = g_tree.root + "/";

    const int n = discover_zones(g_table.get(), g_tree.root.c_str());
    FUZZ_CHECK(n == 2, "%d zones", n);
    const ThermalZone& thermal = g_table[0];
    const ThermalZone& hwmon = g_table[1];
    FUZZ_CHECK(root + kPaths[Temp] == thermal.path && root + kPaths[Input] == hwmon.path, "paths %s, %s",
               thermal.path, hwmon.path);
    const std::string thermal_name = text_or(fuzz_reference_line(file[Type]), "thermal_zone");
    const std::string hwmon_name = text_or(fuzz_reference_line(file[Label]), "hwmon");
    const std::string chip = text_or(fuzz_reference_line(file[Name]), "hwmon0");
    FUZZ_CHECK(thermal_name == thermal.name && std::strcmp(thermal.chip, "thermal") == 0,
               "thermal zone '%s' of '%s', expected '%s'", thermal.name, thermal.chip, thermal_name.c_str());
    FUZZ_CHECK(hwmon_name == hwmon.name && chip == hwmon.chip, "hwmon input '%s' of '%s', expected '%s' of '%s'",
               hwmon.name, hwmon.chip, hwmon_name.c_str(), chip.c_str());

    // Passive trip points first, then critical ones; max before crit.
    std::optional<long> passive[2], critical[2];
    for (int k = 0; k < 2; ++k) {
        const std::string type = fuzz_reference_line(file[k == 0 ? Trip0Type : Trip1Type]);
        const std::optional<long> temp = fuzz_reference_number(file[k == 0 ? Trip0Temp : Trip1Temp]);
        if (type == "passive") passive[k] = temp;
        if (type == "critical") critical[k] = temp;
    }
    if (long v = fuzz_lowest_positive({passive[0], passive[1]})) check_limit(thermal, v, "passive");
    else if (long c = fuzz_lowest_positive({critical[0], critical[1]})) check_limit(thermal, c, "critical");
    else check_limit(thermal, 0, nullptr);
    if (long v = fuzz_lowest_positive({fuzz_reference_number(file[Max])})) check_limit(hwmon, v, "max");
    else if (long c = fuzz_lowest_positive({fuzz_reference_number(file[Crit])})) check_limit(hwmon, c, "crit");
    else check_limit(hwmon, 0, nullptr);

    for (const auto& [zone, f] : {std::pair{&thermal, Temp}, std::pair{&hwmon, Input}}) {
        const std::optional<long> got = read_millidegrees(zone->path);
        const std::optional<long> want = fuzz_reference_number(file[f]);
        FUZZ_CHECK(got == want, "%s read %ld (%d), expected %ld (%d)", zone->path, got.value_or(0),
                   int(got.has_value()), want.value_or(0), int(want.has_value()));
    }

    const std::vector<std::string> summary = read_system_summary(g_tree.root.c_str());
    const std::optional<long> hottest = fuzz_reference_number(file[Temp]);
    const std::optional<long> battery = fuzz_reference_number(file[Capacity]);
    FUZZ_CHECK(summary.size() == 2, "%zu summary texts", summary.size());
    FUZZ_CHECK(summary[0] == (hottest && *hottest > -1 ? std::to_string(*hottest) : ""), "hottest '%s'",
               summary[0].c_str());
    FUZZ_CHECK(summary[1] == (battery ? std::to_string(*battery) : ""), "battery '%s'", summary[1].c_str());
    return 0;
}
