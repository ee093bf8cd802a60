// The exporter's zones in process over fixture sysfs trees: labels node exporter can join on,
// natural order, where each limit came from, zones that come and go, read errors, and 1,024
// zones and more.
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "exporter/exporter.h"
#include "tests/support/process.h"
#include "tests/support/prom_text.h"
#include "tests/support/text.h"

namespace {

// Series text (name and labels as written) -> value text, in file order.
std::vector<std::pair<std::string, std::string>> samples_in_order(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : split_lines(text)) {
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.rfind(' ');
        out.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return out;
}

std::map<std::string, std::string> samples_of(const std::string& text)
{
    std::map<std::string, std::string> out;
    for (auto& [series, value] : samples_in_order(text)) out[series] = value;
    return out;
}

std::string labels(const std::string& zone, const std::string& chip, const std::string& sensor)
{
    return "{zone=\"" + zone + "\",chip=\"" + chip + "\",sensor=\"" + sensor + "\"}";
}

// Captures what the exporter says on its warning stream.
struct Warnings {
    FILE* f = tmpfile();
    ~Warnings() { std::fclose(f); }
    std::string text()
    {
        std::fflush(f);
        std::rewind(f);
        std::string t;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
        std::fseek(f, 0, SEEK_END);
        return t;
    }
};

class ExporterZones : public ::testing::Test {
protected:
    FakeSys fs;
    ExporterOptions options;
    ExporterState state;
    Warnings warnings;

    void SetUp() override
    {
        ASSERT_TRUE(fake_sys_create(fs));
        options.sysfs_root = fs.root;
        options.metrics_file = fs.root + "/pyrolark.prom";
    }
    void TearDown() override { fake_sys_remove(fs); }

    void write(const std::string& relative, const std::string& content) { fake_sys_write(fs, relative, content); }
    // An hwmon chip as the kernel lays it out: hwmonN/device links to the device it belongs to.
    void chip(int hwmon, const std::string& device, const std::string& name)
    {
        std::string dir = "class/hwmon/hwmon" + std::to_string(hwmon);
        write(dir + "/name", name + "\n");
        std::filesystem::create_directories(fs.root + "/" + device);
        std::filesystem::create_directories(fs.root + "/" + dir);
        std::filesystem::create_symlink("../../../" + device, fs.root + "/" + dir + "/device");
    }
    void input(int hwmon, int n, long mdeg, const char* label = nullptr)
    {
        std::string stem = "class/hwmon/hwmon" + std::to_string(hwmon) + "/temp" + std::to_string(n);
        write(stem + "_input", std::to_string(mdeg) + "\n");
        if (label) write(stem + "_label", std::string(label) + "\n");
    }
    std::string format()
    {
        std::string out;
        exporter_format(out, state, true);
        return out;
    }
};

TEST_F(ExporterZones, LabelsJoinNodeExportersAndComeInNaturalOrder)
{
    chip(3, "devices/platform/coretemp.0", "coretemp");
    input(3, 1, 50000, "Package id 0");
    for (int core = 0; core < 11; ++core) input(3, core + 2, 45000 + core * 100, ("Core " + std::to_string(core)).c_str());
    chip(0, "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme");
    input(0, 1, 38000, "Composite");
    chip(1, "devices/platform/nct6775.656", "nct6798");
    input(1, 7, 30000);
    write("class/thermal/thermal_zone10/temp", "41000\n");
    write("class/thermal/thermal_zone10/type", "iwlwifi_1\n");
    write("class/thermal/thermal_zone2/temp", "42000\n");
    write("class/thermal/thermal_zone2/type", "x86_pkg_temp\n");

    exporter_init(state, options, warnings.f);
    exporter_sample(state, 0, warnings.f);
    std::vector<std::string> order;
    const std::string family = "pyrolark_zone_temperature_celsius";
    for (auto& [series, value] : samples_in_order(format()))
        if (series.rfind(family + "{", 0) == 0) order.push_back(series.substr(family.size()));
    std::vector<std::string> want = {
        labels("x86_pkg_temp", "thermal", "thermal_zone2"),
        labels("iwlwifi_1", "thermal", "thermal_zone10"),
        labels("Composite", "nvme_nvme0", "temp1"),
        labels("Package id 0", "platform_coretemp_0", "temp1"),
    };
    for (int n = 2; n <= 12; ++n)
        want.push_back(labels("Core " + std::to_string(n - 2), "platform_coretemp_0", "temp" + std::to_string(n)));
    want.push_back(labels("nct6798 temp7", "platform_nct6775_656", "temp7"));
    EXPECT_EQ(order, want);
    EXPECT_EQ(format().find("path="), std::string::npos) << "the hwmon number is no part of a series";
    EXPECT_EQ(warnings.text(), "");
}

// Where each zone's limit came from, as the file tells it; out-of-range values give way.
TEST_F(ExporterZones, EachLimitSaysItsSource)
{
    struct Case {
        int input;
        const char* max;   // nullptr: no file
        const char* crit;
        const char* source;
        const char* celsius;
    } cases[] = {
        {1, "80000", "100000", "max", "80"},
        {2, nullptr, "105000", "crit", "105"},
        {3, "65261850", "84850", "crit", "84.85"},  // an NVMe's unset max
        {4, "0", "1", "default", "95"},              // nothing usable: 0 and 0.001 C
        {5, nullptr, nullptr, "default", "95"},
        {6, "500000", nullptr, "max", "500"},
        {7, "500001", "1000", "crit", "1"},
    };
    chip(0, "devices/platform/it87.2608", "it8688");
    for (const Case& c : cases) {
        input(0, c.input, 40000);
        std::string stem = "class/hwmon/hwmon0/temp" + std::to_string(c.input);
        if (c.max) write(stem + "_max", std::string(c.max) + "\n");
        if (c.crit) write(stem + "_crit", std::string(c.crit) + "\n");
    }
    write("class/thermal/thermal_zone0/temp", "40000\n");
    write("class/thermal/thermal_zone0/type", "acpitz\n");
    write("class/thermal/thermal_zone0/trip_point_0_type", "critical\n");
    write("class/thermal/thermal_zone0/trip_point_0_temp", "98000\n");
    write("class/thermal/thermal_zone0/trip_point_1_type", "passive\n");
    write("class/thermal/thermal_zone0/trip_point_1_temp", "600000\n");

    exporter_init(state, options, warnings.f);
    exporter_sample(state, 0, warnings.f);
    auto s = samples_of(format());
    auto limit = [](const std::string& l, const char* source) {
        return "pyrolark_zone_throttle_celsius" + l.substr(0, l.size() - 1) + ",source=\"" + source + "\"}";
    };
    for (const Case& c : cases) {
        std::string sensor = "temp" + std::to_string(c.input);
        std::string series = limit(labels("it8688 " + sensor, "platform_it87_2608", sensor), c.source);
        ASSERT_TRUE(s.count(series)) << series << "\n" << format();
        EXPECT_EQ(s[series], c.celsius) << series;
    }
    EXPECT_EQ(s[limit(labels("acpitz", "thermal", "thermal_zone0"), "critical")], "98");
    std::string line = exporter_start_line(state);
    EXPECT_NE(line.find("acpitz (critical 98 C), it8688 temp1 (max 80 C), it8688 temp2 (crit 105 C)"),
              std::string::npos)
        << line;

    // --throttle wins over every kernel limit.
    options.throttle_c = 70;
    options.throttle_given = true;
    exporter_init(state, options, warnings.f);
    exporter_sample(state, 0, warnings.f);
    s = samples_of(format());
    EXPECT_EQ(s[limit(labels("acpitz", "thermal", "thermal_zone0"), "option")], "70");
    EXPECT_EQ(s[limit(labels("it8688 temp3", "platform_it87_2608", "temp3"), "option")], "70");
}

// A chip removed and another added at its hwmon number: the old series leave with the next
// write, the new chip comes with its own labels, and a zone that stays keeps its samples.
TEST_F(ExporterZones, ZonesComeAndGoWithoutTakingOverAnothersLabels)
{
    write("class/thermal/thermal_zone0/temp", "40000\n");
    write("class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
    chip(1, "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme");
    input(1, 1, 35000, "Composite");
    exporter_init(state, options, warnings.f);
    const std::string nvme = labels("Composite", "nvme_nvme0", "temp1");
    const std::string pkg = labels("x86_pkg_temp", "thermal", "thermal_zone0");
    double t = 0;
    for (int i = 0; i < 5; ++i, t += 2) {
        write("class/thermal/thermal_zone0/temp", std::to_string(40000 + 1000 * i) + "\n");
        exporter_sample(state, t, warnings.f);
    }
    auto s = samples_of(format());
    ASSERT_TRUE(s.count("pyrolark_zone_temperature_celsius" + nvme));
    ASSERT_EQ(s["pyrolark_zone_slope_celsius_per_second" + pkg], "0.5");
    long discoveries = state.discoveries;

    // The NVMe goes, a GPU takes hwmon1: the failed read finds the zones again at once.
    std::filesystem::remove_all(fs.root + "/class/hwmon/hwmon1");
    chip(1, "devices/pci0000:00/0000:00:01.0/0000:01:00.0", "amdgpu");
    input(1, 1, 60000, "edge");
    write("class/thermal/thermal_zone0/temp", "45000\n");
    exporter_sample(state, t, warnings.f);
    t += 2;
    EXPECT_EQ(state.discoveries, discoveries + 1);
    std::string text = format();
    EXPECT_EQ(text.find("nvme"), std::string::npos) << text;
    const std::string gpu = labels("edge", "0000:00:01_0_0000:01:00_0", "temp1");
    s = samples_of(text);
    EXPECT_EQ(s["pyrolark_zone_temperature_celsius" + gpu], "60") << text;
    EXPECT_EQ(s.count("pyrolark_zone_slope_celsius_per_second" + gpu), 0u) << "a new zone starts without samples";
    EXPECT_EQ(s["pyrolark_zone_read_errors_total" + gpu], "0");
    EXPECT_EQ(s["pyrolark_zone_slope_celsius_per_second" + pkg], "0.5") << "the zone that stayed kept its samples";
    EXPECT_EQ(s["pyrolark_tracked_zones"], "2");

    // A chip that comes without any failure is found within kRediscoverySeconds.
    chip(2, "devices/platform/coretemp.0", "coretemp");
    input(2, 1, 50000, "Package id 0");
    const std::string core = labels("Package id 0", "platform_coretemp_0", "temp1");
    double found_at = -1;
    for (double begin = t; t <= begin + kRediscoverySeconds + 2; t += 2) {
        exporter_sample(state, t, warnings.f);
        if (found_at < 0 && samples_of(format()).count("pyrolark_zone_temperature_celsius" + core)) found_at = t;
    }
    EXPECT_GE(found_at, 0) << format();
    EXPECT_EQ(warnings.text(), "");
}

// Failed readings are counted; a zone that keeps failing neither sends discovery round every
// tick nor goes on showing its last temperature as current.
TEST_F(ExporterZones, ReadErrorsAreCountedAndAStaleReadingLeaves)
{
    chip(0, "devices/platform/coretemp.0", "coretemp");
    input(0, 1, 50000, "Package id 0");
    input(0, 2, 51000, "Core 0");
    options.interval_s = 1;
    exporter_init(state, options, warnings.f);
    double t = 0;
    for (; t < 3; ++t) exporter_sample(state, t, warnings.f);
    const std::string core = labels("Core 0", "platform_coretemp_0", "temp2");
    write("class/hwmon/hwmon0/temp2_input", "no data\n");  // a sensor that answers with an error
    long discoveries = state.discoveries;
    for (int i = 0; i < 10; ++i, ++t) {
        exporter_sample(state, t, warnings.f);
        auto s = samples_of(format());
        EXPECT_EQ(s["pyrolark_zone_read_errors_total" + core], std::to_string(i + 1));
        // Five intervals after the last good reading the zone's temperature and forecast leave.
        bool shown = i < 5;
        EXPECT_EQ(s.count("pyrolark_zone_temperature_celsius" + core), shown ? 1u : 0u) << i;
        EXPECT_EQ(s.count("pyrolark_zone_seconds_to_throttle" + core), shown ? 1u : 0u) << i;
        EXPECT_EQ(s.count("pyrolark_zone_throttle_celsius" + core.substr(0, core.size() - 1) + ",source=\"default\"}"),
                  1u);
    }
    EXPECT_EQ(state.discoveries, discoveries + 1) << "one look when the failures began";
    write("class/hwmon/hwmon0/temp2_input", "52000\n");
    exporter_sample(state, t, warnings.f);
    auto s = samples_of(format());
    EXPECT_EQ(s["pyrolark_zone_temperature_celsius" + core], "52");
    EXPECT_EQ(s["pyrolark_zone_read_errors_total" + core], "10");
}

// 1,024 zones are all tracked, in natural order; the 1,025th is told once and counted.
TEST_F(ExporterZones, AThousandAndTwentyFourZonesAndOneMore)
{
    for (int c = 0; c < 16; ++c) {
        write("class/hwmon/hwmon" + std::to_string(c) + "/name", "nct6798\n");
        for (int i = 1; i <= 64; ++i) input(c, i, 40000 + i);
    }
    exporter_init(state, options, warnings.f);
    ASSERT_EQ(state.zones.size(), 1024u);
    for (size_t k = 0; k < state.zones.size(); ++k) {
        const SensorInfo& z = state.zones[k].info;
        std::string chip = "hwmon" + std::to_string(k / 64);
        std::string sensor = "temp" + std::to_string(k % 64 + 1);
        ASSERT_EQ(z.chip, "nct6798") << k;
        ASSERT_EQ(z.path, fs.root + "/class/hwmon/" + chip + "/" + sensor + "_input") << k;
        ASSERT_EQ(z.name, "nct6798 " + sensor + (k >= 64 ? " #" + std::to_string(k / 64 + 1) : "")) << k;
    }
    exporter_sample(state, 0, warnings.f);
    auto s = samples_of(format());
    EXPECT_EQ(s["pyrolark_tracked_zones"], "1024");
    EXPECT_EQ(s["pyrolark_untracked_zones"], "0");
    EXPECT_EQ(warnings.text(), "");

    write("class/thermal/thermal_zone0/temp", "40000\n");
    exporter_rediscover(state, 1, warnings.f);
    exporter_rediscover(state, 2, warnings.f);
    exporter_sample(state, 3, warnings.f);
    s = samples_of(format());
    EXPECT_EQ(s["pyrolark_tracked_zones"], "1024");
    EXPECT_EQ(s["pyrolark_untracked_zones"], "1");
    EXPECT_EQ(state.zones.front().info.sensor, "thermal_zone0") << "thermal zones first";
    EXPECT_EQ(warnings.text(), "pyrolark-exporter: 1025 zones found, tracking the first 1024; 1 left out\n");
}

// Two chips without a device link whose names and labels differ only in bytes outside UTF-8:
// node exporter's chip label and U+FFFD make their label sets alike, and a scraper would keep
// one series of the two. The second zone is numbered as discovery numbers names.
TEST_F(ExporterZones, NamesAlikeOnceReplacedStayApart)
{
    for (int hwmon : {0, 1}) {
        const std::string dir = "class/hwmon/hwmon" + std::to_string(hwmon);
        write(dir + "/name", std::string("acpi") + char(0xfe + hwmon) + "\n");
        input(hwmon, 1, 40000 + hwmon * 1000, (std::string("Temp") + char(0xfe + hwmon)).c_str());
    }
    exporter_init(state, options, warnings.f);
    exporter_sample(state, 0, warnings.f);
    const std::string text = format();
    const PromText read = prom_parse(text);
    ASSERT_TRUE(read.ok) << read.error << "\n" << text;
    const std::string replaced = "Temp\xef\xbf\xbd";
    EXPECT_EQ(samples_of(text)["pyrolark_zone_temperature_celsius" + labels(replaced, "acpi", "temp1")], "40");
    EXPECT_EQ(samples_of(text)["pyrolark_zone_temperature_celsius" + labels(replaced + " #2", "acpi", "temp1")],
              "41");
}

TEST(ExporterZone, MadeWithoutItsFieldsSetClosesNothing)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Storage that held an open zone: a zone made there afresh must not take its file over.
    alignas(ExporterZone) unsigned char storage[sizeof(ExporterZone)];
    ExporterZone* old = new (storage) ExporterZone{};
    old->file = SensorFile{};
    old->file.fd = fds[0];
    old->file.open = true;
    old->file.opens = 1;
    old->~ExporterZone();
    ExporterZone* z = new (storage) ExporterZone;
    EXPECT_FALSE(z->file.open);
    {
        ExporterState s;
        s.zones.push_back(std::move(*z));
    }
    z->~ExporterZone();
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1) << "the zone closed a descriptor it never opened";
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ExporterZones, StartLineListsTheZonesAndTheirLimits)
{
    exporter_init(state, options, warnings.f);
    EXPECT_EQ(exporter_start_line(state),
              "pyrolark-exporter: 0 zones under " + fs.root + "; writing " + options.metrics_file + " every 2 s\n");
    write("class/thermal/thermal_zone0/temp", "40000\n");
    write("class/thermal/thermal_zone0/type", "bad\x1b[2Jname\n");
    options.once = true;
    exporter_init(state, options, warnings.f);
    EXPECT_EQ(exporter_start_line(state), "pyrolark-exporter: 1 zone under " + fs.root +
                                              ": bad?[2Jname (default 95 C); one reading to standard output\n");
}

}  // namespace

namespace {

// A zone idle at `base` until a load starts 30 s in: its die closes die_share of `rise` within
// seconds, its heatsink the rest over minutes; read in steps of `step` C, in millidegrees.
struct StepZone {
    double base, rise, limit, die_share, die_tau, sink_tau, step;  // C, C, C, -, s, s, C
};
double step_truth(const StepZone& z, double t)
{
    const double u = t - 30;
    const double rise = u > 0 ? z.rise * (z.die_share * (1 - std::exp(-u / z.die_tau)) +
                                          (1 - z.die_share) * (1 - std::exp(-u / z.sink_tau)))
                              : 0;
    return z.base + rise;
}
long step_reading(const StepZone& z, double t) { return std::lround(std::round(step_truth(z, t) / z.step) * z.step * 1000); }
std::string step_zone_dir(int i) { return "class/thermal/thermal_zone" + std::to_string(i) + "/"; }
// Thermal zones 0 .. n-1, each with its passive trip point at its limit, read at t = 0.
void step_zones_create(const FakeSys& fs, const StepZone* zones, int n)
{
    for (int i = 0; i < n; ++i) {
        fake_sys_write(fs, step_zone_dir(i) + "type", "zone" + std::to_string(i) + "\n");
        fake_sys_write(fs, step_zone_dir(i) + "trip_point_0_type", "passive\n");
        fake_sys_write(fs, step_zone_dir(i) + "trip_point_0_temp", std::to_string(long(zones[i].limit * 1000)) + "\n");
        fake_sys_write(fs, step_zone_dir(i) + "temp", std::to_string(step_reading(zones[i], 0)) + "\n");
    }
}
void step_zones_read_at(const FakeSys& fs, const StepZone* zones, int n, double t)
{
    for (int i = 0; i < n; ++i) fake_sys_write(fs, step_zone_dir(i) + "temp", std::to_string(step_reading(zones[i], t)) + "\n");
}

}  // namespace

// Load steps that settle below their limit, read at every interval the exporter takes: short
// intervals average their readings into samples about 2 s apart, so the forecast is as calm
// as at the default and never warns of zones that will not get there.
TEST_F(ExporterZones, SettlingStepsWarnAtNoInterval)
{
    const StepZone zones[] = {
        {60, 12, 80, 0.2, 4, 60, 1},
        {55, 22, 85, 0.2, 4, 120, 0.125},
        {45, 25, 95, 0.2, 8, 120, 1},
    };
    for (double interval : {0.1, 0.3, 0.5, 1.0, 2.0, 5.0, 10.0}) {
        SCOPED_TRACE(interval);
        step_zones_create(fs, zones, 3);
        options.interval_s = interval;
        exporter_init(state, options, warnings.f);
        ASSERT_EQ(state.zones.size(), 3u);
        double soonest[3] = {INFINITY, INFINITY, INFINITY};
        for (long k = 0; k * interval <= 240; ++k) {
            const double t = double(k) * interval;
            step_zones_read_at(fs, zones, 3, t);
            exporter_sample(state, t, warnings.f);
            for (int i = 0; i < 3; ++i)
                soonest[i] = std::min(soonest[i], forecast_warning_seconds(state.zones[size_t(i)].forecast));
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(state.zones[size_t(i)].forecast.fitted) << i;
            EXPECT_GE(soonest[i], 300) << "zone " << i << " settles " << zones[i].limit - zones[i].base - zones[i].rise
                                       << " C below its limit";
        }
    }
}

// Load steps that cross their limit two to four minutes after the load, read at every interval
// the exporter takes: each is warned (under 300 s) a minute ahead at least, and the warning
// holds from then to the crossing, as the shipped alert rule needs.
TEST_F(ExporterZones, CrossingStepsAreWarnedAMinuteAheadAtEveryInterval)
{
    const StepZone zones[] = {
        {45, 60, 95, 0.2, 6, 150, 1},
        {50, 45, 80, 0.25, 4, 180, 0.125},
    };
    double crossing[2];
    for (int i = 0; i < 2; ++i) {
        double t = 30;
        while (step_truth(zones[i], t) < zones[i].limit) t += 0.01;
        crossing[i] = t;
        ASSERT_GE(crossing[i] - 30, 120) << "the fixture's crossing";
        ASSERT_LE(crossing[i] - 30, 240) << "the fixture's crossing";
    }
    for (double interval : {0.1, 0.5, 1.0, 2.0, 5.0, 10.0}) {
        SCOPED_TRACE(interval);
        step_zones_create(fs, zones, 2);
        options.interval_s = interval;
        exporter_init(state, options, warnings.f);
        ASSERT_EQ(state.zones.size(), 2u);
        double warned_from[2] = {-1, -1};
        for (long k = 0; k * interval < std::max(crossing[0], crossing[1]); ++k) {
            const double t = double(k) * interval;
            step_zones_read_at(fs, zones, 2, t);
            exporter_sample(state, t, warnings.f);
            for (int i = 0; i < 2; ++i) {
                if (t >= crossing[i]) continue;
                if (forecast_warning_seconds(state.zones[size_t(i)].forecast) >= 300) warned_from[i] = -1;
                else if (warned_from[i] < 0) warned_from[i] = t;
            }
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_GE(warned_from[i], 0) << "zone " << i << " not warned before its crossing at " << crossing[i];
            EXPECT_GE(crossing[i] - warned_from[i], 60) << "zone " << i << " crossing at " << crossing[i];
        }
    }
}
