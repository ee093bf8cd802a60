/*
 * Runs programs and forked functions with their standard streams on pipes, and gives tests
 * temporary directories and a fake sysfs tree. fork_with_pipes starts each child, pump_once
 * gathers its output and reap its exit status, all kept in the caller's Child. child_finish ends
 * that path: it kills a child that outlives its time, closes the pipes and turns the wait status
 * into a RunResult. Waiting and pumping alternate, since a child blocked on a full pipe would
 * never exit.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PYROLARK_BINARY
// A bare name: execvp looks it up on PATH.
#define PYROLARK_BINARY "pyrolark"
#endif

namespace fs = std::filesystem;

double now_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static std::vector<std::string> command_line(const Job& job)
{
    std::vector<std::string> argv;
    std::string program = job.program.empty() ? PYROLARK_BINARY : job.program;
    if (!job.fake_sys_class.empty()) {
        // Mounting needs root. Another user gets it by becoming root inside a new user namespace;
        // private propagation keeps the mount from showing outside.
        if (geteuid() == 0)
            argv = {"unshare", "--mount", "--propagation", "private", "--"};
        else
            argv = {"unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--"};
        // sh takes the first argument after the script as $0 and the rest as "$@", so paths with
        // blanks need no quoting. The && keeps the program from running on the real /sys/class
        // when the mount fails.
        argv.insert(argv.end(), {"sh", "-c", "mount --bind \"$0\" /sys/class && exec \"$@\"",
                                 job.fake_sys_class});
    }
    argv.push_back(program);
    argv.insert(argv.end(), job.args.begin(), job.args.end());
    return argv;
}

bool tool_on_path(const std::string& name)
{
    Job job;
    job.program = "sh";
    job.args = {"-c", "command -v \"$0\" >/dev/null", name};
    return run_program(job).exit_status == 0;
}

bool fake_sys_available(std::string* why)
{
    // -1 is not yet probed, then 0 or 1: the probe runs once per process.
    static int cached = -1;
    static std::string reason;
    if (cached < 0) {
        std::string dir = make_temp_dir("pyro-ns-");
        Job job;
        job.program = "/bin/true";
        job.fake_sys_class = dir;
        job.timeout_s = 10;
        RunResult r = run_program(job);
        cached = r.exit_status == 0;
        if (!cached)
            reason = "cannot fake /sys/class in a private mount namespace (unshare --mount needs root "
                     "or unprivileged user namespaces): " + r.err;
        remove_tree(dir);
    }
    if (!cached && why) *why = reason;
    return cached == 1;
}

// Forks with the child's stdin, stdout and stderr on pipes: stdin_text is written and closed,
// the parent reads the other two through `child`. 0 in the child, -1 when it failed.
static pid_t fork_with_pipes(Child& child, const std::string& stdin_text)
{
    int out[2], err[2], in[2];
    // The originals close at exec, while the dup2 copies on 0, 1 and 2 don't inherit the flag and
    // stay open.
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A process group of its own lets child_finish kill the child's descendants with it.
        setpgid(0, 0);
        return 0;
    }
    // While the parent held a write end itself, reading that pipe would never reach end of file.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!stdin_text.empty()) {
        ssize_t ignored = write(in[1], stdin_text.data(), stdin_text.size());
        (void)ignored;
    }
    close(in[1]);
    // pump_once reads until a pipe is empty; a blocking read would hang there.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    child = Child{};
    child.pid = pid;
    child.out_fd = out[0];
    child.err_fd = err[0];
    return pid;
}

bool child_spawn(Child& child, const Job& job)
{
    std::vector<std::string> argv_s = command_line(job);
    pid_t pid = fork_with_pipes(child, job.stdin_text);
    if (pid < 0) return false;
    if (pid == 0) {
        // Unset comes first, so a name in both lists ends up set.
        for (const auto& name : job.unset_env) unsetenv(name.c_str());
        for (const auto& [k, v] : job.env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (auto& s : argv_s) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return true;
}

RunResult child_run(const std::function<int()>& fn, double timeout_s)
{
    // Whatever the parent has buffered would otherwise be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    Child child;
    pid_t pid = fork_with_pipes(child, "");
    if (pid < 0) return RunResult{};
    if (pid == 0) {
        const int status = fn();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);  // no exit handlers or leak check of the parent's state
    }
    return child_finish(child, timeout_s);
}

// One poll round over both pipes; returns false once both are closed.
static bool pump_once(Child& c, int timeout_ms)
{
    pollfd p[2];
    int n = 0;
    if (c.out_fd >= 0) p[n++] = {c.out_fd, POLLIN, 0};
    if (c.err_fd >= 0) p[n++] = {c.err_fd, POLLIN, 0};
    if (n == 0) {
        // A child can close both streams and run on; the sleep keeps the callers' loops from
        // spinning until it exits.
        if (timeout_ms > 0) usleep(timeout_ms * 1000);
        return false;
    }
    if (poll(p, n, timeout_ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        // A closed pipe with nothing left may report POLLHUP without POLLIN; it must be read all
        // the same to see the end of file.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int& fd = p[i].fd == c.out_fd ? c.out_fd : c.err_fd;
        std::string& sink = p[i].fd == c.out_fd ? c.out : c.err;
        char buf[65536];
        for (;;) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                sink.append(buf, size_t(r));
                continue;
            }
            // 0 is end of file, and -1 in the Child takes the pipe out of later rounds. A negative
            // result, such as EAGAIN on an empty pipe, leaves it open for the next poll.
            if (r == 0) {
                close(fd);
                fd = -1;
            }
            break;
        }
    }
    return true;
}

static void reap(Child& c, bool block)
{
    // Once reaped, the pid may be given to another process, so it is not waited for again.
    if (c.exited || c.pid <= 0) return;
    int status;
    pid_t r = waitpid(c.pid, &status, block ? 0 : WNOHANG);
    if (r == c.pid) {
        c.exited = true;
        c.wait_status = status;
    }
}

bool child_wait_output(Child& c, const std::string& needle, double timeout_s, bool from_stderr)
{
    double end = now_s() + timeout_s;
    for (;;) {
        // The search covers all output since the start, so a needle that arrived before this call
        // is found at once.
        const std::string& s = from_stderr ? c.err : c.out;
        if (s.find(needle) != std::string::npos) return true;
        double left = end - now_s();
        if (left <= 0) return false;
        reap(c, false);
        // Exit alone is not the end: output may still sit in the pipes until both are closed.
        if (c.exited && c.out_fd < 0 && c.err_fd < 0) return false;
        // The cap lets an exit be noticed within about 50 ms. The + 1 avoids a busy poll at the
        // end: 0.0004 s left gives 0 + 1 = 1 ms.
        pump_once(c, std::min(50, int(left * 1000) + 1));
    }
}

void child_pump(Child& c, double seconds)
{
    double end = now_s() + seconds;
    while (now_s() < end) {
        pump_once(c, std::min(50, int((end - now_s()) * 1000) + 1));
        reap(c, false);
    }
}

void child_signal(Child& c, int sig)
{
    if (c.pid > 0 && !c.exited) kill(c.pid, sig);
}

RunResult child_finish(Child& c, double timeout_s)
{
    RunResult r;
    double end = now_s() + timeout_s;
    while (!c.exited && now_s() < end) {
        pump_once(c, 20);
        reap(c, false);
    }
    if (!c.exited) {
        r.timed_out = true;
        // The negative pid reaches the whole group. The second kill covers a child that has not
        // yet made its group.
        kill(-c.pid, SIGKILL);
        kill(c.pid, SIGKILL);
        reap(c, true);
    }
    // Drain what is left; a grandchild holding the pipe must not hang us.
    double drain_end = now_s() + 2.0;
    while ((c.out_fd >= 0 || c.err_fd >= 0) && now_s() < drain_end) pump_once(c, 20);
    if (c.out_fd >= 0) close(c.out_fd);
    if (c.err_fd >= 0) close(c.err_fd);
    c.out_fd = c.err_fd = -1;
    r.out = c.out;
    r.err = c.err;
    if (WIFEXITED(c.wait_status)) r.exit_status = WEXITSTATUS(c.wait_status);
    if (WIFSIGNALED(c.wait_status)) r.term_signal = WTERMSIG(c.wait_status);
    // Through `sh -c exec` the program is the direct child; signals show up as themselves.
    return r;
}

void child_kill_if_running(Child& c, double timeout_s)
{
    if (c.pid <= 0 || c.exited) return;
    child_signal(c, SIGKILL);
    child_finish(c, timeout_s);
}

RunResult run_program(const Job& job)
{
    Child c;
    // This fails only for a pipe or fork error; a program that cannot be executed shows as exit
    // status 127.
    if (!child_spawn(c, job)) {
        RunResult r;
        r.err = "spawn failed";
        return r;
    }
    return child_finish(c, job.timeout_s);
}

std::string make_temp_dir(const char* prefix)
{
    // mkdtemp writes the chosen name over the six X in place, hence the writable copy.
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data());
}

void remove_tree(const std::string& path)
{
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A missing file reads as an empty string; path_exists tells the two apart.
    ss << in.rdbuf();
    return ss.str();
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool fake_sys_create(FakeSys& f)
{
    f.root = make_temp_dir("pyro-sys-");
    if (f.root.empty()) return false;
    fs::create_directories(f.root + "/class/thermal");
    fs::create_directories(f.root + "/class/hwmon");
    fs::create_directories(f.root + "/class/power_supply");
    return true;
}

void fake_sys_remove(FakeSys& f)
{
    remove_tree(f.root);
    f.root.clear();
}

std::string fake_sys_class_dir(const FakeSys& f) { return f.root + "/class"; }

void fake_sys_write(const FakeSys& f, const std::string& relative, const std::string& content)
{
    fs::path p = fs::path(f.root) / relative;
    fs::create_directories(p.parent_path());
    // Replace atomically so a running program never reads a half-written value.
    fs::path tmp = p;
    // The temporary file sits beside its target because a rename is atomic only within one file
    // system.
    tmp += ".tmp-write";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
    }
    fs::rename(tmp, p);
}

void fake_sys_unlink(const FakeSys& f, const std::string& relative)
{
    std::error_code ec;
    fs::remove(fs::path(f.root) / relative, ec);
}
