// A zone's limit and the system summary over one fixed fixture tree (a thermal zone with two
// trip points, an hwmon input with max and crit, a battery), built once and rewritten in place
// for every input. Each result is compared with a reference reading of the bytes written: the
// limit and its source for both kinds of zone, the hottest zone and the battery's capacity.
#include <unistd.h>

#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "monitor/sensors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/fuzz/fuzz_sysfs.h"

namespace {

std::string g_root, g_thermal, g_hwmon;  // the root and the two zones' temperature files

enum File { Temp, Trip0Type, Trip0Temp, Trip1Type, Trip1Temp, Max, Crit, Capacity, kFiles };
const char* const kPaths[kFiles] = {
    "class/thermal/thermal_zone0/temp",
    "class/thermal/thermal_zone0/trip_point_0_type",
    "class/thermal/thermal_zone0/trip_point_0_temp",
    "class/thermal/thermal_zone0/trip_point_1_type",
    "class/thermal/thermal_zone0/trip_point_1_temp",
    "class/hwmon/hwmon0/temp1_max",
    "class/hwmon/hwmon0/temp1_crit",
    "class/power_supply/BAT0/capacity",
};
FuzzFixedFile g_files[kFiles];
const char* const kTripTypes[] = {"passive", "critical", "hot", "active", "passive ", "Passive", ""};

// Always a readable file here: what is missing or a directory is fuzz_sensors_tree_limits's part.
void contents(FuzzedDataProvider& in, File f)
{
    const bool word = f == Trip0Type || f == Trip1Type;
    FuzzNode& node = g_files[f].node;
    if (!fuzz_file(in, node, word ? kTripTypes : nullptr, word ? std::size(kTripTypes) : 0) || node.directory) {
        node.directory = false;
        node.bytes = in.ConsumeRandomLengthString(12);
    }
}

void check_limit(const std::string& path, long want, const char* source)
{
    const SensorLimit got = read_zone_limit(path.c_str());
    FUZZ_CHECK(got.millidegrees == want && (source ? got.source && std::strcmp(got.source, source) == 0 : !got.source),
               "%s: limit %ld from %s, expected %ld from %s", path.c_str(), got.millidegrees,
               got.source ? got.source : "nowhere", want, source ? source : "nowhere");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = fuzz_scratch_dir("sensors-limits");
    for (int f = 0; f < kFiles; ++f) fuzz_fixed_open(g_files[f], g_root, kPaths[f]);
    g_thermal = g_root + "/" + kPaths[Temp];
    // The input itself is never read here: its limits are found from its name.
    FuzzFixedFile input;
    fuzz_fixed_open(input, g_root, "class/hwmon/hwmon0/temp1_input");
    close(input.fd);
    g_hwmon = g_root + "/class/hwmon/hwmon0/temp1_input";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const FuzzNode* file[kFiles];
    for (int f = 0; f < kFiles; ++f) {
        contents(in, File(f));
        fuzz_fixed_write(g_files[f]);
        file[f] = &g_files[f].node;
    }

    // Passive trip points first, then critical ones; max before crit; 1 to 500 C only.
    std::optional<long> passive[2], critical[2];
    for (int k = 0; k < 2; ++k) {
        const std::string type = fuzz_reference_line(file[k == 0 ? Trip0Type : Trip1Type]);
        const std::optional<long> temp = fuzz_reference_number(file[k == 0 ? Trip0Temp : Trip1Temp]);
        if (type == "passive") passive[k] = temp;
        if (type == "critical") critical[k] = temp;
    }
    if (long v = fuzz_lowest_limit({passive[0], passive[1]})) check_limit(g_thermal, v, "passive");
    else if (long c = fuzz_lowest_limit({critical[0], critical[1]})) check_limit(g_thermal, c, "critical");
    else check_limit(g_thermal, 0, nullptr);
    if (long v = fuzz_lowest_limit({fuzz_reference_number(file[Max])})) check_limit(g_hwmon, v, "max");
    else if (long c = fuzz_lowest_limit({fuzz_reference_number(file[Crit])})) check_limit(g_hwmon, c, "crit");
    else check_limit(g_hwmon, 0, nullptr);

    const std::vector<std::string> summary = read_system_summary(g_root.c_str());
    const std::optional<long> hottest = fuzz_reference_number(file[Temp]);
    const std::optional<long> battery = fuzz_reference_number(file[Capacity]);
    FUZZ_CHECK(summary.size() == 2, "%zu summary texts", summary.size());
    FUZZ_CHECK(summary[0] == (hottest && *hottest > -1 ? std::to_string(*hottest) : ""), "hottest '%s'",
               summary[0].c_str());
    FUZZ_CHECK(summary[1] == (battery ? std::to_string(*battery) : ""), "battery '%s'", summary[1].c_str());
    return 0;
}
