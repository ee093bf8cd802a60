// scripts/deps: what each set-up group asks for, and the policy-rc.d guard that keeps daemons
// from starting while packages are installed. The guard is exercised with stand-ins for apt-get
// and dpkg-query, over a private /usr/sbin in a mount namespace of its own.
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

const std::string kDeps = std::string(PYRO_SOURCE_DIR) + "/scripts/deps";

// Packages only the tests, the fuzz targets or the package build need: never set up to run.
const char* const kTestOnly[] = {"libgtest-dev", "libbenchmark-dev", "libpng-dev", "libxtst-dev", "openbox",
                                 "prometheus", "prometheus-node-exporter", "clang", "lintian", "debhelper",
                                 "appstream", "desktop-file-utils", "man-db", "groff-base"};

struct Listing {
    int status;
    std::set<std::string> packages;
    std::string err;
};

Listing list_groups(std::vector<std::string> groups, const char* display)
{
    Job job;
    job.program = "bash";
    job.args = {kDeps, "--list"};
    job.args.insert(job.args.end(), groups.begin(), groups.end());
    if (display)
        job.env = {{"DISPLAY", display}};
    else
        job.unset_env = {"DISPLAY"};
    RunResult r = run_program(job);
    Listing l{r.exit_status, {}, r.err};
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        if (end > at) l.packages.insert(r.out.substr(at, end - at));
    }
    return l;
}

}  // namespace

TEST(Deps, EachGroupAsksForWhatItsCommandNeeds)
{
    struct Case {
        std::vector<std::string> groups;
        const char* display;  // nullptr: DISPLAY unset
        std::vector<std::string> present;
        std::vector<std::string> absent;  // besides the test-only packages, for build and run
    };
    const Case cases[] = {
        {{"build", "run"}, ":7", {"build-essential", "cmake", "ninja-build", "libx11-dev"}, {"xvfb", "xfonts-base"}},
        {{"build", "run"}, nullptr, {"build-essential", "cmake", "ninja-build", "libx11-dev", "xvfb", "xfonts-base"}, {}},
        {{"run"}, ":7", {}, {"xvfb", "xfonts-base", "cmake"}},
        // The tests start their own X server, display or not.
        {{"test"}, ":7", {"xvfb", "xfonts-base", "libgtest-dev", "prometheus", "openbox", "lintian"}, {}},
        // The package build runs the unit tests of the libraries without X, nothing more.
        {{"package"}, nullptr, {"debhelper", "lintian", "appstream", "dpkg-dev", "libgtest-dev", "libpng-dev"},
         {"libxtst-dev", "prometheus", "xvfb"}},
    };
    for (const Case& c : cases) {
        std::string groups;
        for (const std::string& g : c.groups) groups += g + " ";
        SCOPED_TRACE(groups + (c.display ? "with DISPLAY" : "without DISPLAY"));
        Listing l = list_groups(c.groups, c.display);
        ASSERT_EQ(l.status, 0) << l.err;
        for (const std::string& p : c.present) EXPECT_TRUE(l.packages.count(p)) << p;
        std::vector<std::string> absent = c.absent;
        bool runs_only = std::none_of(c.groups.begin(), c.groups.end(),
                                      [](const std::string& g) { return g == "test" || g == "package"; });
        if (runs_only) absent.insert(absent.end(), std::begin(kTestOnly), std::end(kTestOnly));
        for (const std::string& p : absent) EXPECT_FALSE(l.packages.count(p)) << p;
    }
}

// The libFuzzer runtime is the one packaged for the clang that is installed, whatever its version.
TEST(Deps, FuzzRuntimeMatchesTheInstalledClang)
{
    Job clang;
    clang.program = "clang";
    clang.args = {"-dumpversion"};
    RunResult v = run_program(clang);
    if (v.exit_status != 0) {
        if (running_under_ci()) FAIL() << "clang is missing (see scripts/deps)";
        GTEST_SKIP() << "clang is missing; bash scripts/deps fuzz installs it";
    }
    std::string runtime = "libclang-rt-" + v.out.substr(0, v.out.find('.')) + "-dev";
    Listing l = list_groups({"fuzz"}, nullptr);
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.packages, (std::set<std::string>{"clang", runtime}));
}

TEST(Deps, UnknownGroupIsAnError)
{
    Listing l = list_groups({"build", "tests"}, nullptr);
    EXPECT_EQ(l.status, 2);
    EXPECT_NE(l.err.find("'tests'"), std::string::npos) << l.err;
    EXPECT_TRUE(l.packages.empty());
}

namespace {

// Stand-ins: dpkg-query reports every package missing; apt-get records whether policy-rc.d is
// in place when it installs, then succeeds, fails or hangs as FAKE_APT says.
void write_fake_tools(const std::string& bin, const std::string& log)
{
    auto write = [&](const std::string& name, const std::string& body) {
        std::string path = bin + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(body.c_str(), f);
        fclose(f);
        chmod(path.c_str(), 0755);
    };
    write("dpkg-query", "#!/bin/sh\nexit 1\n");
    write("apt-get",
          "#!/bin/sh\n"
          "[ \"$1\" = install ] || exit 0\n"
          "if [ -e /usr/sbin/policy-rc.d ]; then cat /usr/sbin/policy-rc.d > " + log + "/during; fi\n"
          "echo \"$PPID $$\" > " + log + "/pids\n"
          "case \"$FAKE_APT\" in fail) exit 100 ;; hang) exec sleep 60 ;; esac\n"
          "exit 0\n");
}

}  // namespace

TEST(Deps, PolicyGuardBlocksDaemonsOnlyWhileItInstallsThem)
{
    REQUIRE_FAKE_SYS();  // the same private mount namespace the sysfs fakes use
    struct Case {
        const char* name;
        const char* group;
        const char* apt;      // ok, fail, hang
        int signal;           // sent to the script and its apt-get while it hangs; 0 none
        bool theirs;          // a policy-rc.d of someone else's is in place beforehand
        bool guarded;         // policy-rc.d blocks services while apt-get installs
        int status;
    };
    const Case cases[] = {
        {"daemons installed", "test", "ok", 0, false, true, 0},
        {"apt-get fails", "test", "fail", 0, false, true, 100},
        {"terminated", "test", "hang", SIGTERM, false, true, 143},
        {"interrupted", "test", "hang", SIGINT, false, true, 130},
        {"hung up", "test", "hang", SIGHUP, false, true, 129},
        {"no daemon among them", "build", "ok", 0, false, false, 0},
        {"someone else's guard", "test", "ok", 0, true, true, 0},
    };
    const std::string theirs = "#!/bin/sh\n# theirs\nexit 101\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_temp_dir("pyro-deps-");
        std::string bin = dir + "/bin", log = dir + "/log";
        mkdir(bin.c_str(), 0755);
        mkdir(log.c_str(), 0755);
        write_fake_tools(bin, log);
        if (c.theirs) {
            FILE* f = fopen((dir + "/theirs").c_str(), "w");
            fputs(theirs.c_str(), f);
            fclose(f);
        }
        // Inside: an empty /usr/sbin (with their guard, if any); afterwards, what is left in it.
        std::string script =
            "mount -t tmpfs tmpfs /usr/sbin || exit 97\n"
            "[ -e \"$0/theirs\" ] && cp \"$0/theirs\" /usr/sbin/policy-rc.d\n"
            "PATH=\"$0/bin:$PATH\" bash \"$1\" \"$2\"\n"
            "status=$?\n"
            "ls -A /usr/sbin > \"$0/log/after\"\n"
            "[ -e /usr/sbin/policy-rc.d ] && cat /usr/sbin/policy-rc.d > \"$0/log/left\"\n"
            "exit $status\n";
        Job job;
        job.program = "unshare";
        job.args = {"--mount", "--propagation", "private", "--", "sh", "-c", script, dir, kDeps, c.group};
        if (geteuid() != 0) job.args.insert(job.args.begin(), {"--user", "--map-root-user"});
        job.env = {{"FAKE_APT", c.apt}};
        job.timeout_s = 30;
        Child child;
        ASSERT_TRUE(child_spawn(child, job));
        if (c.signal) {
            // Like a terminal's Ctrl-C, the signal reaches the script and the apt-get it waits on.
            std::string pids;
            for (int i = 0; i < 100 && pids.find('\n') == std::string::npos; ++i) {
                usleep(50000);
                pids = read_file(log + "/pids");
            }
            int script_pid = 0, apt_pid = 0;
            ASSERT_EQ(sscanf(pids.c_str(), "%d %d", &script_pid, &apt_pid), 2) << pids;
            kill(script_pid, c.signal);
            kill(apt_pid, c.signal);
        }
        RunResult r = child_finish(child, 30);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
        std::string during = read_file(log + "/during");
        if (c.guarded)
            EXPECT_NE(during.find("exit 101"), std::string::npos) << during;
        else
            EXPECT_EQ(during, "");
        if (c.theirs) {
            EXPECT_EQ(during, theirs);
            EXPECT_EQ(read_file(log + "/left"), theirs);
        } else {
            EXPECT_EQ(read_file(log + "/after"), "") << "left behind in /usr/sbin";
        }
        remove_tree(dir);
    }
}
