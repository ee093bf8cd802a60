#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "monitor/sensors.h"
#include "tests/monitor_test_util.h"

namespace {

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

TEST_F(SensorsTest, SeventyThermalZonesFillTheTableInSortedOrder)
{
    for (int i = 0; i < 70; ++i) write(thermal_temp(i), "40000\n");
    write("class/hwmon/hwmon0/temp1_input", "50000\n");
    ASSERT_EQ(discover(), 64);
    // Sorted as text: thermal_zone10 comes before thermal_zone2.
    EXPECT_EQ(table[0].path, path(thermal_temp(0)));
    EXPECT_EQ(table[1].path, path(thermal_temp(1)));
    EXPECT_EQ(table[2].path, path(thermal_temp(10)));
    for (int i = 0; i < 64; ++i) {
        EXPECT_NE(std::strstr(table[i].path, "/class/thermal/"), nullptr) << i;
        EXPECT_STREQ(table[i].name, "thermal_zone") << i;
    }
}

TEST_F(SensorsTest, HwmonInputsFollowTheThermalZones)
{
    for (int i = 0; i < 60; ++i) write(thermal_temp(i), "40000\n");
    for (int i = 1; i <= 10; ++i) write("class/hwmon/hwmon0/temp" + std::to_string(i) + "_input", "50000\n");
    ASSERT_EQ(discover(), 64);
    EXPECT_NE(std::strstr(table[59].path, "/class/thermal/"), nullptr);
    const char* hwmon[] = {"temp10_input", "temp1_input", "temp2_input", "temp3_input"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table[60 + i].path, path(std::string("class/hwmon/hwmon0/") + hwmon[i]));
        EXPECT_STREQ(table[60 + i].name, "hwmon");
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
        {1, "", "thermal_zone"},
        {2, nullptr, "thermal_zone"},
        {3, "\n", "thermal_zone"},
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
    EXPECT_STREQ(table[9].name, "hwmon");
    EXPECT_STREQ(table[10].name, "hwmon");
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
        EXPECT_EQ(read_millidegrees(path("value").c_str()), c.want) << '"' << c.content << '"';
    }
    EXPECT_EQ(read_millidegrees(path("missing").c_str()), std::nullopt);
    EXPECT_EQ(read_millidegrees(sys.root.c_str()), std::nullopt);  // a directory
}

TEST_F(SensorsTest, ReadingOddFilesNeitherBlocksNorRunsAway)
{
    // A FIFO without a writer: fopen would wait for one for ever.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_millidegrees(fifo.c_str()), std::nullopt);
    // Endless input: a bounded prefix, then a verdict.
    EXPECT_EQ(read_millidegrees("/dev/zero"), std::nullopt);
    // Digits beyond any long overflow early; a huge file is not read to its end.
    write("huge", std::string(1 << 20, '7'));
    EXPECT_EQ(read_millidegrees(path("huge").c_str()), std::nullopt);
    // A label that is a FIFO falls back to the default name.
    write("class/hwmon/hwmon0/temp1_input", "1000\n");
    ASSERT_EQ(mkfifo(path("class/hwmon/hwmon0/temp1_label").c_str(), 0600), 0);
    ASSERT_EQ(discover(), 1);
    EXPECT_STREQ(table[0].name, "hwmon");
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
