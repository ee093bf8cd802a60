// Sensor discovery, limits and readings over one fixed fixture tree of twelve files (a thermal
// zone with two trip points, an hwmon input with its label, chip name, max and crit, and a
// battery), built once and rewritten in place for every input. Every result is compared with
// a reference reading of the bytes written: names (made unique), drivers, chip labels and
// paths, the limit and its source, each temperature read afresh and through a descriptor kept
// open across inputs, and the summary texts.
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "monitor/sensors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/fuzz/fuzz_sysfs.h"

namespace {

std::string g_root;
SensorFile g_kept[2];  // the two temperature files, open from input to input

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
FuzzFixedFile g_files[kFiles];
const char* const kTripTypes[] = {"passive", "critical", "hot", "active", "passive ", "Passive", ""};
const char* const kNames[] = {"x86_pkg_temp", "Package id 0", "nct6798", "acpitz", "Core 0", "", "\xff\xfe"};

// Always a readable file here: what is missing or a directory is fuzz_sensors_tree's part.
void contents(FuzzedDataProvider& in, File f)
{
    const bool word = f == Type || f == Name || f == Label || f == Trip0Type || f == Trip1Type;
    const char* const* words = f == Trip0Type || f == Trip1Type ? kTripTypes : kNames;
    const size_t count = f == Trip0Type || f == Trip1Type ? std::size(kTripTypes) : std::size(kNames);
    FuzzNode& node = g_files[f].node;
    if (!fuzz_file(in, node, word ? words : nullptr, word ? count : 0) || node.directory) {
        node.directory = false;
        node.bytes = in.ConsumeRandomLengthString(12);
    }
}

std::string text_or(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

void check_limit(const SensorInfo& z, long want, const char* source)
{
    const SensorLimit got = read_zone_limit(z.path.c_str());
    FUZZ_CHECK(got.millidegrees == want && (source ? got.source && std::strcmp(got.source, source) == 0 : !got.source),
               "%s: limit %ld from %s, expected %ld from %s", z.path.c_str(), got.millidegrees,
               got.source ? got.source : "nowhere", want, source ? source : "nowhere");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = fuzz_scratch_dir("sensors-read");
    for (int f = 0; f < kFiles; ++f) fuzz_fixed_open(g_files[f], g_root, kPaths[f]);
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
    const std::string root = g_root + "/";

    // discover_zones fills its table from this list: fuzz_sensors_tree checks that part.
    const std::vector<SensorInfo> sensors = discover_sensors(g_root.c_str());
    FUZZ_CHECK(sensors.size() == 2, "%zu sensors", sensors.size());
    const SensorInfo& thermal = sensors[0];
    const SensorInfo& hwmon = sensors[1];
    FUZZ_CHECK(root + kPaths[Temp] == thermal.path && root + kPaths[Input] == hwmon.path, "paths %s, %s",
               thermal.path.c_str(), hwmon.path.c_str());
    const std::string driver = text_or(fuzz_reference_line(file[Name]), "hwmon0");
    std::vector<std::string> names{text_or(fuzz_reference_line(file[Type]), "thermal_zone0"),
                                   text_or(fuzz_reference_line(file[Label]), (driver + " temp1").c_str())};
    fuzz_reference_unique_names(names);
    const std::string label = text_or(fuzz_reference_label(file[Name]), "hwmon0");
    FUZZ_CHECK(names[0] == thermal.name && thermal.driver == "thermal" && thermal.chip == "thermal" &&
                   thermal.sensor == "thermal_zone0",
               "thermal zone '%s' of '%s' ('%s', %s), expected '%s'", thermal.name.c_str(), thermal.driver.c_str(),
               thermal.chip.c_str(), thermal.sensor.c_str(), names[0].c_str());
    FUZZ_CHECK(names[1] == hwmon.name && hwmon.driver == driver && hwmon.chip == label && hwmon.sensor == "temp1",
               "hwmon input '%s' of '%s' ('%s', %s), expected '%s' of '%s' ('%s')", hwmon.name.c_str(),
               hwmon.driver.c_str(), hwmon.chip.c_str(), hwmon.sensor.c_str(), names[1].c_str(), driver.c_str(),
               label.c_str());

    // Passive trip points first, then critical ones; max before crit; 1 to 500 C only.
    std::optional<long> passive[2], critical[2];
    for (int k = 0; k < 2; ++k) {
        const std::string type = fuzz_reference_line(file[k == 0 ? Trip0Type : Trip1Type]);
        const std::optional<long> temp = fuzz_reference_number(file[k == 0 ? Trip0Temp : Trip1Temp]);
        if (type == "passive") passive[k] = temp;
        if (type == "critical") critical[k] = temp;
    }
    if (long v = fuzz_lowest_limit({passive[0], passive[1]})) check_limit(thermal, v, "passive");
    else if (long c = fuzz_lowest_limit({critical[0], critical[1]})) check_limit(thermal, c, "critical");
    else check_limit(thermal, 0, nullptr);
    if (long v = fuzz_lowest_limit({fuzz_reference_number(file[Max])})) check_limit(hwmon, v, "max");
    else if (long c = fuzz_lowest_limit({fuzz_reference_number(file[Crit])})) check_limit(hwmon, c, "crit");
    else check_limit(hwmon, 0, nullptr);

    // Read afresh, and through the descriptors kept from the earlier inputs: the files were
    // rewritten in place since, as sysfs files change under an open descriptor.
    for (const auto& [zone, f] : {std::pair{&thermal, Temp}, std::pair{&hwmon, Input}}) {
        const std::optional<long> want = fuzz_reference_number(file[f]);
        const std::optional<long> got = read_integer_file(zone->path.c_str());
        const std::optional<long> kept = sensor_read(g_kept[f == Temp ? 0 : 1], zone->path.c_str());
        FUZZ_CHECK(got == want && kept == want, "%s read %ld (%d), kept %ld (%d), expected %ld (%d)", zone->path.c_str(),
                   got.value_or(0), int(got.has_value()), kept.value_or(0), int(kept.has_value()), want.value_or(0),
                   int(want.has_value()));
    }

    const std::vector<std::string> summary = read_system_summary(g_root.c_str());
    const std::optional<long> hottest = fuzz_reference_number(file[Temp]);
    const std::optional<long> battery = fuzz_reference_number(file[Capacity]);
    FUZZ_CHECK(summary.size() == 2, "%zu summary texts", summary.size());
    FUZZ_CHECK(summary[0] == (hottest && *hottest > -1 ? std::to_string(*hottest) : ""), "hottest '%s'",
               summary[0].c_str());
    FUZZ_CHECK(summary[1] == (battery ? std::to_string(*battery) : ""), "battery '%s'", summary[1].c_str());
    return 0;
}
