// The built exporter as a fleet runs it, through Debian's real node exporter and a real
// Prometheus on free loopback ports with the shipped rules: a chip removed and another added,
// the labels joined with node exporter's own hwmon series, and a restart at a 15 s scrape that
// neither resolves the zone alerts nor lets the staleness alert fire.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/prometheus_util.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace {

std::string url_encoded(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The alerts of /api/v1/alerts, one text per alert object: its labels, annotations and state.
std::vector<std::string> alert_objects(const std::string& body)
{
    std::vector<std::string> alerts;
    const std::string mark = "{\"labels\":";
    for (size_t at = body.find(mark); at != std::string::npos;) {
        size_t next = body.find(mark, at + 1);
        alerts.push_back(body.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return alerts;
}

// The text of "key":"..." in a JSON object's text; empty when absent.
std::string json_string(const std::string& object, const std::string& key)
{
    std::string mark = "\"" + key + "\":\"";
    size_t at = object.find(mark);
    if (at == std::string::npos) return "";
    at += mark.size();
    return object.substr(at, object.find('"', at) - at);
}

class ExporterFleet : public ::testing::Test {
protected:
    std::string dir, root, file;
    Child child;

    void SetUp() override
    {
        REQUIRE_TOOL_PACKAGE("prometheus-node-exporter", "prometheus-node-exporter");
        REQUIRE_TOOL_PACKAGE("prometheus", "prometheus");
        dir = make_temp_dir("pyro-fleet-");
        root = dir + "/sys";
        std::filesystem::create_directories(dir + "/textfiles");
        std::filesystem::create_directories(root + "/class/thermal");
        std::filesystem::create_directories(root + "/class/hwmon");
        file = dir + "/textfiles/pyrolark.prom";
    }
    void TearDown() override
    {
        child_kill_if_running(child, 5);
        if (!dir.empty()) remove_tree(dir);
    }
    void write(const std::string& relative, const std::string& content)
    {
        fake_sys_write(FakeSys{root}, relative, content);
    }
    // An hwmon chip laid out as the kernel does it: hwmonN/device links to its device.
    void chip(int hwmon, const std::string& device, const std::string& name)
    {
        std::string d = "class/hwmon/hwmon" + std::to_string(hwmon);
        std::filesystem::create_directories(root + "/" + device);
        std::filesystem::create_directories(root + "/" + d);
        std::filesystem::create_symlink("../../../" + device, root + "/" + d + "/device");
        write(d + "/name", name + "\n");
    }
    void start_exporter()
    {
        Job job;
        job.program = PYROLARK_EXPORTER_BINARY;
        job.args = {"--metrics-file", file, "--sysfs", root, "--interval", "2"};
        ASSERT_TRUE(child_spawn(child, job));
        ASSERT_TRUE(child_wait_output(child, "pyrolark-exporter: ", 20, true)) << child.err;
    }
    std::string query(const PrometheusServer& p, const std::string& expr)
    {
        return http_get(p.port, "/api/v1/query?query=" + url_encoded(expr));
    }
};

// Rediscovery through the whole path: the NVMe goes and a GPU takes its hwmon number; the
// NVMe's series end, the GPU's come under its own labels, and both programs' series join on
// chip and sensor.
TEST_F(ExporterFleet, AChipRemovedAndAnotherAddedKeepTheirOwnLabels)
{
    chip(0, "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme");
    write("class/hwmon/hwmon0/temp1_input", "35000\n");
    write("class/hwmon/hwmon0/temp1_label", "Composite\n");
    chip(1, "devices/platform/coretemp.0", "coretemp");
    write("class/hwmon/hwmon1/temp1_input", "50000\n");
    write("class/hwmon/hwmon1/temp1_label", "Package id 0\n");
    start_exporter();

    Exporter node;
    ASSERT_TRUE(node.start(dir + "/textfiles", {"--collector.hwmon", "--path.sysfs=" + root}));
    ASSERT_TRUE(contains(node.scrape_until("pyrolark_zone_temperature_celsius{"), "node_hwmon_temp_celsius"))
        << read_file(node.log);
    PrometheusServer prometheus;
    ASSERT_TRUE(prometheus.start(dir, node.port));

    // Every zone of ours meets node exporter's series of the same sensor.
    const std::string joined =
        "pyrolark_zone_temperature_celsius == on(instance, job, chip, sensor) group_left() node_hwmon_temp_celsius";
    std::string body;
    double end = now_s() + 120;
    while (now_s() < end) {
        body = query(prometheus, "count(" + joined + ")");
        if (contains(body, "\"2\"]")) break;
        ASSERT_TRUE(prometheus.running()) << read_file(prometheus.log);
        child_pump(child, 0.5);
    }
    ASSERT_TRUE(contains(body, "\"2\"]")) << body;

    std::filesystem::remove_all(root + "/class/hwmon/hwmon0");
    chip(0, "devices/pci0000:00/0000:00:01.0/0000:01:00.0", "amdgpu");
    write("class/hwmon/hwmon0/temp1_input", "61000\n");
    write("class/hwmon/hwmon0/temp1_label", "edge\n");
    const std::string gpu = "{chip=\"0000:00:01_0_0000:01:00_0\",sensor=\"temp1\",zone=\"edge\"}";
    end = now_s() + 120;
    while (now_s() < end) {
        body = query(prometheus, "count(" + joined + ") and on() pyrolark_zone_temperature_celsius" + gpu +
                                     " unless on() pyrolark_zone_temperature_celsius{chip=\"nvme_nvme0\"}");
        if (contains(body, "\"2\"]")) break;
        ASSERT_FALSE(child.exited) << child.err;
        child_pump(child, 0.5);
    }
    EXPECT_TRUE(contains(body, "\"2\"]")) << body << read_file(file);
    // The GPU's 61 C never showed under the NVMe's labels, not even for one scrape.
    body = query(prometheus, "max_over_time(pyrolark_zone_temperature_celsius{chip=\"nvme_nvme0\"}[10m])");
    EXPECT_TRUE(contains(body, "\"35\"]")) << body;
    EXPECT_FALSE(contains(body, "\"61\"]")) << body;
    std::string text = read_file(file);
    EXPECT_FALSE(contains(text, "nvme")) << text;
    EXPECT_TRUE(contains(text, "pyrolark_tracked_zones 2\n")) << text;
    prometheus.stop();
    node.stop();
}

// At a 15 s scrape: a healthy exporter never counts as stale, and a restart of a whole scrape
// interval keeps the zone alerts firing as they were (same activeAt) instead of resolving them
// and firing them again a minute later.
TEST_F(ExporterFleet, ARestartAtAFifteenSecondScrapeKeepsTheAlertsAndNeverLooksStale)
{
    // Past its passive trip point and steady: at throttle from the first reading.
    write("class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
    write("class/thermal/thermal_zone0/temp", "75000\n");
    write("class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
    write("class/thermal/thermal_zone0/trip_point_0_temp", "70000\n");
    write("class/thermal/thermal_zone1/type", "acpitz\n");
    write("class/thermal/thermal_zone1/temp", "40000\n");
    start_exporter();
    Exporter node;
    ASSERT_TRUE(node.start(dir + "/textfiles"));
    PrometheusServer prometheus;
    ASSERT_TRUE(prometheus.start(dir, node.port, "15s", "15s"));

    // The state and activeAt of each alert on x86_pkg_temp; stale alerts are failures.
    auto poll = [&](std::string& soon, std::string& at) {
        std::string body = http_get(prometheus.port, "/api/v1/alerts");
        soon.clear(), at.clear();
        for (const std::string& a : alert_objects(body)) {
            EXPECT_FALSE(contains(a, "PyrolarkExporterStale") && contains(a, "\"state\":\"firing\"")) << a;
            EXPECT_FALSE(contains(a, "\"zone\":\"acpitz\"")) << a;
            if (!contains(a, "\"zone\":\"x86_pkg_temp\"")) continue;
            std::string state = json_string(a, "state") + " " + json_string(a, "activeAt");
            if (contains(a, "\"alertname\":\"PyrolarkThrottleSoon\"")) soon = state;
            if (contains(a, "\"alertname\":\"PyrolarkAtThrottle\"")) at = state;
        }
    };
    std::string soon, at;
    double end = now_s() + 300;
    while (now_s() < end && !(soon.rfind("firing", 0) == 0 && at.rfind("firing", 0) == 0)) {
        ASSERT_TRUE(prometheus.running()) << read_file(prometheus.log);
        ASSERT_FALSE(child.exited) << child.err;
        poll(soon, at);
        child_pump(child, 2);
    }
    ASSERT_EQ(soon.rfind("firing", 0), 0u) << soon;
    ASSERT_EQ(at.rfind("firing", 0), 0u) << at;
    const std::string soon_before = soon, at_before = at;

    // Down for longer than a scrape interval, so some scrape surely sees it stopped.
    child_signal(child, SIGTERM);
    RunResult r = child_finish(child, 30);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (double back = now_s() + 20; now_s() < back;) {
        poll(soon, at);
        EXPECT_EQ(soon, soon_before);
        EXPECT_EQ(at, at_before);
        usleep(2000000);
    }
    child = Child{};
    start_exporter();
    // Two more minutes: the gap, the new fit, and long enough for a stale alert to fire.
    for (double after = now_s() + 120; now_s() < after;) {
        poll(soon, at);
        EXPECT_EQ(soon, soon_before);
        EXPECT_EQ(at, at_before);
        ASSERT_FALSE(child.exited) << child.err;
        child_pump(child, 2);
    }
    // What the restarted exporter says is what the alerts see.
    std::string body = query(prometheus, "pyrolark_zone_seconds_to_throttle{zone=\"x86_pkg_temp\"}");
    EXPECT_TRUE(contains(body, "\"0\"]")) << body;
    prometheus.stop();
    node.stop();
}

}  // namespace
