#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "monitor/sensors.h"
#include "tests/monitor_test_util.h"

namespace {

int mkdir_p(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ec ? -1 : 0;
}

class SensorsTest : public ::testing::Test {
protected:
    FakeSys sys;
    std::unique_ptr<ThermalZone[]> table{new ThermalZone[kMaxZones]()};

    void SetUp() override { ASSERT_TRUE(fake_sys_create(sys)); }
    void TearDown() override { fake_sys_remove(sys); }

    void write(const std::string& relative, const std::string& content) { fake_sys_write(sys, relative, content); }
    std::string path(const std::string& relative) const { return sys.root + "/" + relative; }
    int discover() { return discover_zones(table.get(), sys.root.c_str()); }
};

TEST_F(SensorsTest, NoSensorsGiveNoZones)
{
    EXPECT_EQ(discover(), 0);
    // Temperature-less entries and a missing root are the same.
    write("class/thermal/cooling_device0/type", "Processor\n");
    write("class/hwmon/hwmon0/name", "acpitz\n");
    EXPECT_EQ(discover(), 0);
    EXPECT_EQ(discover_zones(table.get(), (sys.root + "/nowhere").c_str()), 0);
}

TEST_F(SensorsTest, SeventyThermalZonesFillTheTableInNaturalOrderAndCountTheRest)
{
    for (int i = 0; i < 70; ++i) write(thermal_temp(i), "40000\n");
    write("class/hwmon/hwmon0/temp1_input", "50000\n");
    int left_out = -1;
    ASSERT_EQ(discover_zones(table.get(), sys.root.c_str(), &left_out), 64);
    EXPECT_EQ(left_out, 7);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(table[i].path, path(thermal_temp(i))) << i;
        EXPECT_EQ(table[i].name, "thermal_zone" + std::to_string(i)) << i;
    }
    EXPECT_EQ(discover_sensors(sys.root.c_str()).size(), 71u);
}

TEST_F(SensorsTest, HwmonInputsFollowTheThermalZones)
{
    for (int i = 0; i < 60; ++i) write(thermal_temp(i), "40000\n");
    for (int i = 1; i <= 10; ++i) write("class/hwmon/hwmon0/temp" + std::to_string(i) + "_input", "50000\n");
    int left_out = -1;
    ASSERT_EQ(discover_zones(table.get(), sys.root.c_str(), &left_out), 64);
    EXPECT_EQ(left_out, 6);
    EXPECT_NE(std::strstr(table[59].path, "/class/thermal/"), nullptr);
    for (int i = 0; i < 4; ++i) {
        std::string input = "temp" + std::to_string(i + 1);
        EXPECT_EQ(table[60 + i].path, path("class/hwmon/hwmon0/" + input + "_input"));
        EXPECT_EQ(table[60 + i].name, "hwmon0 " + input);
    }
}

TEST_F(SensorsTest, NamesFromTypeAndLabelFiles)
{
    std::string long_type(100, 'a');
    struct Case {
        int zone;
        const char* type;  // nullptr: no type file
        std::string want;
    } cases[] = {
        {0, "x86_pkg_temp\n", "x86_pkg_temp"},
        {1, "", "thermal_zone1"},
        {2, nullptr, "thermal_zone2"},
        {3, "\n", "thermal_zone3"},
        {4, "acpitz", "acpitz"},
        {5, "first\nsecond\n", "first"},
        {6, "two  blanks \n\n", "two  blanks "},
        {7, long_type.c_str(), std::string(79, 'a')},
    };
    for (const Case& c : cases) {
        write(thermal_temp(c.zone), "1000\n");
        if (c.type) write(thermal_type(c.zone), c.type);
    }
    write("class/hwmon/hwmon1/temp1_input", "1000\n");
    write("class/hwmon/hwmon1/temp1_label", "Package id 0\n");
    write("class/hwmon/hwmon1/temp2_input", "1000\n");
    write("class/hwmon/hwmon2/temp1_input", "1000\n");
    write("class/hwmon/hwmon2/temp1_label", "");

    ASSERT_EQ(discover(), 11);
    for (const Case& c : cases) EXPECT_EQ(table[c.zone].name, c.want) << "zone " << c.zone;
    EXPECT_STREQ(table[8].name, "Package id 0");
    EXPECT_EQ(table[8].path, path("class/hwmon/hwmon1/temp1_input"));
    EXPECT_STREQ(table[9].name, "hwmon1 temp2");
    EXPECT_STREQ(table[10].name, "hwmon2 temp1");
}

// A name longer than a zone's 79 bytes is cut between characters, never inside one: a split
// UTF-8 sequence would show as garbage. The same holds for the chip's name line and for the
// numbering of names met again.
TEST_F(SensorsTest, LongNamesAreCutBetweenCharacters)
{
    const std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
    // Each zone's type: `pad` times its own letter, then `tail`; its name keeps `kept` of the tail.
    struct Case {
        size_t pad;
        std::string tail, kept;
    } cases[] = {
        {77, e_acute + "x", e_acute},  // ends at byte 79: kept whole
        {78, e_acute, ""},             // one byte over the cut
        {76, euro + "x", euro},
        {77, euro, ""},
        {78, euro, ""},
        {76, smile, ""},
        {75, smile + "x", smile},
        {79, e_acute, ""},
        // Bytes that are no character are cut where they fall.
        {79, "\x80\x80", ""},
        {78, "\xc3x", "\xc3"},
        {75, smile + "\x80", smile},
    };
    auto letters = [](size_t n, int zone) { return std::string(n, char('a' + zone)); };
    int zone = 0;
    for (const Case& c : cases) {
        write(thermal_temp(zone), "1000\n");
        write(thermal_type(zone), letters(c.pad, zone) + c.tail + "\n");
        ++zone;
    }
    // Two zones alike: the second's " #2" leaves room for 76 bytes, which would split the é.
    const std::string alike = std::string(75, 'z') + e_acute + "b";
    write(thermal_temp(zone), "1000\n");
    write(thermal_type(zone++), alike);
    write(thermal_temp(zone), "1000\n");
    write(thermal_type(zone++), alike);
    write("class/hwmon/hwmon0/name", std::string(78, 'n') + e_acute + "\n");
    write("class/hwmon/hwmon0/temp1_input", "1000\n");

    ASSERT_EQ(discover(), zone + 1);
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(table[i].name, letters(cases[i].pad, i) + cases[i].kept) << "zone " << i;
    EXPECT_EQ(table[zone - 2].name, alike);
    EXPECT_EQ(table[zone - 1].name, std::string(75, 'z') + " #2");
    EXPECT_EQ(table[zone].chip, std::string(78, 'n'));
    EXPECT_EQ(table[zone].name, std::string(78, 'n') + " ");  // "<chip> temp1", cut
    for (const SensorInfo& s : discover_sensors(sys.root.c_str())) EXPECT_TRUE(sensor_still_same(s)) << s.path;
}

// Which directory entries are sensors: thermal_zone*/temp, whatever the temp file is (even a
// dangling link, which then reads as nothing), and hwmon*/temp*_input; a trip point is any
// trip_point_*_type. The root is a path, not a pattern: brackets, stars and backslashes in it
// are plain characters.
TEST_F(SensorsTest, EntriesCountByTheirNamesUnderAnyRoot)
{
    const std::string odd = "odd [0-9]*?\\x";
    for (const std::string& base : {std::string(), odd + "/"}) {
        const std::string root = sys.root + (base.empty() ? "" : "/" + odd);
        SCOPED_TRACE("root " + root);
        auto put = [&](const std::string& rel, const char* text) { write(base + rel, text); };
        put("class/thermal/thermal_zone/temp", "1000\n");
        put("class/thermal/thermal_zone7/trip_point__type", "passive\n");
        put("class/thermal/thermal_zone7/trip_point__temp", "80000\n");
        put("class/thermal/thermal_zone7/temp", "2000\n");
        put("class/thermal/thermal_zone8/type", "no temp\n");
        put("class/thermal/thermal_zone9", "a file\n");
        put("class/thermal/xthermal_zone1/temp", "3000\n");
        ASSERT_EQ(mkdir_p(path(base + "class/thermal/thermal_zone10")), 0);
        ASSERT_EQ(symlink("gone", path(base + "class/thermal/thermal_zone10/temp").c_str()), 0);
        put("class/hwmon/hwmon/temp_input", "4000\n");
        put("class/hwmon/hwmon3/temp12_input/x", "a directory\n");
        put("class/hwmon/hwmon3/temp1_input~", "5000\n");
        put("class/hwmon/hwmon3/xtemp1_input", "5000\n");
        put("class/hwmon/hwmon4", "a file\n");
        put("class/hwmon/xhwmon5/temp1_input", "5000\n");

        std::vector<std::string> got;
        for (const SensorInfo& s : discover_sensors(root.c_str())) got.push_back(s.path.substr(root.size() + 1));
        EXPECT_EQ(got, (std::vector<std::string>{"class/thermal/thermal_zone/temp", "class/thermal/thermal_zone7/temp",
                                                 "class/thermal/thermal_zone10/temp", "class/hwmon/hwmon/temp_input",
                                                 "class/hwmon/hwmon3/temp12_input"}));
        EXPECT_EQ(read_zone_limit((root + "/class/thermal/thermal_zone7/temp").c_str()).millidegrees, 80000);
        EXPECT_EQ(read_system_summary(root.c_str())[0], "2000");
    }
}

// The naming rule over whole hwmon layouts: the label, else the chip's name and the input,
// duplicates numbered in discovery order.
TEST_F(SensorsTest, NamesAreUniqueAndReadableForEveryLayout)
{
    struct Input {
        const char* dir;    // under class/hwmon
        const char* input;  // "temp1"
        const char* label;  // nullptr: no label file
    };
    struct Layout {
        const char* what;
        std::vector<std::pair<const char*, const char*>> names;  // dir, name file
        std::vector<Input> inputs;
        std::vector<std::string> want;  // in discovery order
    } layouts[] = {
        {"labelled and unique",
         {{"hwmon0", "coretemp"}},
         {{"hwmon0", "temp1", "Package id 0"}, {"hwmon0", "temp2", "Core 0"}, {"hwmon0", "temp3", "Core 1"}},
         {"Package id 0", "Core 0", "Core 1"}},
        {"a super-I/O chip without labels",
         {{"hwmon3", "nct6798"}},
         {{"hwmon3", "temp1", nullptr}, {"hwmon3", "temp7", nullptr}, {"hwmon3", "temp10", nullptr}},
         {"nct6798 temp1", "nct6798 temp7", "nct6798 temp10"}},
        {"two sockets labelled alike",
         {{"hwmon1", "coretemp"}, {"hwmon2", "coretemp"}},
         {{"hwmon1", "temp1", "Package id 0"}, {"hwmon1", "temp2", "Core 0"}, {"hwmon2", "temp1", "Package id 1"},
          {"hwmon2", "temp2", "Core 0"}},
         {"Package id 0", "Core 0", "Package id 1", "Core 0 #2"}},
        {"four disks with one label each",
         {{"hwmon4", "drivetemp"}, {"hwmon5", "drivetemp"}, {"hwmon6", "drivetemp"}, {"hwmon7", "drivetemp"}},
         {{"hwmon4", "temp1", nullptr}, {"hwmon5", "temp1", nullptr}, {"hwmon6", "temp1", nullptr},
          {"hwmon7", "temp1", nullptr}},
         {"drivetemp temp1", "drivetemp temp1 #2", "drivetemp temp1 #3", "drivetemp temp1 #4"}},
        {"a number that is taken already",
         {{"hwmon0", "acpi"}},
         {{"hwmon0", "temp1", "x"}, {"hwmon0", "temp2", "x #2"}, {"hwmon0", "temp3", "x"}},
         {"x", "x #2", "x #3"}},
        {"no name file: the directory",
         {},
         {{"hwmon9", "temp1", nullptr}, {"hwmon9", "temp2", ""}},
         {"hwmon9 temp1", "hwmon9 temp2"}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        FakeSys tree;
        ASSERT_TRUE(fake_sys_create(tree));
        for (const auto& [dir, name] : l.names) fake_sys_write(tree, std::string("class/hwmon/") + dir + "/name", std::string(name) + "\n");
        for (const Input& in : l.inputs) {
            std::string stem = std::string("class/hwmon/") + in.dir + "/" + in.input;
            fake_sys_write(tree, stem + "_input", "40000\n");
            if (in.label) fake_sys_write(tree, stem + "_label", std::string(in.label) + (*in.label ? "\n" : ""));
        }
        std::vector<std::string> got;
        for (const SensorInfo& s : discover_sensors(tree.root.c_str())) got.push_back(s.name);
        EXPECT_EQ(got, l.want);
        fake_sys_remove(tree);
    }
}

TEST(NaturalOrder, DigitRunsCompareByValue)
{
    const char* sorted[] = {"", "a", "temp1", "temp1_a", "temp2", "temp9", "temp10", "temp11", "temp100",
                            "thermal_zone2", "thermal_zone10", "x01", "x2", "x10b", "x10c"};
    const size_t n = sizeof sorted / sizeof *sorted;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            EXPECT_EQ(natural_less(sorted[i], sorted[j]), i < j) << sorted[i] << " < " << sorted[j];
    EXPECT_TRUE(natural_less("x1", "x01"));  // equal values: the shorter spelling first, always
    EXPECT_FALSE(natural_less("x01", "x1"));
}

// node exporter's chip label for the same hwmon directory: from the device the hwmon entry
// belongs to, so it stays whatever hwmon number the chip gets at boot.
TEST_F(SensorsTest, ChipAndSensorLabelsFollowTheDeviceNotTheHwmonNumber)
{
    struct Chip {
        const char* hwmon;
        const char* device;  // under the root; nullptr: no device link
        const char* name;    // nullptr: no name file
        const char* want;
    } chips[] = {
        {"hwmon7", "devices/platform/coretemp.0", "coretemp", "platform_coretemp_0"},
        {"hwmon2", "devices/platform/coretemp.1", "coretemp", "platform_coretemp_1"},
        {"hwmon0", "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme", "nvme_nvme0"},
        {"hwmon4", nullptr, "acpitz", "acpitz"},
        {"hwmon11", "devices/missing/link", "Weird Name-1", "weird_name_1"},
        {"hwmon12", nullptr, nullptr, "hwmon12"},
    };
    for (const Chip& c : chips) {
        std::string dir = std::string("class/hwmon/") + c.hwmon;
        write(dir + "/temp1_input", "40000\n");
        if (c.name) write(dir + "/name", std::string(c.name) + "\n");
        if (c.device) {
            if (std::strcmp(c.device, "devices/missing/link") != 0) {
                ASSERT_EQ(mkdir_p(path(c.device)), 0);
            }
            ASSERT_EQ(symlink(("../../../" + std::string(c.device)).c_str(), path(dir + "/device").c_str()), 0);
        }
    }
    write("class/thermal/thermal_zone3/temp", "40000\n");
    std::vector<SensorInfo> found = discover_sensors(sys.root.c_str());
    ASSERT_EQ(found.size(), 7u);
    EXPECT_EQ(found[0].chip, "thermal");
    EXPECT_EQ(found[0].sensor, "thermal_zone3");
    // Chips in the order of their labels, whatever their hwmon numbers.
    const char* order[] = {"acpitz", "hwmon12", "nvme_nvme0", "platform_coretemp_0", "platform_coretemp_1",
                           "weird_name_1"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(found[i + 1].chip, order[i]);
        EXPECT_EQ(found[i + 1].sensor, "temp1");
    }
    for (const Chip& c : chips) {
        auto it = std::find_if(found.begin(), found.end(), [&](const SensorInfo& s) { return s.chip == c.want; });
        ASSERT_NE(it, found.end()) << c.want;
        EXPECT_EQ(it->path, path(std::string("class/hwmon/") + c.hwmon + "/temp1_input"));
        EXPECT_EQ(it->driver, c.name ? c.name : c.hwmon);
    }
}

// Describing an input again, as the exporter does when it opens one afresh, gives what
// discovery gave, also for names that had to be cut to fit.
TEST_F(SensorsTest, InputsAreStillTheSameRightAfterDiscovery)
{
    const std::string long_zone = "thermal_zone" + std::string(80, '9');
    write("class/thermal/" + long_zone + "/temp", "1000\n");
    write("class/thermal/thermal_zone0/temp", "1000\n");
    write("class/thermal/thermal_zone0/type", std::string(100, 't') + "\n");
    write("class/hwmon/hwmon0/name", std::string(76, 'n') + "\n");  // name and input: 82 bytes
    write("class/hwmon/hwmon0/temp1_input", "1000\n");
    write("class/hwmon/hwmon0/temp2_input", "1000\n");
    write("class/hwmon/hwmon0/temp2_label", "Core 0\n");
    const std::vector<SensorInfo> found = discover_sensors(sys.root.c_str());
    ASSERT_EQ(found.size(), 4u);
    for (const SensorInfo& s : found) {
        EXPECT_LE(s.name.size(), 79u) << s.path;
        EXPECT_TRUE(sensor_still_same(s)) << s.path << " named " << s.name;
    }
}

// Kept open and re-read in place; a file renamed over the path, one that goes and one that
// comes back are all read as they are now.
TEST_F(SensorsTest, KeptSensorFileFollowsTheFile)
{
    const std::string value = path("class/hwmon/hwmon0/temp1_input");
    write("class/hwmon/hwmon0/temp1_input", "41000\n");
    SensorFile f{};
    EXPECT_EQ(sensor_read(f, value.c_str()), 41000);
    ASSERT_TRUE(f.open);
    int fd = f.fd;
    {
        // Rewritten in place, as sysfs does: the same descriptor reads the new value.
        FILE* out = std::fopen(value.c_str(), "w");
        std::fputs("42000\n", out);
        std::fclose(out);
    }
    EXPECT_EQ(sensor_read(f, value.c_str()), 42000);
    EXPECT_EQ(f.fd, fd);
    write("class/hwmon/hwmon0/temp1_input", "43000\n");  // renamed over the old file
    EXPECT_EQ(sensor_read(f, value.c_str()), 43000);
    fake_sys_unlink(sys, "class/hwmon/hwmon0/temp1_input");
    EXPECT_EQ(sensor_read(f, value.c_str()), std::nullopt);
    EXPECT_FALSE(f.open);
    write("class/hwmon/hwmon0/temp1_input", "44000\n");
    EXPECT_EQ(sensor_read(f, value.c_str()), 44000);
    write("class/hwmon/hwmon0/temp1_input", "warm\n");
    EXPECT_EQ(sensor_read(f, value.c_str()), std::nullopt);
    // Text that is no number is the file's own answer: it is not opened again for it.
    EXPECT_TRUE(f.open);
    const int opens = f.opens;
    {
        FILE* out = std::fopen(value.c_str(), "w");
        std::fputs("44500\n", out);
        std::fclose(out);
    }
    EXPECT_EQ(sensor_read(f, value.c_str()), 44500);
    EXPECT_EQ(f.opens, opens);
    write("class/hwmon/hwmon0/temp1_input", "45000\n");
    EXPECT_EQ(sensor_read(f, value.c_str()), 45000);
    sensor_close(f);
    EXPECT_FALSE(f.open);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "still open";

    // Anything but a regular file is read once and let go.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(sensor_read(f, fifo.c_str()), std::nullopt);
    EXPECT_FALSE(f.open);
    EXPECT_EQ(sensor_read(f, sys.root.c_str()), std::nullopt);
    EXPECT_FALSE(f.open);
}

// Two zones read together, as the session reads them every tick: the first changes as each
// step says, the second is renamed over at every step, so the rename watch always has news of
// another file. The readings are sensor_read's; a file is opened again only when replaced.
TEST_F(SensorsTest, ZonesReadFollowsEveryChangeOfEveryFile)
{
    enum class Change { None, InPlace, RenamedOver, Chmod, Gone };
    struct Step {
        Change change;
        const char* text;
        std::optional<long> want;
        bool reopened;
    } steps[] = {
        {Change::InPlace, "42000\n", 42000, false},
        {Change::RenamedOver, "43000\n", 43000, true},
        {Change::Chmod, "", 43000, false},
        {Change::None, "", 43000, false},
        {Change::InPlace, "warm\n", std::nullopt, false},  // the file's own answer: kept open
        {Change::InPlace, "44000\n", 44000, false},
        {Change::Gone, "", std::nullopt, false},
        {Change::RenamedOver, "45000\n", 45000, true},  // back at the next call
        {Change::None, "", 45000, false},
    };
    const std::string names[2] = {"class/thermal/thermal_zone0/temp", "class/thermal/thermal_zone1/temp"};
    write(names[0], "41000\n");
    write(names[1], "0\n");
    ASSERT_EQ(discover(), 2);
    std::optional<long> values[2];
    zones_read(table.get(), 2, values);
    EXPECT_EQ(values[0], 41000);
    EXPECT_EQ(values[1], 0);
    long step_number = 0;
    for (const Step& c : steps) {
        ++step_number;
        const std::string file = path(names[0]);
        if (c.change == Change::InPlace) {
            FILE* out = std::fopen(file.c_str(), "w");
            std::fputs(c.text, out);
            std::fclose(out);
        }
        if (c.change == Change::RenamedOver) write(names[0], c.text);
        if (c.change == Change::Chmod) {
            ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        }
        if (c.change == Change::Gone) fake_sys_unlink(sys, names[0]);
        write(names[1], std::to_string(step_number) + "\n");
        const int opens = table[0].file.opens;
        zones_read(table.get(), 2, values);
        EXPECT_EQ(values[0], c.want) << "step " << step_number;
        EXPECT_EQ(values[1], step_number) << "step " << step_number;
        if (c.want) {
            EXPECT_EQ(table[0].file.opens - opens, c.reopened ? 1 : 0) << "step " << step_number;
        }
        SensorFile f{};
        EXPECT_EQ(sensor_read(f, file.c_str()), c.want) << "step " << step_number;
        sensor_close(f);
    }
    const int fd = table[0].file.fd;
    zones_close(table.get(), 2);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "still open";
}

// A path with no file is tried again after 1, 2, 4 ... 32 calls, then every 32: a file put
// back before call `back` is read first at call `read`.
TEST_F(SensorsTest, ZonesReadTriesAGoneFileLessAndLessOften)
{
    struct Case {
        int back, read;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}, {65, 96}, {97, 128}};
    const std::string name = "class/thermal/thermal_zone0/temp";
    for (const Case& c : cases) {
        write(name, "41000\n");
        ASSERT_EQ(discover(), 1);
        std::optional<long> value;
        zones_read(table.get(), 1, &value);
        ASSERT_EQ(value, 41000);
        fake_sys_unlink(sys, name);
        int read = 0;
        for (int call = 1; call <= 200 && read == 0; ++call) {
            if (call == c.back) write(name, "42000\n");
            zones_read(table.get(), 1, &value);
            if (value) {
                EXPECT_EQ(value, 42000);
                read = call;
            }
        }
        EXPECT_EQ(read, c.read) << "back before call " << c.back;
        zones_close(table.get(), 1);
    }
}

TEST_F(SensorsTest, DiscoveryResetsOnlyTheEntriesItFills)
{
    for (int i = 0; i < 4; ++i) {
        table[i].history.count = 5;
        table[i].history.has_reading = 1;
        table[i].history.current = 33.0;
    }
    std::strcpy(table[2].name, "old");
    write(thermal_temp(0), "1000\n");
    write(thermal_temp(1), "1000\n");
    ASSERT_EQ(discover(), 2);
    EXPECT_EQ(table[0].history.count, 0);
    EXPECT_EQ(table[1].history.has_reading, 0);
    EXPECT_EQ(table[1].history.current, 33.0);  // ignored while count is 0
    EXPECT_EQ(table[2].history.count, 5);
    EXPECT_STREQ(table[2].name, "old");
}

TEST_F(SensorsTest, ReadMillidegreesScansOneLong)
{
    struct Case {
        const char* content;
        std::optional<long> want;
    } cases[] = {
        {"45500\n", 45500},
        {"45500", 45500},
        {" \t\n-5000\n", -5000},
        {"+12\n", 12},
        {"12abc", 12},
        {"0x10", 0},
        {"9223372036854775807\n", LONG_MAX},
        {"-9223372036854775808\n", LONG_MIN},
        {"abc\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"-\n", std::nullopt},
        {"+ 5", std::nullopt},
        // Too large for a long: a failed read, not a clamped or wrapped value.
        {"9223372036854775808\n", std::nullopt},
        {"-9223372036854775809\n", std::nullopt},
        {"123456789012345678901234567890\n", std::nullopt},
    };
    for (const Case& c : cases) {
        write("value", c.content);
        EXPECT_EQ(read_integer_file(path("value").c_str()), c.want) << '"' << c.content << '"';
    }
    EXPECT_EQ(read_integer_file(path("missing").c_str()), std::nullopt);
    EXPECT_EQ(read_integer_file(sys.root.c_str()), std::nullopt);  // a directory
}

TEST_F(SensorsTest, ValuesAnywhereInTheFirstPageAreReadAndNothingBeyond)
{
    // Padding before the number, up to and past the 4096 bytes looked at; both ways of reading.
    // A number still running at byte 4096 might go on, so it is no reading.
    struct Case {
        size_t pad;
        const char* number;
        std::optional<long> want;
    } cases[] = {
        {0, "41000\n", 41000},     {63, "41000\n", 41000},   {64, "41000", 41000},
        {4090, "41000\n", 41000},  {4090, "41000", 41000},   {4091, "41000", std::nullopt},
        {4092, "41000\n", std::nullopt}, {4096, "41000\n", std::nullopt}, {8192, "41000\n", std::nullopt},
    };
    for (const Case& c : cases) {
        write("value", std::string(c.pad, ' ') + c.number);
        SensorFile f{};
        EXPECT_EQ(read_integer_file(path("value").c_str()), c.want) << c.pad << " " << c.number;
        EXPECT_EQ(sensor_read(f, path("value").c_str()), c.want) << c.pad << " " << c.number;
        sensor_close(f);
    }
}

TEST_F(SensorsTest, ReadingOddFilesNeitherBlocksNorRunsAway)
{
    // A FIFO without a writer: fopen would wait for one for ever.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_integer_file(fifo.c_str()), std::nullopt);
    // Endless input: a bounded prefix, then a verdict.
    EXPECT_EQ(read_integer_file("/dev/zero"), std::nullopt);
    // Digits beyond any long overflow early; a huge file is not read to its end.
    write("huge", std::string(1 << 20, '7'));
    EXPECT_EQ(read_integer_file(path("huge").c_str()), std::nullopt);
    // A label that is a FIFO falls back to the default name.
    write("class/hwmon/hwmon0/temp1_input", "1000\n");
    ASSERT_EQ(mkfifo(path("class/hwmon/hwmon0/temp1_label").c_str(), 0600), 0);
    ASSERT_EQ(discover(), 1);
    EXPECT_STREQ(table[0].name, "hwmon0 temp1");
}

TEST_F(SensorsTest, SummaryHottestZone)
{
    EXPECT_EQ(read_system_summary(sys.root.c_str()), (std::vector<std::string>{"", ""}));
    write(thermal_temp(0), "41000\n");
    write(thermal_temp(1), "52000\n");
    write(thermal_temp(2), "warm\n");
    write("class/thermal/thermal_zone3/type", "no temp file\n");
    write("class/thermal/cooling_device0/temp", "99000\n");  // not a thermal zone
    EXPECT_EQ(read_system_summary(sys.root.c_str())[0], "52000");

    FakeSys single;
    ASSERT_TRUE(fake_sys_create(single));
    fake_sys_write(single, thermal_temp(0), "-5000\n");
    EXPECT_EQ(read_system_summary(single.root.c_str())[0], "");
    fake_sys_write(single, thermal_temp(0), "0\n");
    EXPECT_EQ(read_system_summary(single.root.c_str())[0], "0");
    fake_sys_remove(single);
}

TEST_F(SensorsTest, SummaryBattery)
{
    write("class/power_supply/AC/online", "1\n");
    write("class/power_supply/AC/capacity", "55\n");  // not a battery
    EXPECT_EQ(read_system_summary(sys.root.c_str())[1], "");
    write("class/power_supply/BAT0/capacity", "87\n");
    EXPECT_EQ(read_system_summary(sys.root.c_str())[1], "87");
    write("class/power_supply/BAT0/capacity", "full\n");
    write("class/power_supply/BAT1/capacity", "90\n");
    EXPECT_EQ(read_system_summary(sys.root.c_str())[1], "90");
    fake_sys_unlink(sys, "class/power_supply/BAT1/capacity");
    write("class/power_supply/BAT0/capacity", "-3\n");
    EXPECT_EQ(read_system_summary(sys.root.c_str())[1], "-3");
    write("class/power_supply/BAT0/capacity", "99999999999999999999\n");
    EXPECT_EQ(read_system_summary(sys.root.c_str())[1], "");
}

}  // namespace
