// Sensor discovery and readings over one fixed fixture tree (a thermal zone with its type, an
// hwmon input with its label and chip name, among files discovery must pass over), built once
// and rewritten in place for every input. Every result is compared with a reference reading
// of the bytes written: names (made unique), drivers, chip labels and paths, and each
// temperature read afresh and through a descriptor kept open across inputs. The limits and the
// summary over the same kind of tree are fuzz_sensors_limits's part.
#include <unistd.h>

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

// The files each input rewrites, then those that stay as they are: discovery lists them and
// must leave them out.
enum File { Temp, Type, Name, Input, Label, kFiles };
const char* const kPaths[kFiles] = {
    "class/thermal/thermal_zone0/temp",
    "class/thermal/thermal_zone0/type",
    "class/hwmon/hwmon0/name",
    "class/hwmon/hwmon0/temp1_input",
    "class/hwmon/hwmon0/temp1_label",
};
const char* const kBystanders[] = {
    "class/hwmon/hwmon0/temp1_max",
    "class/hwmon/hwmon0/temp1_crit",
    "class/hwmon/hwmon0/temp2_label",
};
FuzzFixedFile g_files[kFiles];
const char* const kNames[] = {"x86_pkg_temp", "Package id 0", "nct6798", "acpitz", "Core 0", "", "\xff\xfe",
                              kFuzzLongUtf8Names[0], kFuzzLongUtf8Names[1]};

// Always a readable file here: what is missing or a directory is fuzz_sensors_tree's part.
void contents(FuzzedDataProvider& in, File f)
{
    const bool word = f == Type || f == Name || f == Label;
    FuzzNode& node = g_files[f].node;
    if (!fuzz_file(in, node, word ? kNames : nullptr, word ? std::size(kNames) : 0) || node.directory) {
        node.directory = false;
        node.bytes = in.ConsumeRandomLengthString(12);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = fuzz_scratch_dir("sensors-read");
    for (int f = 0; f < kFiles; ++f) fuzz_fixed_open(g_files[f], g_root, kPaths[f]);
    for (const char* rel : kBystanders) {
        FuzzFixedFile f;
        fuzz_fixed_open(f, g_root, rel);
        f.node.bytes = "50000\n";
        fuzz_fixed_write(f);
        close(f.fd);
    }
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
    const std::string driver = fuzz_text_or(fuzz_reference_line(file[Name]), "hwmon0");
    std::vector<std::string> names{fuzz_text_or(fuzz_reference_line(file[Type]), "thermal_zone0"),
                                   fuzz_text_or(fuzz_reference_line(file[Label]), driver + " temp1")};
    fuzz_reference_unique_names(names);
    const std::string label = fuzz_text_or(fuzz_reference_label(file[Name]), "hwmon0");
    FUZZ_CHECK(names[0] == thermal.name && thermal.driver == "thermal" && thermal.chip == "thermal" &&
                   thermal.sensor == "thermal_zone0",
               "thermal zone '%s' of '%s' ('%s', %s), expected '%s'", thermal.name.c_str(), thermal.driver.c_str(),
               thermal.chip.c_str(), thermal.sensor.c_str(), names[0].c_str());
    FUZZ_CHECK(names[1] == hwmon.name && hwmon.driver == driver && hwmon.chip == label && hwmon.sensor == "temp1",
               "hwmon input '%s' of '%s' ('%s', %s), expected '%s' of '%s' ('%s')", hwmon.name.c_str(),
               hwmon.driver.c_str(), hwmon.chip.c_str(), hwmon.sensor.c_str(), names[1].c_str(), driver.c_str(),
               label.c_str());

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
    return 0;
}
