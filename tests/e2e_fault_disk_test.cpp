// The log and the screenshot where the disk says no: a tiny tmpfs that fills up under a fast
// logging run (in a private mount namespace), /dev/full as the log and as the screenshot.
// The program must keep running, never crash, never report success it did not have, and
// the log must hold only whole lines.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/reliability/fault_util.h"
#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

class FaultDisk : public TempDirRun {
protected:
    FaultDisk() : TempDirRun("pyro-fault-disk-") {}

    bool namespaces(std::string& why) { return fake_sys_available(&why); }

    // A 16 KiB tmpfs, half of it taken by a filler file; the program logs into it every 5 ms
    // until the log stops growing for half a second (the file system is full). Then the filler
    // goes when `free_space`, and SIGTERM ends the run. The log is copied out for the checks.
    RunResult run_until_full(bool free_space, const std::string& copy)
    {
        const std::string mnt = dir + "/small";
        mkdir(mnt.c_str(), 0755);
        Job job;
        job.program = "unshare";
        if (geteuid() == 0)
            job.args = {"--mount", "--propagation", "private", "--"};
        else
            job.args = {"--user", "--map-root-user", "--mount", "--propagation", "private", "--"};
        const char* script =
            "mount -t tmpfs -o size=16k tmpfs \"$0\" || exit 99\n"
            "head -c 8192 /dev/zero > \"$0/filler\"\n"
            "\"$@\" >/dev/null &\n"
            "pid=$!\n"
            "last=-1; same=0; rounds=0\n"
            "while [ $same -lt 10 ] && [ $rounds -lt 600 ]; do\n"
            "  sleep 0.05; rounds=$((rounds + 1))\n"
            "  size=$(wc -c < \"$0/run.csv\" 2>/dev/null || echo 0)\n"
            "  if [ \"$size\" = \"$last\" ]; then same=$((same + 1)); else same=0; last=$size; fi\n"
            "  kill -0 $pid 2>/dev/null || break\n"
            "done\n"
            "df -k \"$0\" | tail -1 | awk '{print \"free-kib:\" $4}'\n"
            "kill -0 $pid 2>/dev/null && echo running-while-full\n"
            "if [ \"$FREE_SPACE\" = 1 ]; then rm \"$0/filler\"; sleep 0.3; fi\n"
            "kill -TERM $pid; wait $pid; echo \"status:$?\"\n"
            "cp \"$0/run.csv\" \"$COPY\"\n";
        job.args.insert(job.args.end(), {"sh", "-c", script, mnt, PYROLARK_BINARY, "--logging",
                                           mnt + "/run.csv", "--interval", "0.005"});
        job.env = {{"FREE_SPACE", free_space ? "1" : "0"}, {"COPY", copy}};
        job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};
        job.timeout_s = 90;
        return run_program(job);
    }
};

}  // namespace

TEST_F(FaultDisk, LogOnAFileSystemThatFillsUpKeepsWholeLines)
{
    std::string why;
    if (!namespaces(why)) {
        if (running_under_ci()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    int failures = 0;
    for (bool free_space : {false, true}) {
        SCOPED_TRACE(free_space ? "space freed before the signal" : "still full at the signal");
        const std::string copy = dir + (free_space ? "/freed.csv" : "/full.csv");
        const RunResult r = run_until_full(free_space, copy);
        ASSERT_NE(r.exit_status, 99) << "cannot mount a tmpfs: " << r.err;
        EXPECT_FALSE(r.timed_out);
        EXPECT_NE(r.out.find("free-kib:0\n"), std::string::npos) << "never filled up: " << r.out;
        EXPECT_NE(r.out.find("running-while-full\n"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("status:0\n"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const std::string text = read_file(copy);
        // Full at the end, there is no room for the shutdown line; everything before it is whole.
        const std::string fault = log_fault(text, free_space);
        EXPECT_EQ(fault, "") << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        failures += !fault.empty() || r.out.find("status:0\n") == std::string::npos;
    }
    print_figure("fault-full-tmpfs-log", "runs=2 failures=%d", failures);
}

// /dev/full takes the open and refuses every write: logging goes on unheard, the program keeps
// its window and ticks, and a stop signal is still a clean exit.
TEST_F(FaultDisk, LogOnDevFullKeepsRunning)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
    Child c;
    Job job;
    job.args = {"--logging", "/dev/full", "--interval", "0.01"};
    job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};
    ASSERT_TRUE(child_spawn(c, job));
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Window w = wait_for_child_window(dpy, c, 30);
    XCloseDisplay(dpy);
    EXPECT_NE(w, 0u) << c.err;
    child_pump(c, 0.5);
    EXPECT_FALSE(c.exited);
    child_signal(c, SIGTERM);
    const RunResult r = child_finish(c, 30);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    print_figure("fault-devfull-log", "runs=1 failures=%d",
                 int(w == 0 || r.timed_out || r.term_signal || r.exit_status != 0));
}

// A screenshot that cannot be written is a failure, said once, with the log still closed.
TEST_F(FaultDisk, ScreenshotOnDevFullFailsAndTheLogStillCloses)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
    const std::string log = dir + "/shot.csv";
    Job job;
    job.args = {"--screenshot", "/dev/full", "--logging", log, "--interval", "0.2"};
    job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};
    job.timeout_s = 60;
    const RunResult r = run_program(job);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "error: cannot write screenshot /dev/full\n");
    EXPECT_EQ(r.err.find("screenshot written"), std::string::npos);
    const std::string fault = log_fault(read_file(log));
    EXPECT_EQ(fault, "") << read_file(log);
    print_figure("fault-devfull-screenshot", "runs=1 failures=%d",
                 int(r.exit_status != 1 || !fault.empty() || r.term_signal != 0));
}
