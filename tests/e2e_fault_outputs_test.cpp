// Outputs that do not behave: a metrics path that is a device, FIFO, link, directory or socket,
// or whose old temporary name belongs to someone else; a screenshot or log on a FIFO that
// nobody opens or whose reader stops reading; one file named as both log and screenshot.
// Nothing may be damaged, and SIGTERM or a close request must end the program within a second
// however the output blocks. PYRO_BLOCK_RUNS sets the runs of each blocking case.
#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tests/e2e_watch_util.h"
#include "tests/reliability/fault_util.h"

namespace {

// Entries of a directory, "." and ".." aside.
std::vector<std::string> dir_names(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

int dir_entries(const std::string& path) { return int(dir_names(path).size()); }

// Whether some thread of `pid` sits in system call `nr`, as /proc tells.
bool thread_in_syscall(pid_t pid, long nr)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string text = read_file(tasks + "/" + e->d_name + "/syscall");
        if (!text.empty() && std::strtol(text.c_str(), nullptr, 10) == nr) found = true;
    }
    closedir(d);
    return found;
}

int pipe_queued(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// A predicate for wait_blocked: the pipe holds much and takes no more. Small writes share
// pages, so a full pipe may hold somewhat less than its capacity.
std::function<bool()> pipe_stuck(int fd)
{
    return [fd, last = -1]() mutable {
        const int now = pipe_queued(fd);
        const bool stuck = now == last && now > fcntl(fd, F_GETPIPE_SZ) / 2;
        last = now;
        return stuck;
    };
}

// Reads what the writers leave in a FIFO until the last of them is gone.
std::string drain(int fd, double timeout_s)
{
    std::string text;
    char buf[65536];
    const double end = now_s() + timeout_s;
    while (now_s() < end) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, size_t(n));
        } else if (n == 0) {
            break;
        } else {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    return text;
}

const char* type_name(mode_t m)
{
    return S_ISREG(m) ? "file" : S_ISDIR(m) ? "directory" : S_ISLNK(m) ? "link" : S_ISFIFO(m) ? "FIFO"
           : S_ISSOCK(m) ? "socket" : S_ISCHR(m) ? "character device" : "other";
}

// A FUSE mount over a directory of its own that stops answering on demand (while `hold`
// exists; `held` appears once a request waits), served by tests/reliability/stall_fs.py.
struct StallMount {
    Child server;
    Child plug;  // the request that holds the server (see stall_fs.py)
    std::string back, mnt, hold, held, slow, busy;
    ~StallMount();
};

// Holds the server with a request of the test's own; true once it waits.
bool stall_mount_hold(StallMount& m)
{
    unlink(m.held.c_str());
    std::FILE* f = std::fopen(m.hold.c_str(), "w");
    if (!f) return false;
    std::fclose(f);
    Job job;
    job.program = "stat";
    job.args = {m.mnt + "/plug"};
    if (!child_spawn(m.plug, job)) return false;
    for (double end = now_s() + 20; now_s() < end; child_pump(m.plug, 0.02))
        if (read_file(m.held) == "/plug") return true;
    return false;
}

void stall_mount_release(StallMount& m)
{
    unlink(m.hold.c_str());
    if (m.plug.pid > 0) child_finish(m.plug, 10);
    m.plug = Child{};
}

// Empty when mounted, else why not.
std::string stall_mount_start(StallMount& m, const std::string& dir)
{
    m.back = dir + "/back";
    m.mnt = dir + "/mnt";
    m.hold = dir + "/hold";
    m.held = dir + "/held";
    m.slow = dir + "/slow";
    m.busy = dir + "/busy";
    mkdir(m.back.c_str(), 0755);
    mkdir(m.mnt.c_str(), 0755);
    if (access("/dev/fuse", R_OK | W_OK) != 0) return std::string("/dev/fuse: ") + strerror(errno);
    Job job;
    job.program = "/usr/bin/python3";
    job.args = {std::string(PYRO_SOURCE_DIR) + "/tests/reliability/stall_fs.py", m.back, m.mnt, m.hold, m.held, m.slow, m.busy};
    if (!child_spawn(m.server, job)) return "cannot start stall_fs.py";
    const std::string entry = " " + m.mnt + " fuse";
    for (double end = now_s() + 20; now_s() < end;) {
        if (read_file("/proc/self/mounts").find(entry) != std::string::npos) return "";
        child_pump(m.server, 0.05);
        if (m.server.exited) break;
    }
    child_kill_if_running(m.server, 5);
    return "no FUSE mount came up (python3-fusepy, fuse3): " + m.server.err;
}

void stall_mount_stop(StallMount& m)
{
    unlink(m.slow.c_str());
    stall_mount_release(m);
    if (m.server.pid <= 0) return;
    Job job;
    job.program = "fusermount3";
    job.args = {"-u", "-z", m.mnt};
    run_program(job);
    child_finish(m.server, 10);
    m.server = Child{};
}

StallMount::~StallMount() { stall_mount_stop(*this); }

enum class Stop { Signal, Close };
const char* stop_name(Stop s) { return s == Stop::Signal ? "SIGTERM" : "WM_DELETE_WINDOW"; }

class FaultOutputs : public WatchE2E {
protected:
    std::string dir;
    void SetUp() override
    {
        WatchE2E::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        dir = make_temp_dir("pyro-fault-out-");
        set_zone(0, "x86_pkg_temp", 50000);
    }
    void TearDown() override
    {
        WatchE2E::TearDown();
        if (!dir.empty()) remove_tree(dir);
    }

    // A fresh run of the program; the previous one must have ended.
    void restart(const std::vector<std::string>& args)
    {
        child = Child{};
        ticks_seen = 0;
        start({}, args);
    }

    // Waits until `blocked` has held for 0.2 s on end (the child's output read meanwhile).
    bool wait_blocked(const std::function<bool()>& blocked, double timeout_s)
    {
        int held = 0;
        for (double end = now_s() + timeout_s; now_s() < end && !child.exited;) {
            held = blocked() ? held + 1 : 0;
            if (held >= 5) return true;
            child_pump(child, 0.04);
        }
        return false;
    }

    // Stops the run and gives the seconds until it was gone.
    double stop_run(Stop how, RunResult& r)
    {
        const double t0 = now_s();
        if (how == Stop::Signal)
            child_signal(child, SIGTERM);
        else
            send_close_request(dpy, win);
        r = child_finish(child, 15);
        return now_s() - t0;
    }

    // The run ended in time, on its own terms and without a word; empty when so.
    static std::string stop_fault(const RunResult& r, double took_s)
    {
        if (r.timed_out) return "still running after 15 s";
        if (r.term_signal) return std::string("killed by ") + strsignal(r.term_signal);
        if (r.exit_status != 0) return "exit status " + std::to_string(r.exit_status) + ": " + r.err;
        if (took_s > 1.0) return "took " + std::to_string(took_s) + " s to end";
        if (!r.err.empty()) return "stderr: " + r.err;
        return "";
    }
};

// --screenshot to a FIFO: nobody opens it (the open blocks), or its reader never reads (the
// write blocks once the pipe is full). A stop or a close ends the program all the same.
TEST_F(FaultOutputs, ScreenshotToABlockedFifoStillEnds)
{
    const int runs = env_count("PYRO_BLOCK_RUNS", 1);
    for (bool reader : {false, true}) {
        for (Stop how : {Stop::Signal, Stop::Close}) {
            const std::string name = std::string(reader ? "stalled reader, " : "no reader, ") + stop_name(how);
            SCOPED_TRACE(name);
            int failures = 0;
            double slowest = 0;
            for (int run = 0; run < runs; ++run) {
                const std::string fifo = dir + "/shot.png";
                unlink(fifo.c_str());
                ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
                int rfd = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
                restart({"--screenshot", fifo});
                if (HasFatalFailure()) return;
                const bool blocked = reader ? wait_blocked(pipe_stuck(rfd), 20)
                                            : wait_blocked([&] { return thread_in_syscall(child.pid, SYS_openat); }, 20);
                EXPECT_TRUE(blocked) << "the PNG write never blocked; stderr: " << child.err;
                RunResult r;
                const double took = stop_run(how, r);
                slowest = std::max(slowest, took);
                std::string fault = blocked ? stop_fault(r, took) : "never blocked";
                struct stat st;
                if (fault.empty() && (lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)))
                    fault = "the FIFO was replaced";
                EXPECT_EQ(fault, "") << "run " << run;
                failures += !fault.empty();
                if (rfd >= 0) close(rfd);
            }
            print_figure(("fault-blocked-screenshot-" + std::string(reader ? "stalled-" : "unopened-") +
                          (how == Stop::Signal ? "sigterm" : "close")).c_str(),
                         "runs=%d failures=%d slowest_stop_s=%.3f", runs, failures, slowest);
        }
    }
}

// --logging to a FIFO whose reader stops reading: the lines that got in are whole, and a stop or
// a close ends the program in time. When the reader comes back at the stop, the shutdown line
// follows, once and last.
TEST_F(FaultOutputs, LogToAStalledFifoStillEnds)
{
    const int runs = env_count("PYRO_BLOCK_RUNS", 1);
    for (bool resume : {false, true}) {
        for (Stop how : {Stop::Signal, Stop::Close}) {
            const std::string name = std::string(resume ? "reader back at the stop, " : "reader gone quiet, ") +
                                     stop_name(how);
            SCOPED_TRACE(name);
            int failures = 0;
            double slowest = 0;
            for (int run = 0; run < runs; ++run) {
                const std::string fifo = dir + "/log.csv";
                unlink(fifo.c_str());
                ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
                int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(rfd, 0);
                // One page fills after a few dozen lines.
                ASSERT_GT(fcntl(rfd, F_SETPIPE_SZ, 4096), 0);
                restart({"--logging", fifo, "--interval", "0.002"});
                if (HasFatalFailure()) return;
                const bool blocked = wait_blocked(pipe_stuck(rfd), 20);
                EXPECT_TRUE(blocked) << "the pipe never filled; stderr: " << child.err;
                std::string text;
                std::thread reader;
                if (resume) reader = std::thread([&] { text = drain(rfd, 10); });
                RunResult r;
                const double took = stop_run(how, r);
                slowest = std::max(slowest, took);
                if (resume)
                    reader.join();
                else
                    text = drain(rfd, 10);
                close(rfd);
                std::string fault = blocked ? stop_fault(r, took) : "never blocked";
                if (fault.empty()) fault = log_fault(text, resume);
                EXPECT_EQ(fault, "") << "run " << run << "; log ends: "
                                     << text.substr(text.size() > 200 ? text.size() - 200 : 0);
                failures += !fault.empty();
            }
            print_figure(("fault-blocked-log-" + std::string(resume ? "resumed-" : "stalled-") +
                          (how == Stop::Signal ? "sigterm" : "close")).c_str(),
                         "runs=%d failures=%d slowest_stop_s=%.3f", runs, failures, slowest);
        }
    }
}

// --logging to a FIFO nobody has opened: the window maps all the same. A reader that comes
// later gets the header and the lines from then on, the shutdown line last; without one, a
// stop or a close still ends the program in time and without a word.
TEST_F(FaultOutputs, LogToAFifoWithoutReaderNeverHoldsTheWindow)
{
    for (bool reader_comes : {true, false}) {
        for (Stop how : {Stop::Signal, Stop::Close}) {
            SCOPED_TRACE(std::string(reader_comes ? "reader comes later, " : "no reader, ") + stop_name(how));
            const std::string fifo = dir + "/log.csv";
            unlink(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            restart({"--logging", fifo, "--interval", "0.2"});  // waits for the window to map
            if (HasFatalFailure()) return;
            ASSERT_TRUE(next_tick()) << child.err;
            int rfd = -1;
            std::string text;
            if (reader_comes) {
                rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(rfd, 0);
                // Two sample lines at least, whatever the machine's pace.
                for (double end = now_s() + 20; now_s() < end;) {
                    text += drain(rfd, 0.1);
                    if (std::count(text.begin(), text.end(), '\n') >= 3) break;
                }
            }
            RunResult r;
            const double took = stop_run(how, r);
            if (rfd >= 0) {
                text += drain(rfd, 10);
                close(rfd);
            }
            std::string fault = stop_fault(r, took);
            if (fault.empty() && reader_comes) fault = log_fault(text);
            EXPECT_EQ(fault, "") << "log: " << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        }
    }
}

// The metrics file on a file system that stops answering, as an NFS server that went away: the
// window goes on ticking while a write waits, and SIGTERM or SIGHUP ends the program within a
// second, the log's shutdown line last.
TEST_F(FaultOutputs, MetricsOnAStalledFileSystemNeverHoldTheWindowOrAStop)
{
    StallMount m;
    const std::string why = stall_mount_start(m, dir);
    if (!why.empty()) GTEST_SKIP() << "FUSE unavailable: " << why;
    int failures = 0;
    double slowest = 0;
    // The log stays off the mount: a process with a file open there cannot finish its exit
    // (the kernel's flush at close waits for the server) however it ends.
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string log = dir + "/log.csv";
        unlink(log.c_str());
        child = Child{};
        ticks_seen = 0;
        start({{"PYROLARK_METRICS_FILE", m.mnt + "/m.prom"}}, {"--logging", log});
        if (HasFatalFailure()) break;
        bool written = false;
        for (int i = 0; i < 10 && !written; ++i) {
            ASSERT_TRUE(next_tick()) << child.err;
            written = path_exists(m.back + "/m.prom");
        }
        ASSERT_TRUE(written) << "no metrics written through the mount; stderr: " << child.err;
        ASSERT_TRUE(stall_mount_hold(m)) << "the file system did not stall";
        // The next writes wait; the window does not.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(next_tick(20)) << "tick " << i << " while the file system stalls";
        const double t0 = now_s();
        child_signal(child, sig);
        const RunResult r = child_finish(child, 15);
        const double took = now_s() - t0;
        slowest = std::max(slowest, took);
        stall_mount_release(m);
        std::string fault = stop_fault(r, took);
        // The third tick's text replaced the second's, still waiting: one skip, said once.
        const std::string skipped = "warning: metrics file " + m.mnt +
                                    "/m.prom: a write has not finished; skipping texts until it has\n";
        if (fault == "stderr: " + r.err && r.err == skipped) fault = "";
        else if (fault.empty()) fault = "no word of the skipped write";
        if (fault.empty()) fault = log_fault(read_file(log));
        EXPECT_EQ(fault, "");
        failures += !fault.empty();
    }
    stall_mount_stop(m);
    print_figure("fault-stalled-metrics-fs", "runs=2 failures=%d slowest_stop_s=%.3f", failures, slowest);
}

// The metrics file on a slow mount, a stop signal landing while a write has its hidden file
// open: the program still ends within a second, and no hidden file is left behind.
TEST_F(FaultOutputs, StopDuringAWriteToASlowMountLeavesNoHiddenFile)
{
    StallMount m;
    const std::string why = stall_mount_start(m, dir);
    if (!why.empty()) GTEST_SKIP() << "FUSE unavailable: " << why;
    const int runs = env_count("PYRO_SLOW_FS_RUNS", 3);
    int failures = 0;
    double slowest = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        unlink(m.slow.c_str());
        child = Child{};
        ticks_seen = 0;
        start({{"PYROLARK_METRICS_FILE", m.mnt + "/m.prom"}});
        if (HasFatalFailure()) break;
        fake_sys_write(FakeSys{dir}, "slow", "");
        // The next tick's write, once it works on its hidden file.
        bool mid_write = false;
        for (double end = now_s() + 30; now_s() < end && !mid_write && !child.exited; child_pump(child, 0.005))
            mid_write = read_file(m.busy).find("/.m.prom.") != std::string::npos;
        ASSERT_TRUE(mid_write) << "no write reached the mount; stderr: " << child.err;
        const double t0 = now_s();
        child_signal(child, SIGTERM);
        const RunResult r = child_finish(child, 15);
        const double took = now_s() - t0;
        slowest = std::max(slowest, took);
        unlink(m.slow.c_str());
        std::string fault;
        if (r.timed_out) fault = "still running after 15 s";
        if (fault.empty() && took > 1.0) fault = "took " + std::to_string(took) + " s to end";
        // What the server still had queued is served or dropped by now.
        usleep(500000);
        for (const std::string& name : dir_names(m.back))
            if (fault.empty() && name != "m.prom") fault = "left behind: " + name;
        EXPECT_EQ(fault, "");
        failures += !fault.empty();
    }
    print_figure("fault-slow-metrics-fs", "runs=%d failures=%d slowest_stop_s=%.3f", runs, failures, slowest);
}

// PYROLARK_METRICS_FILE at something that is not a regular file: after ticks it is still what
// it was, with one warning naming it and why. Another user's file at the old temporary name
// stays theirs, and the metrics are written all the same.
TEST_F(FaultOutputs, MetricsFileNeverReplacesASpecialFile)
{
    struct Case {
        const char* name;
        const char* reason;  // empty: the write succeeds
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"device", "not a regular file (character device)",
         [](const std::string& p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
        {"FIFO", "not a regular file (FIFO)", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"symlink", "not a regular file (symbolic link)",
         [this](const std::string& p) {
             fake_sys_write(FakeSys{dir}, "real.prom", "real\n");
             ASSERT_EQ(symlink((dir + "/real.prom").c_str(), p.c_str()), 0);
         }},
        {"directory", "not a regular file (directory)",
         [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"socket", "not a regular file (socket)",
         [](const std::string& p) {
             int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             close(fd);
         }},
        {"foreign temporary name", "",
         [this](const std::string& p) {
             ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
             fake_sys_write(FakeSys{dir}, "m.prom.tmp", "theirs\n");
             if (geteuid() == 0) {
                 ASSERT_EQ(chown((p + ".tmp").c_str(), 65534, 65534), 0);
             }
         }},
    };
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/m.prom";
        const std::string watched = *c.reason ? path : path + ".tmp";
        c.make(path);
        if (HasFatalFailure()) return;
        struct stat before, after;
        ASSERT_EQ(lstat(watched.c_str(), &before), 0);
        child = Child{};
        ticks_seen = 0;
        start({{"PYROLARK_METRICS_FILE", path}});
        if (HasFatalFailure()) return;
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(next_tick()) << "tick " << i << ": " << child.err;
        const RunResult r = close_window();
        std::string fault;
        if (r.exit_status != 0) fault = "exit status " + std::to_string(r.exit_status);
        const std::string warning =
            *c.reason ? "warning: cannot write metrics file " + path + ": " + c.reason + "\n" : "";
        if (fault.empty() && r.err != warning) fault = "stderr: " + r.err;
        if (fault.empty() && (lstat(watched.c_str(), &after) != 0 || after.st_mode != before.st_mode ||
                              after.st_ino != before.st_ino || after.st_uid != before.st_uid))
            fault = std::string("now a ") + type_name(after.st_mode) + " or another file";
        if (fault.empty() && S_ISLNK(before.st_mode) && read_file(dir + "/real.prom") != "real\n")
            fault = "the link's target was written";
        if (fault.empty() && !*c.reason && read_file(watched) != "theirs\n") fault = "their file was written";
        // Written, and after the close it says the window stopped.
        if (fault.empty() && !*c.reason && read_file(path).find("pyrolark_tracking 0\n") == std::string::npos)
            fault = "no metrics written: " + read_file(path);
        EXPECT_EQ(fault, "");
        failures += !fault.empty();
        remove_tree(dir);
        dir = make_temp_dir("pyro-fault-out-");
    }
    print_figure("fault-metrics-special-files", "runs=%d failures=%d", int(std::size(cases)), failures);
}

// Any two of --logging, --screenshot and PYROLARK_METRICS_FILE naming one file, directly,
// relative to the working directory or through a link: a usage error before anything is
// written or any window shown.
TEST_F(FaultOutputs, OneFileForTwoOutputsIsRefused)
{
    fake_sys_write(FakeSys{dir}, "old.csv", "keep\n");
    ASSERT_EQ(symlink("old.csv", (dir + "/link.png").c_str()), 0);
    ASSERT_EQ(symlink("new.csv", (dir + "/dangling.png").c_str()), 0);
    ASSERT_EQ(link((dir + "/old.csv").c_str(), (dir + "/hard.prom").c_str()), 0);
    // The same directory as a relative name, from this test's working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string relative;
    for (const char* p = cwd; *p; ++p)
        if (*p == '/') relative += "../";
    relative += dir.substr(1);
    struct Case {
        std::string log, shot, metrics;  // empty: not given
        std::string first, second;       // the two outputs named in the message
    } cases[] = {
        {dir + "/new.csv", dir + "/new.csv", "", "--logging", "--screenshot"},
        {dir + "/old.csv", dir + "/link.png", "", "--logging", "--screenshot"},
        {dir + "/new.csv", dir + "/dangling.png", "", "--logging", "--screenshot"},
        {dir + "/old.csv", "", relative + "/old.csv", "--logging", "PYROLARK_METRICS_FILE"},
        {dir + "/new.csv", "", dir + "/dangling.png", "--logging", "PYROLARK_METRICS_FILE"},
        {dir + "/old.csv", "", dir + "/hard.prom", "--logging", "PYROLARK_METRICS_FILE"},
        {"", dir + "/s.png", dir + "/sub/../s.png", "--screenshot", "PYROLARK_METRICS_FILE"},
        {"", dir + "/link.png", dir + "/old.csv", "--screenshot", "PYROLARK_METRICS_FILE"},
    };
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log + " | " + c.shot + " | " + c.metrics);
        Job job;
        if (!c.log.empty()) job.args.insert(job.args.end(), {"--logging", c.log});
        if (!c.shot.empty()) job.args.insert(job.args.end(), {"--screenshot", c.shot});
        if (!c.metrics.empty()) job.env.push_back({"PYROLARK_METRICS_FILE", c.metrics});
        job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};
        if (c.metrics.empty()) job.unset_env.push_back("PYROLARK_METRICS_FILE");
        const RunResult r = run_program(job);
        auto path_of = [&](const std::string& what) {
            return what == "--logging" ? c.log : what == "--screenshot" ? c.shot : c.metrics;
        };
        const std::string first = "error: " + c.first + " '" + path_of(c.first) + "' and " + c.second + " '" +
                                  path_of(c.second) +
                                  "' are the same file\nusage: pyrolark [common options] [app options]\n";
        std::string fault;
        if (r.exit_status != 2) fault = "exit status " + std::to_string(r.exit_status);
        if (fault.empty() && r.err.compare(0, first.size(), first) != 0) fault = "stderr: " + r.err;
        if (fault.empty() && !r.out.empty()) fault = "stdout: " + r.out;
        if (fault.empty() && read_file(dir + "/old.csv") != "keep\n") fault = "old.csv was written";
        for (const char* made : {"/new.csv", "/s.png"})
            if (fault.empty() && path_exists(dir + made)) fault = std::string(made) + " was created";
        if (fault.empty() && dir_entries(dir) != 5) fault = "a file was added";
        EXPECT_EQ(fault, "");
        failures += !fault.empty();
    }
    print_figure("fault-same-output-file", "runs=%d failures=%d", int(std::size(cases)), failures);
}

}  // namespace
