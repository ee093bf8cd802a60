// The metrics file of the running program, served by Debian's real node exporter (textfile
// collector, loopback only, a free port) and scraped over HTTP; an unwritable directory.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e_watch_util.h"
#include "tests/prometheus_util.h"

namespace {

// Points PYROLARK_METRICS_FILE into a temporary directory and checks what the running program
// makes of it. One test lets a node exporter read the textfiles directory and compares the scraped
// lines; the other names a directory that does not exist and expects one warning and a normal
// exit. Zones are written before the program starts, and the tests then follow it tick by tick.
// The fixture adds the directory to the base set-up and removes it after the base tear-down.
class MetricsE2E : public WatchE2E {
protected:
    std::string dir;  // holds textfiles/ and the exporter's log
    void SetUp() override
    {
        WatchE2E::SetUp();
        // A failed ASSERT or a skip in the base SetUp returns from that function alone, so it has
        // to be asked for here.
        if (HasFatalFailure() || IsSkipped()) return;
        dir = make_temp_dir("pyro-metrics-e2e-");
        ASSERT_EQ(mkdir((dir + "/textfiles").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        WatchE2E::TearDown();
        // dir is still empty when SetUp returned early, and then there is nothing to remove.
        if (!dir.empty()) remove_tree(dir);
    }
};

bool has_line(const std::string& body, const std::string& line)
{
    // The newline in front lets the first line of the body match too. Those around the line demand
    // a whole line, so "x 1" is not found in "x 10".
    return ("\n" + body).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(MetricsE2E, NodeExporterServesTheZoneSeries)
{
    REQUIRE_TOOL_PACKAGE("prometheus-node-exporter", "prometheus-node-exporter");
    set_zone(0, "cpu \"pkg\" \\ 0", 42000);
    fake_sys_write(fs, "class/hwmon/hwmon0/temp1_label", "Core 0\n");
    fake_sys_write(fs, "class/hwmon/hwmon0/temp1_input", "45000\n");
    fake_sys_write(fs, "class/hwmon/hwmon1/temp1_label", "Core 0\n");
    fake_sys_write(fs, "class/hwmon/hwmon1/temp1_input", "47000\n");
    fake_sys_write(fs, "class/hwmon/hwmon1/name", "nct6775\n");
    const std::string file = dir + "/textfiles/pyrolark.prom";
    start({{"PYROLARK_METRICS_FILE", file}});
    // 1 C/s over 10 s of samples: evidence of heating.
    for (long mdeg = 44000; mdeg <= 52000; mdeg += 2000) {
        // The wait comes before the write, so that each temperature is sampled before the next
        // replaces it. The wait after the loop is for the last one, 52000.
        ASSERT_TRUE(next_tick());
        set_temp(0, mdeg);
    }
    ASSERT_TRUE(next_tick());

    Exporter exporter;
    ASSERT_TRUE(exporter.start(dir + "/textfiles"));
    std::string body = exporter.scrape_until("pyrolark_tick");
    ASSERT_NE(body.find("pyrolark_tick"), std::string::npos) << "no pyrolark series served:\n"
                                                             << body << read_file(exporter.log);
    EXPECT_TRUE(has_line(body, "node_textfile_scrape_error 0")) << body;
    // The exporter orders labels by name and reads the escapes back as the same text.
    const std::string cpu =
        "{chip=\"thermal\",path=\"/sys/class/thermal/thermal_zone0/temp\",zone=\"cpu \\\"pkg\\\" \\\\ 0\"}";
    EXPECT_TRUE(has_line(body, "pyrolark_zone_temperature_celsius" + cpu + " 52")) << body;
    EXPECT_TRUE(has_line(body, "pyrolark_zone_slope_celsius_per_second" + cpu + " 1")) << body;
    // (95 - 52) C to the throttle point at 1 C/s gives 43 s.
    EXPECT_TRUE(has_line(body, "pyrolark_zone_seconds_to_throttle" + cpu + " 43")) << body;
    for (int chip = 0; chip < 2; ++chip) {
        // hwmon0 has no name file, so its directory name serves as the chip. The second "Core 0"
        // is told apart by " #2".
        const std::string core = std::string("{chip=\"") + (chip ? "nct6775" : "hwmon0") +
                                 "\",path=\"/sys/class/hwmon/hwmon" + std::to_string(chip) +
                                 "/temp1_input\",zone=\"Core 0" + (chip ? " #2" : "") + "\"}";
        EXPECT_TRUE(has_line(body, "pyrolark_zone_temperature_celsius" + core + (chip ? " 47" : " 45"))) << body;
        // These two inputs never change, so there is no heating to extrapolate.
        EXPECT_TRUE(has_line(body, "pyrolark_zone_seconds_to_throttle" + core + " +Inf")) << body;
    }
    EXPECT_TRUE(has_line(body, "pyrolark_tracked_zones 3")) << body;
    EXPECT_TRUE(has_line(body, "pyrolark_tracking 1")) << body;

    // Stop writes the file once more.
    click(kStopButtonX, kButtonRowY);
    ASSERT_TRUE(child_wait_output(child, "pyrolark: stopped after", 10)) << child.out;
    body = exporter.scrape_until("pyrolark_tracking 0");
    EXPECT_TRUE(has_line(body, "pyrolark_tracking 0")) << body;
    exporter.stop();

    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(access((file + ".tmp").c_str(), F_OK), 0) << "temporary file left behind";
}

TEST_F(MetricsE2E, UnwritableDirectoryWarnsOnceAndTheProgramGoesOn)
{
    set_zone(0, "x86_pkg_temp", 50000);
    const std::string file = dir + "/missing/pyrolark.prom";
    start({{"PYROLARK_METRICS_FILE", file}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_tick()) << "tick " << i << ": " << child.err;
    EXPECT_FALSE(child.exited);
    struct stat st;
    EXPECT_NE(stat((dir + "/missing").c_str(), &st), 0) << "the directory is not the program's to create";
    RunResult r = close_window();
    EXPECT_EQ(r.exit_status, 0);
    // The whole of stderr is compared, so a second warning from the later ticks would fail here.
    EXPECT_EQ(r.err, "warning: cannot write metrics file " + file + ": No such file or directory\n");
}

}  // namespace
