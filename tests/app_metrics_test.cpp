// The metrics file: what it says after real ticks over a fake sysfs tree, checked by value and by
// Debian's promtool; label escaping; the atomic replace under a concurrent reader; failures.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/monitor_test_util.h"
#include "app/publish.h"
#include "app/session_metrics.h"
#include "tests/session_test_util.h"
#include "posix/posix_io.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

void write_text(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> dir_names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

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
    void three_ticks()
    {
        tick();
        set_temps(51000, 59000);
        tick();
        set_temps(52000, 58000);
        fake_sys_write(fs, "class/hwmon/hwmon1/temp1_input", "47000\n");
        tick();
    }
};

TEST_F(MetricsTicks, FileAfterTicksHoldsEveryZoneByValue)
{
    three_ticks();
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
    EXPECT_EQ(samples["pyrolark_tick"], "3");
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

TEST(MetricsLabels, Escaping)
{
    struct Case {
        const char* raw;
        const char* want;
    } cases[] = {
        {"Core 0", "Core 0"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\nb"},
        {"\\n", "\\\\n"},             // a literal backslash-n is not a line feed
        {"tab\tcr\r", "tab\tcr\r"},  // only the three characters are escaped
        {"45\xc2\xb0" "C", "45\xc2\xb0" "C"},
        {"\xf0\x9f\x94\xa5", "\xf0\x9f\x94\xa5"},
        {"\xff", "\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong slash
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd"},         // cut at the end
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.raw), c.want) << c.raw;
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

// A reader that opens the file in a loop sees either the old text or the new one, whole.
TEST(MetricsFile, ReaderNeverSeesAPartialFile)
{
    std::string dir = make_temp_dir("pyro-metrics-");
    std::unique_ptr<MonitorState> small(new MonitorState()), big(new MonitorState());
    small->zone_count = 1;
    big->zone_count = kMaxZones;
    for (MonitorState* s : {small.get(), big.get()}) s->tracking = s->live = true;
    for (int i = 0; i < kMaxZones; ++i) {
        ThermalZone& z = (i == 0 ? small : big)->zones[i];
        std::snprintf(z.name, sizeof z.name, "zone %d", i);
        std::snprintf(z.path, sizeof z.path, "/sys/class/thermal/thermal_zone%d/temp", i);
        z.history.has_reading = 1;
        z.history.current = 40 + i;
        if (i == 0) big->zones[0] = z;
    }
    std::string texts[2];
    metrics_format(texts[0], *small);
    metrics_format(texts[1], *big);
    ASSERT_GT(texts[1].size(), 4 * texts[0].size());

    MetricsFile f;
    metrics_file_init(f, (dir + "/m.prom").c_str());
    ASSERT_TRUE(metrics_file_write(f, *small));
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string got = read_file(f.path);
            if (got != texts[0] && got != texts[1]) ++torn;
            ++reads;
        }
    });
    int failures = 0;
    // Writes go on until the reader has overlapped them enough, however the threads are scheduled.
    for (int i = 0; i < 3000 || reads.load() < 500; ++i)
        if (!metrics_file_write(f, i % 2 ? *big : *small)) ++failures;
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(dir_names(dir), std::vector<std::string>{"m.prom"}) << "temporary file left behind";
    remove_tree(dir);
}

TEST(MetricsFile, UnwritablePathWarnsOnceAndRetries)
{
    std::string dir = make_temp_dir("pyro-metrics-");
    std::unique_ptr<MonitorState> s(new MonitorState());
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir + "/missing/m.prom", "No such file or directory"},
        {dir + "/plain-file/m.prom", "Not a directory"},
    };
    fake_sys_write(FakeSys{dir}, "plain-file", "x");
    for (const Case& c : cases) {
        MetricsFile f;
        metrics_file_init(f, c.path.c_str());
        char* buf = nullptr;
        size_t size = 0;
        FILE* warn = open_memstream(&buf, &size);
        EXPECT_FALSE(metrics_file_write(f, *s, warn));
        EXPECT_FALSE(metrics_file_write(f, *s, warn));
        EXPECT_FALSE(metrics_file_write(f, *s, warn));
        std::fclose(warn);
        EXPECT_EQ(std::string(buf, size), "warning: cannot write metrics file " + c.path + ": " + c.reason + "\n");
        std::free(buf);
    }
    // The directory is never created for the file, and once it exists the next write lands.
    struct stat st;
    EXPECT_NE(stat((dir + "/missing").c_str(), &st), 0);
    MetricsFile f;
    metrics_file_init(f, cases[0].path.c_str());
    EXPECT_FALSE(metrics_file_write(f, *s, nullptr));
    ASSERT_EQ(mkdir((dir + "/missing").c_str(), 0755), 0);
    EXPECT_TRUE(metrics_file_write(f, *s, nullptr));
    EXPECT_NE(read_file(cases[0].path).find("pyrolark_tracking 0\n"), std::string::npos);
    remove_tree(dir);
}

// Whatever another run or another user left at <path>.tmp is theirs: it is neither removed nor
// written through, and it does not stop the file from being written.
TEST(MetricsFile, NothingAtTheOldTemporaryNameIsAnObstacle)
{
    std::unique_ptr<MonitorState> s(new MonitorState());
    struct Case {
        const char* what;
        std::function<void(const std::string& tmp, const std::string& dir)> plant;
    } cases[] = {
        {"leftover file", [](const std::string& tmp, const std::string&) { write_text(tmp, std::string(100000, 'x')); }},
        {"link to a file", [](const std::string& tmp, const std::string& dir) {
             write_text(dir + "/target", "keep");
             ASSERT_EQ(symlink((dir + "/target").c_str(), tmp.c_str()), 0);
         }},
        {"FIFO", [](const std::string& tmp, const std::string&) { ASSERT_EQ(mkfifo(tmp.c_str(), 0644), 0); }},
        {"directory with a file in it", [](const std::string& tmp, const std::string&) {
             ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
             write_text(tmp + "/inside", "keep");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = make_temp_dir("pyro-metrics-");
        const std::string tmp = dir + "/m.prom.tmp";
        c.plant(tmp, dir);
        struct stat before, after;
        ASSERT_EQ(lstat(tmp.c_str(), &before), 0);
        const std::vector<std::string> names = dir_names(dir);
        MetricsFile f;
        metrics_file_init(f, (dir + "/m.prom").c_str());
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(metrics_file_write(f, *s, nullptr));
        EXPECT_NE(read_file(f.path).find("pyrolark_tracking 0\n"), std::string::npos);
        ASSERT_EQ(lstat(tmp.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        if (path_exists(dir + "/target")) {
            EXPECT_EQ(read_file(dir + "/target"), "keep");
        }
        std::vector<std::string> want = names;
        want.push_back("m.prom");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(dir_names(dir), want) << "temporary file left behind";
        remove_tree(dir);
    }
}

// Another user's <path>.tmp in a sticky directory, which this user may not remove: the file is
// written all the same. Run as an unprivileged user in a child, since root may remove anything.
TEST(MetricsFile, ForeignTemporaryNameInAStickyDirectoryIsNoObstacle)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    std::string dir = make_temp_dir("pyro-metrics-");
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string tmp = dir + "/m.prom.tmp";
    write_text(tmp, "theirs");
    ASSERT_EQ(chmod(tmp.c_str(), 0600), 0);
    const std::string path = dir + "/m.prom";
    RunResult r = child_run([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
        std::unique_ptr<MonitorState> s(new MonitorState());
        MetricsFile f;
        metrics_file_init(f, path.c_str());
        return metrics_file_write(f, *s, nullptr) && metrics_file_write(f, *s, nullptr) ? 0 : 1;
    });
    ASSERT_GE(r.exit_status, 0) << "the child was killed: signal " << r.term_signal;
    EXPECT_EQ(r.exit_status, 0) << "the foreign file blocked the write";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_NE(read_file(path).find("pyrolark_tracking 0\n"), std::string::npos);
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(read_file(tmp), "theirs");
    EXPECT_EQ(dir_names(dir), (std::vector<std::string>{"m.prom", "m.prom.tmp"}));
    remove_tree(dir);
}

// Only a regular file is replaced. Anything else at the path keeps its type and contents, with
// one warning per streak of failures: a success in between makes the next failure warn again.
TEST(MetricsFile, SpecialFilesAtThePathAreLeftAlone)
{
    std::unique_ptr<MonitorState> s(new MonitorState());
    struct Case {
        const char* reason;
        std::function<bool(const std::string& path, const std::string& dir)> make;  // false: cannot here
    } cases[] = {
        {"not a regular file (character device)", [](const std::string& path, const std::string&) {
             return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null is
         }},
        {"not a regular file (FIFO)", [](const std::string& path, const std::string&) {
             return mkfifo(path.c_str(), 0644) == 0;
         }},
        {"not a regular file (symbolic link)", [](const std::string& path, const std::string& dir) {
             write_text(dir + "/real.prom", "real\n");
             return symlink("real.prom", path.c_str()) == 0;
         }},
        {"not a regular file (directory)", [](const std::string& path, const std::string&) {
             return mkdir(path.c_str(), 0755) == 0;
         }},
        {"not a regular file (socket)", [](const std::string& path, const std::string&) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
             bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             if (fd >= 0) close(fd);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string dir = make_temp_dir("pyro-metrics-");
        const std::string path = dir + "/m.prom";
        if (!c.make(path, dir)) {
            ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
            remove_tree(dir);
            continue;
        }
        struct stat before, after;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const std::vector<std::string> names = dir_names(dir);
        MetricsFile f;
        metrics_file_init(f, path.c_str());
        char* buf = nullptr;
        size_t size = 0;
        FILE* warn = open_memstream(&buf, &size);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(metrics_file_write(f, *s, warn));
        std::fflush(warn);
        const std::string warning = "warning: cannot write metrics file " + path + ": " + c.reason + "\n";
        EXPECT_EQ(std::string(buf, size), warning);
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(dir_names(dir), names) << "temporary file left behind";
        if (S_ISLNK(after.st_mode)) {
            EXPECT_EQ(read_file(dir + "/real.prom"), "real\n");
        }

        // Gone for a tick: written; back again: a new streak, a new warning.
        const std::string aside = dir + "/aside";
        ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
        EXPECT_TRUE(metrics_file_write(f, *s, warn));
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(rename(aside.c_str(), path.c_str()), 0);
        EXPECT_FALSE(metrics_file_write(f, *s, warn));
        EXPECT_FALSE(metrics_file_write(f, *s, warn));
        std::fclose(warn);
        EXPECT_EQ(std::string(buf, size), warning + warning);
        std::free(buf);
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        remove_tree(dir);
    }
}

TEST(MetricsFile, EmptyPathWritesNothing)
{
    std::unique_ptr<MonitorState> s(new MonitorState());
    MetricsFile f;
    metrics_file_init(f, "");
    EXPECT_FALSE(metrics_file_write(f, *s, nullptr));
    metrics_file_init(f, nullptr);
    EXPECT_TRUE(f.path.empty());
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
