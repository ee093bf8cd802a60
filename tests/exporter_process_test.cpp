// The built pyrolark-exporter as a process over a fake sysfs (a private mount namespace over
// /sys/class): its textfile tick by tick, checked by value and by promtool; SIGTERM; its dynamic
// section; the shipped unit, tmpfiles.d entry and rules checked by their own tools; Debian's node
// exporter reading the file through a link; and the whole path through node exporter and a real
// Prometheus server on loopback ports.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "exporter/exporter.h"
#include "pyro_version.h"
#include "tests/prometheus_util.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace {

// Series text (name and labels as written) -> value.
std::map<std::string, double> samples_of(const std::string& text)
{
    std::map<std::string, double> out;
    for (const std::string& line : split_lines(text)) {
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.rfind(' ');
        std::string v = line.substr(space + 1);
        out[line.substr(0, space)] = v == "+Inf" ? INFINITY : std::strtod(v.c_str(), nullptr);
    }
    return out;
}

std::string zone_series(const char* name, int zone, const char* type)
{
    return std::string(name) + "{zone=\"" + type + "\",chip=\"thermal\",sensor=\"thermal_zone" +
           std::to_string(zone) + "\"}";
}

std::string limit_series(int zone, const char* type, const char* source)
{
    std::string series = zone_series("pyrolark_zone_throttle_celsius", zone, type);
    return series.insert(series.size() - 1, std::string(",source=\"") + source + "\"");
}

std::string run_shell(const std::string& command, int* status)
{
    Job job;
    job.program = "/bin/sh";
    job.args = {"-c", command + " 2>&1"};
    job.timeout_s = 120;
    RunResult r = run_program(job);
    *status = r.exit_status;
    return r.out;
}

// Three thermal zones: 0 heats, 1 stays flat, 2 heats with a passive trip point at 70 C.
class ExporterProcess : public ::testing::Test {
protected:
    FakeSys fs;
    Child child;
    std::string dir, file;

    void SetUp() override
    {
        REQUIRE_FAKE_SYS();
        ASSERT_TRUE(fake_sys_create(fs));
        dir = make_temp_dir("pyro-exporter-");
        ASSERT_EQ(mkdir((dir + "/textfiles").c_str(), 0755), 0);
        file = dir + "/textfiles/pyrolark.prom";
        write_zone(0, "heating", 50000);
        write_zone(1, "flat", 40000);
        write_zone(2, "tripped", 50000);
        fake_sys_write(fs, "class/thermal/thermal_zone2/trip_point_0_type", "passive\n");
        fake_sys_write(fs, "class/thermal/thermal_zone2/trip_point_0_temp", "70000\n");
        fake_sys_write(fs, "class/thermal/thermal_zone2/trip_point_1_type", "critical\n");
        fake_sys_write(fs, "class/thermal/thermal_zone2/trip_point_1_temp", "100000\n");
    }
    void TearDown() override
    {
        child_kill_if_running(child, 5);
        if (!fs.root.empty()) fake_sys_remove(fs);
        if (!dir.empty()) remove_tree(dir);
    }
    void write_zone(int i, const char* type, long mdeg)
    {
        fake_sys_write(fs, "class/thermal/thermal_zone" + std::to_string(i) + "/type", std::string(type) + "\n");
        set_temp(i, mdeg);
    }
    void set_temp(int i, long mdeg)
    {
        fake_sys_write(fs, "class/thermal/thermal_zone" + std::to_string(i) + "/temp", std::to_string(mdeg) + "\n");
    }
    void start(std::vector<std::string> extra)
    {
        Job job;
        job.program = PYROLARK_EXPORTER_BINARY;
        job.args = {"--metrics-file", file};
        job.args.insert(job.args.end(), extra.begin(), extra.end());
        job.fake_sys_class = fake_sys_class_dir(fs);
        ASSERT_TRUE(child_spawn(child, job));
        ASSERT_TRUE(child_wait_output(child, "pyrolark-exporter: 3 zones", 20, true)) << child.out << child.err;
    }
    // The text once pyrolark_tick_total reaches `tick`; empty on timeout.
    std::string wait_tick(long tick, double timeout_s = 30)
    {
        double end = now_s() + timeout_s;
        while (now_s() < end) {
            std::string text = read_file(file);
            auto s = samples_of(text);
            if (s.count("pyrolark_tick_total") && s["pyrolark_tick_total"] >= double(tick)) return text;
            child_pump(child, 0.02);
            if (child.exited) break;
        }
        return "";
    }
};

TEST_F(ExporterProcess, EachTickIsCleanAndPredictsAgainstEachZonesLimit)
{
    REQUIRE_TOOL_PACKAGE("promtool", "prometheus");
    start({"--interval", "0.5"});
    std::string copy = dir + "/copy.prom";
    double first_heating = NAN, last_heating = NAN;
    int finite_ticks = 0;
    long seen = 0;
    // Temperatures follow the exporter's own tick count, so a test that falls behind on a loaded
    // machine reads fewer ticks of the same rise: it goes on past the 28th tick until it has seen
    // three finite times, or until the tripped zone nears its 70 C (the 36th tick).
    for (long tick = 1; seen < 36 && !(seen >= 28 && finite_ticks >= 3); tick = seen + 1) {
        SCOPED_TRACE(tick);
        std::string text = wait_tick(tick);
        ASSERT_FALSE(text.empty()) << child.err;
        {
            std::ofstream(copy) << text;
        }
        int status;
        std::string lint = run_shell("promtool check metrics < '" + copy + "'", &status);
        EXPECT_EQ(status, 0) << lint;
        EXPECT_EQ(lint, "");

        auto s = samples_of(text);
        EXPECT_EQ(s["pyrolark_exporter_running"], 1);
        EXPECT_EQ(s["pyrolark_tracked_zones"], 3);
        EXPECT_EQ(s[limit_series(0, "heating", "default")], 95) << text;
        EXPECT_EQ(s[limit_series(2, "tripped", "passive")], 70) << text;

        long k = long(s["pyrolark_tick_total"]);
        seen = k;
        std::string heating = zone_series("pyrolark_zone_seconds_to_throttle", 0, "heating");
        std::string flat = zone_series("pyrolark_zone_seconds_to_throttle", 1, "flat");
        std::string tripped = zone_series("pyrolark_zone_seconds_to_throttle", 2, "tripped");
        // At 0.5 s four readings make a sample of about 2 s, but the first ten are fitted one by
        // one: the first fit comes with the second tick. Evidence of heating needs 10 s of
        // samples, so times come from the 21st tick on (later where the ticks came faster than
        // this loop and repeated a reading).
        if (k >= 2) {
            ASSERT_TRUE(s.count(heating)) << text;
        }
        if (k >= 2 && k < 21) {
            EXPECT_EQ(s[heating], INFINITY) << text;
        }
        if (k >= 2 && std::isfinite(s[heating])) {
            ++finite_ticks;
            if (std::isnan(first_heating)) first_heating = s[heating];
            last_heating = s[heating];
            EXPECT_EQ(s[flat], INFINITY) << text;
            // Against its passive trip point: the zone's own slope and 70 C.
            double temp = s[zone_series("pyrolark_zone_temperature_celsius", 2, "tripped")];
            double slope = s[zone_series("pyrolark_zone_slope_celsius_per_second", 2, "tripped")];
            EXPECT_GT(slope, 0);
            EXPECT_NEAR(s[tripped], (70 - temp) / slope, 1e-6 * s[tripped]) << text;
            EXPECT_LT(s[tripped], s[heating]) << text;
        }
        // Half a degree more on the heating zones after every tick seen: 60 C/min, 2 C of rise
        // within five ticks, and under both limits to the end.
        set_temp(0, 50000 + 500 * k);
        set_temp(2, 50000 + 500 * k);
    }
    // Ticks the test missed repeat a reading, so only the trend is certain.
    EXPECT_GE(finite_ticks, 3);
    EXPECT_LT(last_heating, first_heating);
}

TEST_F(ExporterProcess, TermEndsWithinOneIntervalAndLeavesNoPrediction)
{
    start({"--interval", "5"});
    ASSERT_FALSE(wait_tick(1).empty());
    ASSERT_NE(read_file(file).find("pyrolark_zone_temperature_celsius"), std::string::npos);
    double sent = now_s();
    child_signal(child, SIGTERM);
    RunResult r = child_finish(child, 30);
    double took = now_s() - sent;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_LT(took, 5) << "not within one interval";
    std::string text = read_file(file);
    auto s = samples_of(text);
    EXPECT_EQ(s["pyrolark_exporter_running"], 0) << text;
    EXPECT_EQ(s["pyrolark_tracked_zones"], 0) << text;
    for (const auto& [series, value] : s) EXPECT_NE(series.rfind("pyrolark_zone_", 0), 0u) << series;
    // Nothing on standard error but the start line: the zones and where each limit came from.
    EXPECT_EQ(r.err, "pyrolark-exporter: 3 zones under /sys: heating (default 95 C), flat (default 95 C), tripped "
                     "(passive 70 C); writing " + file + " every 5 s\n");
}

TEST_F(ExporterProcess, InterruptEndsItToo)
{
    start({"--interval", "5"});
    ASSERT_FALSE(wait_tick(1).empty());
    child_signal(child, SIGINT);
    RunResult r = child_finish(child, 30);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(samples_of(read_file(file))["pyrolark_exporter_running"], 0);
}

// The signals that would end the process end it after the last write; SIGHUP finds the zones
// again and goes on; SIGPIPE changes nothing.
TEST_F(ExporterProcess, EverySignalEitherEndsWithTheLastWriteOrIsHandled)
{
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        start({"--interval", "5"});
        ASSERT_FALSE(wait_tick(1).empty());
        child_signal(child, sig);
        RunResult r = child_finish(child, 30);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.term_signal, 0);
        auto s = samples_of(read_file(file));
        EXPECT_EQ(s["pyrolark_exporter_running"], 0);
        EXPECT_EQ(s["pyrolark_tracked_zones"], 0);
        child = Child{};
    }

    start({"--interval", "1"});
    ASSERT_FALSE(wait_tick(1).empty());
    write_zone(3, "added", 45000);
    fake_sys_write(fs, "class/thermal/thermal_zone2/trip_point_0_temp", "65000\n");
    child_signal(child, SIGPIPE);
    child_signal(child, SIGHUP);
    double end = now_s() + 30;
    std::map<std::string, double> s;
    while (now_s() < end) {
        s = samples_of(read_file(file));
        if (s["pyrolark_tracked_zones"] == 4) break;
        child_pump(child, 0.05);
        ASSERT_FALSE(child.exited) << child.err;
    }
    EXPECT_EQ(s["pyrolark_tracked_zones"], 4);
    EXPECT_EQ(s[zone_series("pyrolark_zone_temperature_celsius", 3, "added")], 45);
    EXPECT_EQ(s[limit_series(2, "tripped", "passive")], 65) << "SIGHUP reads the limits again";
    EXPECT_EQ(s["pyrolark_exporter_running"], 1);
    child_signal(child, SIGTERM);
    RunResult r = child_finish(child, 30);
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

// A dry run: one body on standard output, the start line on standard error, no file.
TEST_F(ExporterProcess, OnceWritesOneBodyToStandardOutput)
{
    REQUIRE_TOOL_PACKAGE("promtool", "prometheus");
    Job job;
    job.program = PYROLARK_EXPORTER_BINARY;
    job.args = {"--once", "--metrics-file", file};
    job.fake_sys_class = fake_sys_class_dir(fs);
    RunResult r = run_program(job);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "pyrolark-exporter: 3 zones under /sys: heating (default 95 C), flat (default 95 C), tripped "
                     "(passive 70 C); one reading to standard output\n");
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "a dry run writes no file";
    auto s = samples_of(r.out);
    EXPECT_EQ(s[zone_series("pyrolark_zone_temperature_celsius", 0, "heating")], 50);
    EXPECT_EQ(s[limit_series(2, "tripped", "passive")], 70);
    EXPECT_EQ(s["pyrolark_tick_total"], 1);
    std::string copy = dir + "/once.prom";
    std::ofstream(copy) << r.out;
    int status;
    std::string lint = run_shell("promtool check metrics < '" + copy + "'", &status);
    EXPECT_EQ(status, 0) << lint;
    EXPECT_EQ(lint, "");
}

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

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ExporterProcess, PrometheusFiresForTheHeatingZoneOnly)
{
    REQUIRE_TOOL_PACKAGE("prometheus-node-exporter", "prometheus-node-exporter");
    REQUIRE_TOOL_PACKAGE("prometheus", "prometheus");
    // 80 C rising 0.1 C/s: about 150 s to go, under five minutes from the first fit on, and
    // still below the limit when the test ends.
    set_temp(0, 80000);
    std::atomic<bool> done{false};
    std::thread heater([&] {
        double begin = now_s();
        while (!done.load()) {
            set_temp(0, 80000 + long((now_s() - begin) * 100));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& t;
        ~Join()
        {
            done = true;
            t.join();
        }
    } join{done, heater};

    start({"--interval", "1"});
    Exporter node;
    ASSERT_TRUE(node.start(dir + "/textfiles"));
    ASSERT_NE(node.scrape_until("pyrolark_zone_seconds_to_throttle").find("pyrolark_zone_seconds_to_throttle"),
              std::string::npos)
        << read_file(node.log);
    PrometheusServer prometheus;
    ASSERT_TRUE(prometheus.start(dir, node.port));

    // One minute pending, then firing; generous for a loaded machine.
    std::string firing, body;
    double end = now_s() + 240;
    while (now_s() < end && firing.empty()) {
        ASSERT_TRUE(prometheus.running()) << read_file(prometheus.log);
        body = http_get(prometheus.port, "/api/v1/alerts");
        for (const std::string& a : alert_objects(body)) {
            EXPECT_FALSE(contains(a, "\"zone\":\"flat\"")) << a;
            if (contains(a, "\"alertname\":\"PyrolarkThrottleSoon\"") && contains(a, "\"zone\":\"heating\"") &&
                contains(a, "\"state\":\"firing\""))
                firing = a;
        }
        child_pump(child, 1);
        ASSERT_FALSE(child.exited) << child.err;
    }
    ASSERT_FALSE(firing.empty()) << "no firing alert within the bound; last answer:\n" << body;
    EXPECT_TRUE(contains(firing, "\"chip\":\"thermal\"")) << firing;
    EXPECT_TRUE(contains(firing, "\"instance\":\"127.0.0.1:" + std::to_string(node.port) + "\"")) << firing;
    EXPECT_TRUE(contains(firing, "heating throttles within 5 minutes")) << firing;
    // Nothing at all for the flat zones, pending or firing.
    for (const std::string& a : alert_objects(http_get(prometheus.port, "/api/v1/alerts"))) {
        EXPECT_FALSE(contains(a, "\"zone\":\"flat\"")) << a;
        EXPECT_FALSE(contains(a, "\"zone\":\"tripped\"")) << a;
    }
    prometheus.stop();
    node.stop();
}

// The value of the one sample of `series` (name and labels as written) in a scrape; NAN if absent.
double sample_of(const std::string& body, const std::string& series)
{
    auto s = samples_of(body);
    auto it = s.find(series);
    return it == s.end() ? NAN : it->second;
}

// As the unit runs it: the file in the exporter's own runtime directory and a link to it in the
// textfile directory. Node exporter follows the link and reports the file's mtime (not the
// link's); once the exporter stops and its directory goes, as systemd removes a unit's
// RuntimeDirectory=, the link dangles: no pyrolark series, no mtime and a scrape error, the
// series the "unlinked" case of pyrolark.rules.test.yml feeds the stale rule.
TEST_F(ExporterProcess, NodeExporterFollowsTheLinkAndSeesItDangleOnceStopped)
{
    REQUIRE_TOOL_PACKAGE("prometheus-node-exporter", "prometheus-node-exporter");
    const std::string run_dir = dir + "/run";
    const std::string link = dir + "/textfiles/pyrolark.prom";
    ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
    file = run_dir + "/pyrolark.prom";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // The link itself dates from 2000: its own mtime must not be what node exporter reports.
    const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, link.c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);

    start({"--interval", "5"});
    ASSERT_FALSE(wait_tick(1).empty()) << child.err;
    Exporter node;
    ASSERT_TRUE(node.start(dir + "/textfiles"));
    struct stat before {}, after {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::string body = node.scrape_until("pyrolark_exporter_running");
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    const std::string mtime_series = "node_textfile_mtime_seconds{file=\"" + link + "\"}";
    EXPECT_EQ(sample_of(body, "pyrolark_exporter_running"), 1) << body << read_file(node.log);
    EXPECT_EQ(sample_of(body, "node_textfile_scrape_error"), 0) << body;
    double mtime = sample_of(body, mtime_series);
    ASSERT_FALSE(std::isnan(mtime)) << body;
    EXPECT_GE(mtime, double(before.st_mtim.tv_sec)) << body;
    EXPECT_LE(mtime, double(after.st_mtim.tv_sec) + 1) << body;
    EXPECT_EQ(sample_of(body, "pyrolark_tracked_zones"), 3) << body;
    EXPECT_NE(body.find("pyrolark_zone_temperature_celsius{"), std::string::npos) << body;

    child_signal(child, SIGTERM);
    RunResult r = child_finish(child, 30);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    remove_tree(run_dir);
    body = node.scrape_until("node_textfile_scrape_error 1", 5);
    EXPECT_TRUE(std::isnan(sample_of(body, mtime_series))) << body;
    EXPECT_EQ(sample_of(body, "node_textfile_scrape_error"), 1) << body;
    EXPECT_EQ(body.find("pyrolark_"), std::string::npos) << body;
    node.stop();
}

TEST(ExporterBinary, LinksNoXLibrary)
{
    REQUIRE_TOOL_PACKAGE("readelf", "binutils");
    int status;
    std::string dynamic = run_shell(std::string("readelf -d '") + PYROLARK_EXPORTER_BINARY + "'", &status);
    ASSERT_EQ(status, 0) << dynamic;
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("libX"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("libxcb"), std::string::npos) << dynamic;
}

TEST(ExporterBinary, HelpVersionAndUsageErrors)
{
    Job job;
    job.program = PYROLARK_EXPORTER_BINARY;
    job.args = {"--version"};
    RunResult r = run_program(job);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, std::string("pyrolark-exporter ") + kPyrolarkVersion + "\n");
    job.args = {"--help"};
    r = run_program(job);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, exporter_usage_text());
    job.args = {};
    r = run_program(job);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: --metrics-file PATH is required\n" + exporter_usage_text());
}

// One warning per streak of failures, in process: the directory goes away, comes back, goes again.
TEST(ExporterWrite, WarnsOncePerFailureStreak)
{
    std::string root = make_temp_dir("pyro-exporter-write-");
    std::string sub = root + "/textfiles";
    ExporterOptions o;
    o.metrics_file = sub + "/pyrolark.prom";
    static ExporterState s;
    o.sysfs_root = root + "/no-sysfs";
    exporter_init(s, o);
    FILE* warn = tmpfile();
    auto warnings = [&] {
        std::fflush(warn);
        std::rewind(warn);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, warn)) > 0) text.append(buf, n);
        std::fseek(warn, 0, SEEK_END);
        return text;
    };
    std::string one = "warning: cannot write metrics file " + o.metrics_file + ": No such file or directory\n";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(exporter_write(s, true, warn));
    EXPECT_EQ(warnings(), one);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    EXPECT_TRUE(exporter_write(s, true, warn));
    EXPECT_TRUE(exporter_write(s, true, warn));
    remove_tree(sub);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(exporter_write(s, true, warn));
    EXPECT_EQ(warnings(), one + one);
    std::fclose(warn);
    remove_tree(root);
}

TEST(ExporterShipped, UnitVerifiesClean)
{
    REQUIRE_TOOL_PACKAGE("systemd-analyze", "systemd");
    // The unit names the packaged path; the check needs one that exists here.
    std::string dir = make_temp_dir("pyro-unit-");
    std::string unit = read_file(std::string(PYRO_SOURCE_DIR) + "/data/pyrolark-exporter.service");
    size_t at = unit.find("/usr/bin/pyrolark-exporter");
    ASSERT_NE(at, std::string::npos);
    unit.replace(at, std::strlen("/usr/bin/pyrolark-exporter"), PYROLARK_EXPORTER_BINARY);
    std::ofstream(dir + "/pyrolark-exporter.service") << unit;
    // The man page it points to, where man finds it.
    ASSERT_EQ(mkdir((dir + "/man").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/man/man1").c_str(), 0755), 0);
    std::ofstream(dir + "/man/man1/pyrolark-exporter.1")
        << read_file(std::string(PYRO_SOURCE_DIR) + "/data/pyrolark-exporter.1");
    int status;
    std::string out = run_shell("MANPATH='" + dir + "/man' systemd-analyze verify '" + dir +
                                    "/pyrolark-exporter.service'",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
    std::string security =
        run_shell("systemd-analyze security --offline=true --threshold=20 '" + dir + "/pyrolark-exporter.service'",
                  &status);
    EXPECT_EQ(status, 0) << security;
    std::printf("%s\n", split_lines(security).empty() ? "" : security.substr(security.rfind("Overall")).c_str());
    remove_tree(dir);
}

// The value of `key=` on the unit's lines, or "" if it has none; the last one wins.
std::string unit_setting(const std::string& unit, const std::string& key)
{
    std::string value;
    for (const std::string& line : split_lines(unit))
        if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
    return value;
}

// The unit writes only inside its own runtime directory; the shipped tmpfiles.d entry, applied
// by systemd-tmpfiles to a fresh root, links node exporter's textfile directory to that file,
// and leaves a file already there alone.
TEST(ExporterShipped, TmpfilesLinksTheTextfileDirectoryToTheFileTheUnitWrites)
{
    REQUIRE_TOOL_PACKAGE("systemd-tmpfiles", "systemd");
    const std::string source = PYRO_SOURCE_DIR;
    std::string unit = read_file(source + "/data/pyrolark-exporter.service");
    EXPECT_EQ(unit_setting(unit, "ReadWritePaths"), "");
    EXPECT_EQ(unit_setting(unit, "DynamicUser"), "yes");
    EXPECT_EQ(unit_setting(unit, "ProtectSystem"), "strict");
    std::string runtime = unit_setting(unit, "RuntimeDirectory");
    ASSERT_EQ(runtime, "pyrolark-exporter");
    std::string exec = unit_setting(unit, "ExecStart");
    const std::string option = "--metrics-file ";
    size_t at = exec.find(option);
    ASSERT_NE(at, std::string::npos) << exec;
    std::string written = exec.substr(at + option.size());
    written = written.substr(0, written.find(' '));
    EXPECT_EQ(written, "/run/" + runtime + "/pyrolark.prom");

    const std::string conf = source + "/data/pyrolark-exporter.tmpfiles";
    const std::string link = "/var/lib/prometheus/node-exporter/pyrolark.prom";
    std::string root = make_temp_dir("pyro-tmpfiles-");
    int status;
    for (int pass = 0; pass < 2; ++pass) {  // once at installation, again at every boot
        std::string out = run_shell("systemd-tmpfiles --root='" + root + "' --create '" + conf + "'", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "");
        struct stat st {};
        ASSERT_EQ(lstat((root + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char target[4096];
        ssize_t n = readlink((root + link).c_str(), target, sizeof target);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(target, size_t(n)), written);
    }
    remove_tree(root);

    root = make_temp_dir("pyro-tmpfiles-");
    std::string out = run_shell("mkdir -p '" + root + "/var/lib/prometheus/node-exporter' && echo mine > '" + root +
                                    link + "' && systemd-tmpfiles --root='" + root + "' --create '" + conf + "'",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(read_file(root + link), "mine\n");
    remove_tree(root);
}

TEST(ExporterShipped, RulesCheckAndPassTheirUnitTests)
{
    REQUIRE_TOOL_PACKAGE("promtool", "prometheus");
    std::string rules = std::string(PYRO_SOURCE_DIR) + "/data/prometheus";
    int status;
    std::string out = run_shell("promtool check rules '" + rules + "/pyrolark.rules.yml'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("SUCCESS: 4 rules found"), std::string::npos) << out;
    out = run_shell("cd '" + rules + "' && promtool test rules pyrolark.rules.test.yml", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("SUCCESS"), std::string::npos) << out;
}

// The example's inhibition: a zone at its limit silences "throttles soon" for the same zone.
TEST(ExporterShipped, AlertmanagerExampleChecksCleanAndInhibits)
{
    REQUIRE_TOOL_PACKAGE("amtool", "prometheus-alertmanager");
    const std::string example = std::string(PYRO_SOURCE_DIR) + "/data/prometheus/alertmanager.example.yml";
    int status;
    std::string out = run_shell("amtool check-config '" + example + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("SUCCESS"), std::string::npos) << out;
    EXPECT_NE(out.find("1 inhibit rules"), std::string::npos) << out;

    // A real Alertmanager with it: of two zones throttling soon, the one at its limit is
    // silenced by its at-throttle alert, the other is not.
    REQUIRE_TOOL_PACKAGE("prometheus-alertmanager", "prometheus-alertmanager");
    std::string dir = make_temp_dir("pyro-alertmanager-");
    Server alertmanager;
    ASSERT_TRUE(alertmanager.spawn(dir + "/alertmanager.log", [&](int port) {
        return std::vector<std::string>{"prometheus-alertmanager", "--config.file=" + example,
                                        "--storage.path=" + dir, "--cluster.listen-address=",
                                        "--web.listen-address=127.0.0.1:" + std::to_string(port)};
    }));
    const std::string amtool = "amtool --alertmanager.url=http://127.0.0.1:" + std::to_string(alertmanager.port);
    const std::string labels = " instance=h:9100 chip=platform_coretemp_0";
    for (const std::string& alert :
         {"alertname=PyrolarkThrottleSoon" + labels + " sensor=temp1 zone='Package id 0' severity=warning",
          "alertname=PyrolarkThrottleSoon" + labels + " sensor=temp2 zone='Core 0' severity=warning",
          "alertname=PyrolarkAtThrottle" + labels + " sensor=temp1 zone='Package id 0' severity=critical"}) {
        out = run_shell(amtool + " alert add " + alert, &status);
        ASSERT_EQ(status, 0) << out << read_file(alertmanager.log);
    }
    std::string active, inhibited;
    for (int i = 0; i < 100; ++i) {
        active = run_shell(amtool + " alert query -o simple", &status);
        inhibited = run_shell(amtool + " alert query --inhibited -o extended", &status);
        if (inhibited.find("suppressed") != std::string::npos) break;
        usleep(100000);
    }
    EXPECT_NE(inhibited.find("alertname=\"PyrolarkThrottleSoon\""), std::string::npos) << inhibited;
    EXPECT_NE(inhibited.find("sensor=\"temp1\""), std::string::npos) << inhibited;
    EXPECT_EQ(inhibited.find("sensor=\"temp2\""), std::string::npos) << inhibited;
    EXPECT_NE(active.find("PyrolarkAtThrottle"), std::string::npos) << active;
    EXPECT_NE(active.find("PyrolarkThrottleSoon"), std::string::npos) << active;  // Core 0's
    alertmanager.stop();
    remove_tree(dir);
}

}  // namespace
