// The metrics writers' own part, whichever program measured the zones: label values as the
// format needs them, label sets that stay apart, and the file replaced whole, never a part of
// it seen, nothing but a regular file replaced and one warning per streak of failures.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "io/metrics.h"
#include "tests/support/process.h"
#include "tests/support/prom_text.h"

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

std::string escaped(const char* raw)
{
    std::string out;
    metrics_append_label_value(out, raw);
    return out;
}

// A stopped window's file, as small as the writers make one.
const std::string kStopped = "# HELP pyrolark_tracking 1 while live sensors are tracked.\n"
                             "# TYPE pyrolark_tracking gauge\n"
                             "pyrolark_tracking 0\n";

bool file_write(MetricsFile& f, const std::string& text, FILE* warn_to = stderr)
{
    f.text = text;
    return metrics_file_write_text(f, warn_to);
}

// The zone families of n zones with a reading each.
std::string zones_text(int n)
{
    std::vector<std::string> names, paths;
    std::vector<MetricsZone> zones;
    for (int i = 0; i < n; ++i) {
        names.push_back("zone " + std::to_string(i));
        paths.push_back("/sys/class/thermal/thermal_zone" + std::to_string(i) + "/temp");
    }
    for (int i = 0; i < n; ++i)
        zones.push_back(MetricsZone{names[size_t(i)].c_str(), "thermal", paths[size_t(i)].c_str(), true, 40.0 + i,
                                    false, 0, INFINITY, 95, "setting", false, 0});
    std::string out;
    metrics_append_zones(out, zones.data(), n, false);
    return out;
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

// Label sets that read alike once bytes outside UTF-8 are U+FFFD would be one series twice,
// and a scraper keeps only one: the repeat's zone label is numbered as discovery numbers names.
TEST(MetricsZones, LabelSetsMetTwiceAreNumbered)
{
    struct Zone {
        const char *name, *chip, *sensor;
    };
    struct Case {
        const char* what;
        std::vector<Zone> zones;
        std::vector<std::string> want;  // zone labels as read back
    } cases[] = {
        {"distinct names", {{"Core 0", "c", "temp1"}, {"Core 1", "c", "temp2"}}, {"Core 0", "Core 1"}},
        {"alike names on other sensors stay as they are",
         {{"Temp\xff", "c", "temp1"}, {"Temp\xfe", "c", "temp2"}},
         {"Temp\xef\xbf\xbd", "Temp\xef\xbf\xbd"}},
        {"alike names on one chip and sensor", {{"Temp\xff", "c", "temp1"}, {"Temp\xfe", "c", "temp1"}},
         {"Temp\xef\xbf\xbd", "Temp\xef\xbf\xbd #2"}},
        {"a number taken is skipped",
         {{"T\xff", "c", "temp1"}, {"T\xfe", "c", "temp1"}, {"T\xef\xbf\xbd #2", "c", "temp1"}, {"T\xfd", "c", "temp1"}},
         {"T\xef\xbf\xbd", "T\xef\xbf\xbd #3", "T\xef\xbf\xbd #2", "T\xef\xbf\xbd #4"}},
        {"alike chips too", {{"Core 0", "acpi\xff", "temp1"}, {"Core 0", "acpi\xfe", "temp1"}},
         {"Core 0", "Core 0 #2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MetricsZone> zones;
        for (const Zone& z : c.zones)
            zones.push_back(MetricsZone{z.name, z.chip, "", true, 40, false, 0, INFINITY, 95, "setting", false, 0,
                                        z.sensor});
        std::string text;
        metrics_append_zones(text, zones.data(), int(zones.size()), false);
        const PromText read = prom_parse(text);
        ASSERT_TRUE(read.ok) << read.error << "\n" << text;
        const PromFamily* f = prom_family(read, "pyrolark_zone_temperature_celsius");
        ASSERT_NE(f, nullptr);
        std::vector<std::string> got;
        for (const PromSample& s : f->samples) got.push_back(*prom_label(s, "zone"));
        EXPECT_EQ(got, c.want);
    }
}

// A reader that opens the file in a loop sees either the old text or the new one, whole.
TEST(MetricsFile, ReaderNeverSeesAPartialFile)
{
    std::string dir = make_temp_dir("pyro-metrics-");
    const std::string texts[2] = {zones_text(1), zones_text(64)};
    ASSERT_GT(texts[1].size(), 4 * texts[0].size());

    MetricsFile f;
    metrics_file_init(f, (dir + "/m.prom").c_str());
    ASSERT_TRUE(file_write(f, texts[0]));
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
        if (!file_write(f, texts[i % 2])) ++failures;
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
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir + "/missing/m.prom", "No such file or directory"},
        {dir + "/plain-file/m.prom", "Not a directory"},
        {dir + "/\x1b[2J/m.prom", "No such file or directory"},
    };
    write_text(dir + "/plain-file", "x");
    for (const Case& c : cases) {
        MetricsFile f;
        metrics_file_init(f, c.path.c_str());
        char* buf = nullptr;
        size_t size = 0;
        FILE* warn = open_memstream(&buf, &size);
        EXPECT_FALSE(file_write(f, kStopped, warn));
        EXPECT_FALSE(file_write(f, kStopped, warn));
        EXPECT_FALSE(file_write(f, kStopped, warn));
        std::fclose(warn);
        // A control byte in the path is shown, not acted on by the terminal.
        std::string shown = c.path;
        if (size_t esc = shown.find('\x1b'); esc != std::string::npos) shown.replace(esc, 1, "\\x1b");
        EXPECT_EQ(std::string(buf, size), "warning: cannot write metrics file " + shown + ": " + c.reason + "\n");
        std::free(buf);
    }
    // The directory is never created for the file, and once it exists the next write lands.
    struct stat st;
    EXPECT_NE(stat((dir + "/missing").c_str(), &st), 0);
    MetricsFile f;
    metrics_file_init(f, cases[0].path.c_str());
    EXPECT_FALSE(file_write(f, kStopped, nullptr));
    ASSERT_EQ(mkdir((dir + "/missing").c_str(), 0755), 0);
    EXPECT_TRUE(file_write(f, kStopped, nullptr));
    EXPECT_NE(read_file(cases[0].path).find("pyrolark_tracking 0\n"), std::string::npos);
    remove_tree(dir);
}

// Whatever another run or another user left at <path>.tmp is theirs: it is neither removed nor
// written through, and it does not stop the file from being written.
TEST(MetricsFile, NothingAtTheOldTemporaryNameIsAnObstacle)
{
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
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(file_write(f, kStopped, nullptr));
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
        MetricsFile f;
        metrics_file_init(f, path.c_str());
        return file_write(f, kStopped, nullptr) && file_write(f, kStopped, nullptr) ? 0 : 1;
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
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(file_write(f, kStopped, warn));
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
        EXPECT_TRUE(file_write(f, kStopped, warn));
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(rename(aside.c_str(), path.c_str()), 0);
        EXPECT_FALSE(file_write(f, kStopped, warn));
        EXPECT_FALSE(file_write(f, kStopped, warn));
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
    MetricsFile f;
    metrics_file_init(f, "");
    EXPECT_FALSE(file_write(f, kStopped, nullptr));
    metrics_file_init(f, nullptr);
    EXPECT_TRUE(f.path.empty());
}

}  // namespace
