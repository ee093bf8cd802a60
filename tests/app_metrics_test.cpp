// The window's metrics file: what it says after real ticks over a fake sysfs tree, checked by
// value and by Debian's promtool, and in its stopped forms. The writers' own part (label values,
// the file replaced whole, failures) is io_metrics_test's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/monitor_test_util.h"
#include "app/publish.h"
#include "app/session_metrics.h"
#include "tests/session_test_util.h"
#include "posix/posix_io.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

// Series text (name and labels, as written) -> value text.
std::map<std::string, std::string> parse_samples(const std::string& text)
{
    std::map<std::string, std::string> samples;
    for (const std::string& line : split_lines(text)) {
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
}

double value_of(const std::string& text)
{
    if (text == "+Inf") return INFINITY;
    return std::strtod(text.c_str(), nullptr);
}

std::string escaped(const char* raw)
{
    std::string out;
    metrics_append_label_value(out, raw);
    return out;
}

std::string series(const char* name, const ThermalZone& z)
{
    return std::string(name) + "{zone=\"" + escaped(z.name) + "\",chip=\"" + escaped(z.chip) + "\",path=\"" +
           escaped(z.path) + "\"}";
}

// promtool's verdict on `path`: its exit status and what it printed.
std::pair<int, std::string> promtool_check(const std::string& path)
{
    std::string command = "promtool check metrics < '" + path + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}


// Clean means no remark at all, lint included.
void expect_promtool_accepts(const std::string& path)
{
    auto [status, out] = promtool_check(path);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
}

// Four thermal zones and two hwmon inputs of one name on two chips:
//   0 heats 50, 51, 52   1 cools 60, 59, 58   2 never readable   3 stuck at 105
//   hwmon0 "Core 0" steady 45   hwmon1 "Core 0" readable only from the third tick.
class MetricsTicks : public ::testing::Test {
protected:
    FakeSys fs;
    std::string dir;
    MetricsFile file;

    void SetUp() override
    {
        ASSERT_TRUE(fake_sys_create(fs));
        dir = make_temp_dir("pyro-metrics-");
        fake_sys_write(fs, thermal_type(0), "cpu \"pkg\" \\ 0\n");
        fake_sys_write(fs, thermal_type(1), "gpu\n");
        fake_sys_write(fs, thermal_type(2), "dead\n");
        fake_sys_write(fs, thermal_type(3), "stuck\n");
        fake_sys_write(fs, thermal_temp(2), "garbage\n");
        fake_sys_write(fs, "class/hwmon/hwmon0/temp1_label", "Core 0\n");
        fake_sys_write(fs, "class/hwmon/hwmon0/name", "coretemp\n");
        fake_sys_write(fs, "class/hwmon/hwmon1/temp1_label", "Core 0\n");
        fake_sys_write(fs, "class/hwmon/hwmon1/temp1_input", "n/a\n");
        set_temps(50000, 60000);
        monitor_reset_global();
        discard_stdout([&] { publish(start_tracking_from(fs.root.c_str())); });
        ASSERT_EQ(monitor_state().zone_count, 6);
        metrics_file_init(file, (dir + "/pyrolark.prom").c_str());
    }
    void TearDown() override
    {
        monitor_reset_global();
        fake_sys_remove(fs);
        remove_tree(dir);
    }
    void set_temps(long heating, long cooling)
    {
        fake_sys_write(fs, thermal_temp(0), std::to_string(heating) + "\n");
        fake_sys_write(fs, thermal_temp(1), std::to_string(cooling) + "\n");
        fake_sys_write(fs, thermal_temp(3), "105000\n");
        fake_sys_write(fs, "class/hwmon/hwmon0/temp1_input", "45000\n");
    }
    void tick() { discard_stdout([] { publish(sample_tick()); }); }
    // n ticks ending at 52 C heating and 58 C cooling, 1 C a tick; the late zone reads only on
    // the last one.
    void ticks_ending_at_52(int n)
    {
        for (int k = n - 1; k >= 0; --k) {
            set_temps(52000 - 1000 * k, 58000 + 1000 * k);
            if (k == 0) fake_sys_write(fs, "class/hwmon/hwmon1/temp1_input", "47000\n");
            tick();
        }
    }
    void three_ticks() { ticks_ending_at_52(3); }
};

TEST_F(MetricsTicks, FileAfterTicksHoldsEveryZoneByValue)
{
    // Six ticks: a time counts as evidence once the samples span 10 s.
    ticks_ending_at_52(6);
    ASSERT_TRUE(metrics_file_write(file, monitor_state()));
    std::string text = read_file(file.path);
    auto samples = parse_samples(text);
    const ThermalZone* z = monitor_state().zones;

    const char* temp = "pyrolark_zone_temperature_celsius";
    const char* slope = "pyrolark_zone_slope_celsius_per_second";
    const char* minutes = "pyrolark_zone_seconds_to_throttle";
    const char* throttle = "pyrolark_zone_throttle_celsius";
    // Shortest round-trip text: the values read back exactly.
    EXPECT_EQ(samples[series(temp, z[0])], "52");
    EXPECT_EQ(value_of(samples[series(slope, z[0])]), zone_slope(z[0]) / 60);
    EXPECT_NEAR(value_of(samples[series(slope, z[0])]), 0.5, 1e-9);
    EXPECT_EQ(value_of(samples[series(minutes, z[0])]), (95 - 52) / (zone_slope(z[0]) / 60));

    EXPECT_EQ(samples[series(temp, z[1])], "58");
    EXPECT_NEAR(value_of(samples[series(slope, z[1])]), -0.5, 1e-9);
    EXPECT_EQ(samples[series(minutes, z[1])], "+Inf");

    // Never read: no series at all.
    for (const char* name : {temp, slope, minutes}) EXPECT_EQ(samples.count(series(name, z[2])), 0u) << name;

    // Stuck hot and flat: at throttle.
    EXPECT_EQ(samples[series(temp, z[3])], "105");
    EXPECT_EQ(samples[series(slope, z[3])], "0");
    EXPECT_EQ(samples[series(minutes, z[3])], "0");

    // Same label, two chips: the second is numbered, and the chip label is the chip's name, or
    // its directory when it has none. The late one has a reading, no slope yet.
    EXPECT_STREQ(z[4].name, "Core 0");
    EXPECT_STREQ(z[5].name, "Core 0 #2");
    EXPECT_STREQ(z[4].chip, "coretemp");
    EXPECT_STREQ(z[5].chip, "hwmon1");
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(z[i].chip, "thermal");
    EXPECT_EQ(samples[series(temp, z[4])], "45");
    EXPECT_EQ(samples[series(minutes, z[4])], "+Inf");
    EXPECT_EQ(samples[series(temp, z[5])], "47");
    EXPECT_EQ(samples.count(series(slope, z[5])), 0u);
    EXPECT_EQ(samples.count(series(minutes, z[5])), 0u);

    // With the throttle entry at "auto", each zone's own limit: none of them has a kernel limit.
    for (int i = 0; i < 6; ++i) {
        std::string labels = series("", z[i]);
        labels.insert(labels.size() - 1, ",source=\"default\"");
        EXPECT_EQ(samples[throttle + labels], "95") << labels;
    }

    EXPECT_EQ(samples["pyrolark_throttle_celsius"], "95");
    EXPECT_EQ(samples["pyrolark_tracked_zones"], "6");
    EXPECT_EQ(samples["pyrolark_tick"], "6");
    EXPECT_EQ(samples["pyrolark_tracking"], "1");
    // 5 temperatures (the late zone's too) + 4 slopes + 4 seconds + 6 throttles + 4 gauges.
    EXPECT_EQ(samples.size(), 23u) << text;

    // Every family is announced once, HELP before TYPE, before its samples.
    for (const char* name : {temp, slope, minutes, throttle, "pyrolark_throttle_celsius", "pyrolark_tracked_zones",
                             "pyrolark_tick", "pyrolark_tracking"}) {
        std::string help = std::string("# HELP ") + name + " ", type = std::string("# TYPE ") + name + " gauge\n";
        size_t h = text.find(help), t = text.find(type);
        ASSERT_NE(h, std::string::npos) << name;
        EXPECT_EQ(text.find(help, h + 1), std::string::npos) << name;
        EXPECT_LT(h, t) << name;
        size_t first_sample = text.find(std::string("\n") + name, t);
        if (first_sample != std::string::npos) {
            EXPECT_LT(t, first_sample) << name;
        }
    }
    EXPECT_NE(text.find("{zone=\"cpu \\\"pkg\\\" \\\\ 0\",chip=\"thermal\",path=\""), std::string::npos) << text;
}

TEST_F(MetricsTicks, PromtoolAcceptsTheFileAtEveryStage)
{
    REQUIRE_TOOL_PACKAGE("promtool", "prometheus");
    ASSERT_TRUE(metrics_file_write(file, monitor_state()));  // before any tick
    expect_promtool_accepts(file.path);
    three_ticks();
    ASSERT_TRUE(metrics_file_write(file, monitor_state()));
    expect_promtool_accepts(file.path);
    discard_stdout([] { publish(stop_tracking()); });
    ASSERT_TRUE(metrics_file_write(file, monitor_state()));
    expect_promtool_accepts(file.path);
    EXPECT_EQ(parse_samples(read_file(file.path))["pyrolark_tracking"], "0");
}

TEST_F(MetricsTicks, HostileNamesStayOneParsableLine)
{
    REQUIRE_TOOL_PACKAGE("promtool", "prometheus");
    three_ticks();
    // Names and paths as a driver or a hwmon directory could make them.
    std::snprintf(monitor_state().zones[1].name, 80, "bad\xff\xfe utf8 \xc0\xaf");
    std::snprintf(monitor_state().zones[4].path, 512, "/sys/class/hwmon/odd\ndir\\\"/temp1_input");
    ASSERT_TRUE(metrics_file_write(file, monitor_state()));
    std::string text = read_file(file.path);
    EXPECT_NE(text.find("path=\"/sys/class/hwmon/odd\\ndir\\\\\\\"/temp1_input\""), std::string::npos) << text;
    expect_promtool_accepts(file.path);
}

// Each zone against its own limit, out-of-range values skipped for the next source; a number
// typed applies to every zone, clamped. The console table's minutes and the file's seconds are
// the same forecast, counted against the limit the file names.
TEST(MetricsLimits, EachZoneItsOwnUnlessOneIsTyped)
{
    FakeSys fs;
    ASSERT_TRUE(fake_sys_create(fs));
    fake_sys_write(fs, thermal_type(0), "tripped\n");  // passive 70 below critical 100
    fake_sys_write(fs, "class/thermal/thermal_zone0/trip_point_0_type", "critical\n");
    fake_sys_write(fs, "class/thermal/thermal_zone0/trip_point_0_temp", "100000\n");
    fake_sys_write(fs, "class/thermal/thermal_zone0/trip_point_1_type", "passive\n");
    fake_sys_write(fs, "class/thermal/thermal_zone0/trip_point_1_temp", "70000\n");
    fake_sys_write(fs, thermal_type(1), "acpitz\n");  // a passive trip of 0.001 C: critical 90
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_0_type", "passive\n");
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_0_temp", "1\n");
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_1_type", "critical\n");
    fake_sys_write(fs, "class/thermal/thermal_zone1/trip_point_1_temp", "90000\n");
    fake_sys_write(fs, "class/hwmon/hwmon0/name", "nvme\n");  // an unset max of 65261.85 C: crit 84
    fake_sys_write(fs, "class/hwmon/hwmon0/temp1_max", "65261850\n");
    fake_sys_write(fs, "class/hwmon/hwmon0/temp1_crit", "84000\n");
    fake_sys_write(fs, "class/hwmon/hwmon1/name", "sensors\n");  // nothing usable: the default
    fake_sys_write(fs, "class/hwmon/hwmon1/temp1_max", "0\n");
    const char* inputs[] = {"class/thermal/thermal_zone0/temp", "class/thermal/thermal_zone1/temp",
                            "class/hwmon/hwmon0/temp1_input", "class/hwmon/hwmon1/temp1_input"};
    const char* names[] = {"tripped", "acpitz", "nvme temp1", "sensors temp1"};

    struct Case {
        const char* throttle;      // the entry's text
        const char* tracking;      // what the tracking line says of it
        double limits[4];
        const char* sources[4];    // the file's source label
        const char* minutes[4];    // the console table's, after 50, 51, 52 C at 2 s (30 C/min)
    };
    const Case cases[] = {
        {"", "each zone's own limit", {70, 90, 84, 95}, {"passive", "critical", "crit", "default"},
         {"0.6", "1.3", "1.1", "1.4"}},
        {" auto ", "each zone's own limit", {70, 90, 84, 95}, {"passive", "critical", "crit", "default"},
         {"0.6", "1.3", "1.1", "1.4"}},
        {"AUTO", "each zone's own limit", {70, 90, 84, 95}, {"passive", "critical", "crit", "default"},
         {"0.6", "1.3", "1.1", "1.4"}},
        {"80", "80.0 C", {80, 80, 80, 80}, {"typed", "typed", "typed", "typed"}, {"0.9", "0.9", "0.9", "0.9"}},
        {"800", "500.0 C", {500, 500, 500, 500}, {"typed", "typed", "typed", "typed"},
         {"14.9", "14.9", "14.9", "14.9"}},
        {"0.5", "1.0 C", {1, 1, 1, 1}, {"typed", "typed", "typed", "typed"},
         {"AT THROTTLE", "AT THROTTLE", "AT THROTTLE", "AT THROTTLE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("throttle '") + c.throttle + "'");
        monitor_reset_global();
        for (const char* in : inputs) fake_sys_write(fs, in, "47000\n");
        const std::string said = capture_stdout([&] { start_tracking_from(fs.root.c_str(), {"2.0", c.throttle}); });
        EXPECT_NE(said.find(std::string("tracking 4 zone(s), throttle at ") + c.tracking + ", "), std::string::npos)
            << said;
        std::string table;
        // Six samples, 10 s of them: enough for the seconds to count as evidence.
        for (long mdeg : {48000, 49000, 50000, 51000, 52000}) {
            discard_stdout([] { sample_tick(); });
            for (const char* in : inputs) fake_sys_write(fs, in, std::to_string(mdeg) + "\n");
        }
        table = capture_stdout([] { sample_tick(); });

        std::string text;
        metrics_format(text, monitor_state());
        auto samples = parse_samples(text);
        const ThermalZone* z = monitor_state().zones;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(names[i]);
            ASSERT_STREQ(z[i].name, names[i]);
            std::string labels = series("", z[i]);
            const std::string with_source =
                labels.substr(0, labels.size() - 1) + ",source=\"" + c.sources[i] + "\"}";
            EXPECT_EQ(value_of(samples["pyrolark_zone_throttle_celsius" + with_source]), c.limits[i]) << text;
            const std::string row = names[i] + std::string(28 - std::strlen(names[i]), ' ') +
                                    "     52.0        30.00  " + c.minutes[i] + "\n";
            EXPECT_NE(table.find(row), std::string::npos) << table;
            // 2 C of rise is evidence: the seconds are the table's minutes, to the limit named.
            const double seconds = value_of(samples["pyrolark_zone_seconds_to_throttle" + labels]);
            EXPECT_DOUBLE_EQ(seconds, std::max(c.limits[i] - 52, 0.0) * 2) << text;
        }
    }
    monitor_reset_global();
    fake_sys_remove(fs);
}

TEST(MetricsFormat, EmptyTableStillAnnouncesEveryFamily)
{
    std::unique_ptr<MonitorState> s(new MonitorState());
    std::string text;
    metrics_format(text, *s);
    auto samples = parse_samples(text);
    EXPECT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples["pyrolark_tracked_zones"], "0");
    EXPECT_EQ(samples["pyrolark_tracking"], "0");
    for (const char* name : {"pyrolark_zone_temperature_celsius", "pyrolark_zone_slope_celsius_per_second",
                             "pyrolark_zone_seconds_to_throttle", "pyrolark_zone_throttle_celsius"})
        EXPECT_NE(text.find(std::string("# TYPE ") + name + " gauge\n"), std::string::npos) << name;
}

}  // namespace

// Refresh is written too: one that finds no sensor must not leave the last tick's "tracking 1".
TEST_F(MetricsTicks, RefreshWithoutSensorsReplacesTheLastTick)
{
    std::string path = dir + "/program.prom";
    setenv("PYROLARK_METRICS_FILE", path.c_str(), 1);
    metrics_start();
    unsetenv("PYROLARK_METRICS_FILE");
    three_ticks();
    ASSERT_TRUE(metrics_flush(monotonic_s() + 60));
    auto samples = parse_samples(read_file(path));
    EXPECT_EQ(samples["pyrolark_tracking"], "1");
    EXPECT_EQ(samples["pyrolark_tick"], "3");

    FakeSys empty;
    ASSERT_TRUE(fake_sys_create(empty));
    discard_stdout([&] { publish(start_tracking_from(empty.root.c_str())); });
    ASSERT_TRUE(metrics_flush(monotonic_s() + 60));
    samples = parse_samples(read_file(path));
    EXPECT_EQ(samples["pyrolark_tracking"], "0");
    EXPECT_EQ(samples["pyrolark_tracked_zones"], "0");
    fake_sys_remove(empty);
    metrics_start();  // the variable is unset again: later tests write nothing
}

// Whenever the window stops tracking live sensors, the next write says so: tracking 0, no zone
// sample at all (the mock zone of the example data is none of the machine's), and a Refresh
// brings the zones back.
TEST_F(MetricsTicks, StoppedStatesCarryNoZoneSeries)
{
    std::string path = dir + "/states.prom";
    setenv("PYROLARK_METRICS_FILE", path.c_str(), 1);
    metrics_start();
    unsetenv("PYROLARK_METRICS_FILE");
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* tracking;
        bool zone_series;
    } cases[] = {
        {"ticks", [&] { three_ticks(); }, "1", true},
        {"Stop", [] { publish(stop_tracking()); }, "0", false},
        {"Refresh", [&] { publish(start_tracking_from(fs.root.c_str())); tick(); }, "1", true},
        {"Show example data", [] { publish(show_example_data(EntryTexts{"2.0", "95"})); }, "0", false},
        {"Refresh again", [&] { publish(start_tracking_from(fs.root.c_str())); tick(); }, "1", true},
        {"Run selftest", [] { publish(run_selftest_action()); }, "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        discard_stdout(c.act);
        ASSERT_TRUE(metrics_flush(monotonic_s() + 60));
        const std::string text = read_file(path);
        auto samples = parse_samples(text);
        EXPECT_EQ(samples["pyrolark_tracking"], c.tracking);
        EXPECT_EQ(text.find("pyrolark_zone_temperature_celsius{") != std::string::npos, c.zone_series) << text;
        EXPECT_EQ(text.find("pyrolark_zone_throttle_celsius{") != std::string::npos, c.zone_series) << text;
        EXPECT_EQ(text.find("mock"), std::string::npos) << text;
        if (!c.zone_series) {
            EXPECT_EQ(samples["pyrolark_tracked_zones"], "0");
        }
    }
    // The last write of a way out: the stopped form, whatever the last tick said.
    discard_stdout([&] { publish(start_tracking_from(fs.root.c_str())); });
    tick();
    EXPECT_TRUE(metrics_stop(monotonic_s() + 60));
    auto samples = parse_samples(read_file(path));
    EXPECT_EQ(samples["pyrolark_tracking"], "0");
    EXPECT_EQ(read_file(path).find("pyrolark_zone_temperature_celsius{"), std::string::npos);
    metrics_start();  // the variable is unset again: later tests write nothing
}
