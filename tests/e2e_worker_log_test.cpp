// --logging end to end: the built program writes its CSV event log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

// Runs the built binary as a child process and judges it by what it leaves behind: exit status,
// stderr text and the CSV log. A test fills a Job, hands it to run_program, and then inspects
// files under the fixture's directory, or captured stdout when the log is a pipe. MapWatcher holds
// its own X connection and has to exist before the run starts, since it only learns of windows
// mapped after it subscribed.
const char* kHeader = "timestamp,app,event,max_temp_millic,battery_percent";

// Records whether any top-level window got mapped while it watched.
struct MapWatcher {
    // Null when the display cannot be opened; saw_map needs it non-null.
    Display* dpy = nullptr;
    MapWatcher()
    {
        dpy = XOpenDisplay(nullptr);
        if (dpy) {
            XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
            // Makes the server process the event selection before the constructor returns, so a
            // program started next cannot map a window unnoticed.
            XSync(dpy, False);
        }
    }
    ~MapWatcher()
    {
        if (dpy) XCloseDisplay(dpy);
    }
    // Call after the program has ended: the round trip brings every event it caused.
    bool saw_map()
    {
        XSync(dpy, False);
        bool mapped = false;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // Keeps draining after a hit, so a second call reports only later maps.
            mapped |= ev.type == MapNotify;
        }
        return mapped;
    }
};

class EventLogRun : public TempDirRun {
protected:
    EventLogRun() : TempDirRun("pyro-e2e-log-") {}
};

}  // namespace

// Samples at about 0 s and 1 s; the screenshot comes first at 2 s, so no third sample.
TEST_F(EventLogRun, ScreenshotRunLogsSamplesThenOneShutdownLine)
{
    // The test does not create logs/a itself.
    std::string log = dir + "/logs/a/b.csv", shot = dir + "/out.png";
    Job job;
    job.args = {"--logging", log, "--interval", "1", "--screenshot", shot};
    job.timeout_s = 60;
    RunResult r = run_program(job);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("screenshot written to " + shot), std::string::npos) << r.err;

    std::vector<std::string> lines = file_lines(log);
    // Header, one sample and shutdown make three; stopping here also protects lines[0] and
    // lines.back() below.
    ASSERT_GE(lines.size(), 3u) << read_file(log);
    EXPECT_EQ(lines[0], kHeader);
    int samples = count_containing(lines, ",pyrolark,sample,");
    EXPECT_GE(samples, 1);
    EXPECT_LE(samples, 2) << read_file(log);
    EXPECT_EQ(count_containing(lines, ",pyrolark,shutdown,,"), 1);
    EXPECT_NE(lines.back().find(",pyrolark,shutdown,,"), std::string::npos);
    // With two samples this is 1 + 2 + 1 = 4, so a stray line of any other kind fails even though
    // the counts above pass.
    EXPECT_EQ(size_t(1 + samples + 1), lines.size()) << "only header, samples and shutdown";
    EXPECT_EQ(read_file(log).back(), '\n');
}

TEST_F(EventLogRun, ForeignHeaderOrUnopenablePathEndsWithStatusTwoBeforeMapping)
{
    // This header is a leading part of kHeader, so a comparison of only the shared length would
    // wrongly accept it.
    std::string foreign = dir + "/foreign.csv";
    { FILE* f = fopen(foreign.c_str(), "w"); ASSERT_TRUE(f); fputs("timestamp,app,event\n", f); fclose(f); }
    // A plain file used as a directory makes the open fail with ENOTDIR, even for root.
    std::string blocker = dir + "/plain";
    { FILE* f = fopen(blocker.c_str(), "w"); ASSERT_TRUE(f); fclose(f); }
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {foreign, "error: logging file " + foreign +
                      " exists with different header 'timestamp,app,event', expected '" + kHeader +
                      "'; refusing to append/truncate\n"},
        {blocker + "/x/y.csv", "error: cannot open logging file " + blocker + "/x/y.csv: Not a directory\n"},
        {dir, "error: cannot open logging file " + dir + ": Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MapWatcher watch;
        ASSERT_TRUE(watch.dpy);
        Job job;
        // If the log were wrongly accepted, the screenshot would end the run and leave never.png
        // as evidence.
        job.args = {"--logging", c.path, "--screenshot", dir + "/never.png"};
        job.timeout_s = 30;
        RunResult r = run_program(job);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(watch.saw_map()) << "the window must never be mapped";
        EXPECT_FALSE(path_exists(dir + "/never.png"));
    }
    EXPECT_EQ(read_file(foreign), "timestamp,app,event\n");

    // The watcher does see the window of a run that gets that far.
    MapWatcher control;
    Job job;
    job.args = {"--screenshot", dir + "/shown.png"};
    job.timeout_s = 60;
    EXPECT_EQ(run_program(job).exit_status, 0);
    EXPECT_TRUE(control.saw_map());
}

TEST_F(EventLogRun, NoDisplayCreatesNoFile)
{
    std::string log = dir + "/nodisplay.csv";
    Job job;
    job.args = {"--logging", log};
    job.unset_env = {"DISPLAY"};
    job.timeout_s = 30;
    RunResult r = run_program(job);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("pyrolark: cannot open display\n"), std::string::npos) << r.err;
    // Fails if the log is created and left behind before the display turns out to be missing.
    EXPECT_FALSE(path_exists(log));
}

// The two values come from sysfs: the hottest thermal zone and the first battery.
TEST_F(EventLogRun, SampleLinesCarryTheSystemSummary)
{
    REQUIRE_FAKE_SYS();
    struct Case {
        bool sensors;
        // The text after the timestamp; without sensors both values are empty, not zero.
        const char* tail;
    } cases[] = {{true, ",pyrolark,sample,67000,87"}, {false, ",pyrolark,sample,,"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        FakeSys fs;
        ASSERT_TRUE(fake_sys_create(fs));
        if (c.sensors) {
            fake_sys_write(fs, "class/thermal/thermal_zone0/temp", "41000\n");
            // The hottest zone sits between two cooler ones, so taking the first or last zone
            // fails.
            fake_sys_write(fs, "class/thermal/thermal_zone1/temp", "67000\n");
            fake_sys_write(fs, "class/thermal/thermal_zone2/temp", "52500\n");
            fake_sys_write(fs, "class/power_supply/AC/online", "1\n");
            fake_sys_write(fs, "class/power_supply/BAT0/capacity", "87\n");
        }
        std::string log = dir + "/sum.csv";
        // Both cases share this path, and the first case's lines must not be checked against the
        // second's tail.
        unlink(log.c_str());
        Job job;
        job.args = {"--logging", log, "--interval", "0.2", "--screenshot", dir + "/s.png"};
        job.fake_sys_class = fake_sys_class_dir(fs);
        job.timeout_s = 60;
        RunResult r = run_program(job);
        fake_sys_remove(fs);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::vector<std::string> lines = file_lines(log);
        ASSERT_GE(lines.size(), 3u);
        // Skips the header and the final shutdown line: with four lines, i is 1 and 2.
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            ASSERT_GE(lines[i].size(), 20u);
            // The tail begins with a comma, so this also fixes the timestamp at exactly 20
            // characters.
            EXPECT_EQ(lines[i].substr(20), c.tail);
        }
    }
}

// A log on a pipe is never read for a header, and the reader going away kills nothing:
// the program still ends through its signal handler with status 0.
TEST_F(EventLogRun, LogOnAPipeWhoseReaderLeaves)
{
    Job job;
    job.program = "bash";
    // Bash takes the word after the script as $0, here the binary. head exits after one line, so
    // later samples meet a closed pipe until TERM arrives at 3 s. --preserve-status passes on the
    // program's own status instead of 124; death by SIGPIPE would show as 141.
    job.args = {"-c",
                 "timeout --preserve-status -s TERM 3 \"$0\" --logging /dev/stdout --interval 0.05 "
                 "| head -n 1; echo \"status=${PIPESTATUS[0]}\" >&2",
                 PYROLARK_BINARY};
    job.timeout_s = 60;
    RunResult r = run_program(job);
    EXPECT_EQ(r.out, std::string(kHeader) + "\n");
    EXPECT_NE(r.err.find("status=0\n"), std::string::npos) << r.err;
}
