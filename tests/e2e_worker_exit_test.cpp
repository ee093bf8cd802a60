// Every way out of a program with a worker ends the log with exactly one shutdown line.
// Timings here are generous waits for something to happen; assertions are on lines and statuses.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "tests/support/e2e_window.h"
#include "tests/support/png_decode.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

class WorkerExit : public ::testing::Test {
protected:
    std::string dir;
    std::string log;
    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        dir = make_temp_dir("pyro-e2e-exit-");
        log = dir + "/run.csv";
    }
    void TearDown() override { remove_tree(dir); }

    bool spawn(Child& child, std::vector<std::string> args)
    {
        Job job;
        job.args = std::move(args);
        return child_spawn(child, job);
    }

    int samples() { return count_containing(file_lines(log), ",pyrolark,sample,"); }

    // The file ends with its one shutdown line, and nothing else follows the samples.
    void expect_closed_once()
    {
        std::string text = read_file(log);
        std::vector<std::string> lines = file_lines(log);
        ASSERT_GE(lines.size(), 2u) << text;
        EXPECT_EQ(lines[0], "timestamp,app,event,max_temp_millic,battery_percent");
        EXPECT_EQ(count_containing(lines, ",shutdown,"), 1) << text;
        EXPECT_NE(lines.back().find(",pyrolark,shutdown,,"), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
        for (size_t i = 1; i + 1 < lines.size(); ++i)
            EXPECT_NE(lines[i].find(",pyrolark,sample,"), std::string::npos) << "torn line: " << lines[i];
    }
};

}  // namespace

TEST_F(WorkerExit, StopSignalWritesOneShutdownLineAndExitsZero)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        unlink(log.c_str());
        Child c;
        ASSERT_TRUE(spawn(c, {"--logging", log, "--interval", "0.2"}));
        ASSERT_TRUE(wait_for_lines(c, log, ",sample,", 2, 30)) << c.err;
        child_signal(c, sig);
        RunResult r = child_finish(c, 30);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        expect_closed_once();
    }
}

TEST_F(WorkerExit, ClosingTheWindowWhileLoggingExitsZero)
{
    Display* dpy = open_observer_display();
    ASSERT_TRUE(dpy);
    Child c;
    ASSERT_TRUE(spawn(c, {"--logging", log, "--interval", "0.1"}));
    Window w = wait_for_mapped_window(dpy, c, 30);
    ASSERT_NE(w, 0u) << c.err;
    ASSERT_TRUE(wait_for_lines(c, log, ",sample,", 3, 30));
    send_close_request(dpy, w);
    RunResult r = child_finish(c, 30);
    XCloseDisplay(dpy);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    expect_closed_once();
}

// The close request lands before, during or after the capture: either way the process ends
// cleanly (no crash on a closed display, which the sanitizer build would also report) with
// one shutdown line, and a screenshot, when one was written, is whole.
TEST_F(WorkerExit, ClosingTheWindowAroundTheCapture)
{
    Display* dpy = open_observer_display();
    ASSERT_TRUE(dpy);
    for (double delay_s : {1.6, 1.9, 2.0, 2.1, 2.2, 2.35, 2.5}) {
        SCOPED_TRACE(delay_s);
        unlink(log.c_str());
        std::string shot = dir + "/around.png";
        unlink(shot.c_str());
        Child c;
        double t0 = now_s();
        ASSERT_TRUE(spawn(c, {"--logging", log, "--interval", "0.05", "--screenshot", shot}));
        Window w = wait_for_mapped_window(dpy, c, 30);
        ASSERT_NE(w, 0u) << c.err;
        double left = delay_s - (now_s() - t0);
        if (left > 0) child_pump(c, left);
        send_close_request(dpy, w);
        RunResult r = child_finish(c, 30);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        expect_closed_once();
        if (r.err.find("screenshot written to") != std::string::npos) {
            DecodedPng d = png_decode_file(shot);
            EXPECT_TRUE(d.ok) << d.error;
        }
    }
    XCloseDisplay(dpy);
}

// Tiny intervals: at most one line per millisecond of run time, and the run still ends at once.
TEST_F(WorkerExit, TinyIntervalIsBoundedToOneLinePerMillisecond)
{
    for (const char* interval : {"4e-324", "1e-300", "0.0001"}) {
        SCOPED_TRACE(interval);
        unlink(log.c_str());
        Child c;
        double t0 = now_s();
        ASSERT_TRUE(spawn(c, {"--logging", log, "--interval", interval}));
        ASSERT_TRUE(wait_for_lines(c, log, ",sample,", 20, 30)) << c.err;
        child_signal(c, SIGTERM);
        RunResult r = child_finish(c, 30);
        double run_ms = (now_s() - t0) * 1000.0;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        expect_closed_once();
        EXPECT_LE(samples(), int(run_ms) + 2) << "more than one line per millisecond";
    }
}

// Huge and infinite intervals: one sample at start, no arithmetic overflow, a signal still
// ends the long wait at once, and a screenshot still comes at 2 s.
TEST_F(WorkerExit, HugeIntervalWaitsUntilSignalled)
{
    for (const char* interval : {"inf", "1e308", "1e20", "2147484", "2147483.5"}) {
        SCOPED_TRACE(interval);
        unlink(log.c_str());
        Child c;
        ASSERT_TRUE(spawn(c, {"--logging", log, "--interval", interval}));
        ASSERT_TRUE(wait_for_lines(c, log, ",sample,", 1, 30)) << c.err;
        child_pump(c, 0.3);
        child_signal(c, SIGTERM);
        RunResult r = child_finish(c, 30);
        EXPECT_FALSE(r.timed_out) << "the wait did not end on the signal";
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(samples(), 1);
        expect_closed_once();
    }

    unlink(log.c_str());
    Job job;
    job.args = {"--logging", log, "--interval", "inf", "--screenshot", dir + "/inf.png"};
    job.timeout_s = 60;
    RunResult r = run_program(job);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(samples(), 1);
    expect_closed_once();
}

// After falling behind (the process stopped for 3 s), one line is written, not the missed ones.
TEST_F(WorkerExit, NoBurstAfterFallingBehind)
{
    Child c;
    ASSERT_TRUE(spawn(c, {"--logging", log, "--interval", "0.5"}));
    ASSERT_TRUE(wait_for_lines(c, log, ",sample,", 2, 30)) << c.err;
    child_signal(c, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int before = samples();
    double resumed = now_s();
    child_signal(c, SIGCONT);
    ASSERT_TRUE(wait_for_lines(c, log, ",sample,", before + 1, 30));
    child_pump(c, 0.1);
    int written = samples() - before;
    double since = now_s() - resumed;
    // One line on resuming, then one per interval of the time that really passed since.
    EXPECT_LE(written, 1 + int(std::floor(since / 0.5)) + 1) << "after " << since << " s";
    child_signal(c, SIGTERM);
    RunResult r = child_finish(c, 30);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    expect_closed_once();
}

// A thread whose stack cannot be mapped: the worker cannot start.
TEST_F(WorkerExit, WorkerThatCannotStartIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    Job job;
    job.program = "sh";
    job.args = {"-c", "{ ulimit -s 4000000 && ulimit -v 3000000; } 2>/dev/null || exit 77; exec \"$0\" \"$@\"",
                 PYROLARK_BINARY, "--logging", log};
    job.timeout_s = 30;
    RunResult r = run_program(job);
    if (r.exit_status == 77) GTEST_SKIP() << "the hard limits do not allow a 4 GB thread stack";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("error: cannot start background worker: "), std::string::npos) << r.err;
    expect_closed_once();
    EXPECT_EQ(samples(), 0);
}

// Xlib's default I/O error handler ends the process through exit(): the exit-time handler
// still closes the log.
TEST_F(WorkerExit, LostServerConnectionStillClosesTheLog)
{
    XvfbServer server;
    std::string error;
    ASSERT_TRUE(xvfb_start(server, error)) << error;
    Child c;
    Job job;
    job.args = {"--logging", log, "--interval", "0.1"};
    job.env = {{"DISPLAY", server.display_name}};
    // Ended by Xlib from inside its I/O error path, the connection's own memory is never freed.
    const char* asan = std::getenv("ASAN_OPTIONS");
    job.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"});
    ASSERT_TRUE(child_spawn(c, job));
    bool logging = wait_for_lines(c, log, ",sample,", 3, 30);
    xvfb_stop(server);
    ASSERT_TRUE(logging) << c.err;
    RunResult r = child_finish(c, 30);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    expect_closed_once();
}
