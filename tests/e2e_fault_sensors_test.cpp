// Sensors that vanish under the running program and come back: a thermal zone's directory and
// an hwmon input file are removed after the second tick and restored three ticks later, on a
// fake /sys/class in a private mount namespace. While they are gone no sample may be taken
// (the table keeps their last reading and slope); afterwards sampling resumes at the nominal
// tick times, which the slope printed for the new samples shows exactly.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <X11/Xlib.h>

#include "tests/reliability/fault_util.h"
#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

std::string format_row(const char* name, double current, double slope)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-28s %8.1f %12.2f  ", name, current, slope);
    return buf;
}

// Least squares of temperature on time, in C per minute: the reference for the rows.
double ols_slope_per_min(const std::vector<double>& t, const std::vector<double>& v)
{
    const double n = double(t.size());
    double mt = 0, mv = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        mt += t[i];
        mv += v[i];
    }
    mt /= n;
    mv /= n;
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        sxy += (t[i] - mt) * (v[i] - mv);
        sxx += (t[i] - mt) * (t[i] - mt);
    }
    return sxx == 0 ? 0 : sxy / sxx * 60;
}

std::string table_header()
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-28s %8s %12s  %s\n", "zone", "current", "slope C/min", "minutes to throttle");
    return buf;
}

// The n-th console table (from 1) once it is whole: the header and `rows` lines after it.
bool wait_table(Child& c, size_t n, int rows, std::string& table, double timeout_s = 30)
{
    const std::string header = table_header();
    for (int round = 0; round < int(timeout_s / 0.02); ++round) {
        size_t at = std::string::npos, seen = 0;
        for (size_t p = c.out.find(header); p != std::string::npos; p = c.out.find(header, p + 1))
            if (++seen == n) {
                at = p;
                break;
            }
        if (at != std::string::npos) {
            size_t end = at + header.size();
            int lines = 0;
            while (lines < rows && (end = c.out.find('\n', end)) != std::string::npos) {
                ++end;
                ++lines;
            }
            if (lines == rows) {
                table = c.out.substr(at, end - at);
                return true;
            }
        }
        if (c.exited) return false;
        child_pump(c, 0.02);
    }
    return false;
}

}  // namespace

TEST(FaultSensors, VanishedSensorsTakeNoSampleAndResumeWhenBack)
{
    REQUIRE_X_DISPLAY();
    REQUIRE_FAKE_SYS();
    FakeSys fs;
    ASSERT_TRUE(fake_sys_create(fs));
    auto put_thermal = [&](int i, const char* name, long mdeg) {
        const std::string d = "class/thermal/thermal_zone" + std::to_string(i) + "/";
        fake_sys_write(fs, d + "type", std::string(name) + "\n");
        fake_sys_write(fs, d + "temp", std::to_string(mdeg) + "\n");
    };
    put_thermal(0, "vanishing-zone", 40000);
    put_thermal(1, "steady-zone", 50000);
    fake_sys_write(fs, "class/hwmon/hwmon0/temp1_label", "vanishing-input\n");
    fake_sys_write(fs, "class/hwmon/hwmon0/temp1_input", "30000\n");

    Job job;
    job.fake_sys_class = fake_sys_class_dir(fs);
    job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED", "FERNKIT_NO_CACHE"};
    Child c;
    ASSERT_TRUE(child_spawn(c, job));
    ASSERT_TRUE(child_wait_output(c, "pyrolark: tracking 3 zone(s), throttle at 95.0 C, sampling every 2.0s", 30))
        << c.out << c.err;

    // Ticks 0 and 1 store two samples each; the slope is 0.
    std::string table;
    ASSERT_TRUE(wait_table(c, 2, 3, table)) << c.out << c.err;
    EXPECT_NE(table.find(format_row("vanishing-zone", 40.0, 0.0)), std::string::npos) << table;
    EXPECT_NE(table.find(format_row("vanishing-input", 30.0, 0.0)), std::string::npos) << table;

    // Gone for ticks 2, 3 and 4: a whole zone directory, and an input file beside its label.
    remove_tree(fs.root + "/class/thermal/thermal_zone0");
    fake_sys_unlink(fs, "class/hwmon/hwmon0/temp1_input");
    int failures = 0;
    for (size_t n = 3; n <= 5; ++n) {
        ASSERT_TRUE(wait_table(c, n, 3, table)) << c.out << c.err;
        const bool kept = table.find(format_row("vanishing-zone", 40.0, 0.0)) != std::string::npos &&
                          table.find(format_row("vanishing-input", 30.0, 0.0)) != std::string::npos &&
                          table.find(format_row("steady-zone", 50.0, 0.0)) != std::string::npos;
        EXPECT_TRUE(kept) << "tick " << n - 1 << " while gone:\n" << table;
        failures += !kept;
    }

    // Back for ticks 5 and 6, six degrees warmer: samples at t = 10 s and 12 s join those at
    // 0 s and 2 s, and nothing for the three ticks between.
    put_thermal(0, "vanishing-zone", 46000);
    fake_sys_write(fs, "class/hwmon/hwmon0/temp1_input", "36000\n");
    std::vector<double> times{0, 2}, zone{40, 40}, input{30, 30};
    for (size_t n = 6; n <= 7; ++n) {
        times.push_back(2.0 * double(n - 1));
        zone.push_back(46);
        input.push_back(36);
        ASSERT_TRUE(wait_table(c, n, 3, table)) << c.out << c.err;
        const std::string zone_row = format_row("vanishing-zone", 46.0, ols_slope_per_min(times, zone));
        const std::string input_row = format_row("vanishing-input", 36.0, ols_slope_per_min(times, input));
        const bool resumed = table.find(zone_row) != std::string::npos && table.find(input_row) != std::string::npos;
        EXPECT_TRUE(resumed) << "tick " << n - 1 << " after the return, expected\n" << zone_row << "\n"
                             << input_row << "\nin\n" << table;
        failures += !resumed;
    }

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Window w = wait_for_child_window(dpy, c, 10);
    ASSERT_NE(w, 0u);
    send_close_request(dpy, w);
    XCloseDisplay(dpy);
    const RunResult r = child_finish(c, 30);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    failures += r.exit_status != 0 || r.timed_out;
    fake_sys_remove(fs);
    print_figure("fault-sensors-vanish", "runs=1 ticks_gone=3 ticks_back=2 failures=%d", failures);
}
