// Runs the built pyrolark (or any program) with arguments, environment, a time limit and
// captured output; optionally under a fake /sys/class in a private mount namespace.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tests/support/xserver.h"

// What to run and how: one program start.
struct Job {
    std::vector<std::string> args;  // argv[1..]; the program is PYROLARK_BINARY unless `program` is set
    std::string program;
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    std::vector<std::string> unset_env;                     // removed in the child
    double timeout_s = 10.0;
    std::string fake_sys_class;  // a directory bind-mounted over /sys/class; empty: the real one
    std::string stdin_text;
};

struct RunResult {
    int exit_status = -1;   // WEXITSTATUS, or -1 when killed by a signal
    int term_signal = 0;    // the signal that ended it, 0 if none
    bool timed_out = false; // killed by us after timeout_s
    std::string out, err;
};

// Whether a fake /sys/class can be mounted here (root, or an unprivileged user namespace).
// Fills `why` when not.
bool fake_sys_available(std::string* why = nullptr);

// Ends the test when no fake /sys/class can be mounted: a failure under CI, a skip with the
// reason elsewhere (as REQUIRE_X_DISPLAY does for the X server).
#define REQUIRE_FAKE_SYS()                                     \
    do {                                                       \
        std::string why_;                                      \
        if (!fake_sys_available(&why_)) {                      \
            if (running_under_ci()) FAIL() << why_;            \
            GTEST_SKIP() << why_;                              \
        }                                                      \
    } while (0)

RunResult run_program(const Job& job);

// A program left running; its stdout and stderr are read as it goes.
struct Child {
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    bool exited = false;
    int wait_status = 0;
};

bool child_spawn(Child& child, const Job& job);
// Reads output until `needle` appears in stdout (or stderr when from_stderr), the child exits,
// or timeout_s passes. True when found.
bool child_wait_output(Child& child, const std::string& needle, double timeout_s, bool from_stderr = false);
// Reads whatever arrives during `seconds`.
void child_pump(Child& child, double seconds);
void child_signal(Child& child, int sig);
// Waits for exit (killing it after timeout_s) and returns the whole result.
RunResult child_finish(Child& child, double timeout_s);
// SIGKILL and child_finish for a child still running, e.g. one a failed test left behind.
void child_kill_if_running(Child& child, double timeout_s);

// Runs fn in a forked copy of this process, its stdout and stderr captured; fn's result is the
// exit status. For what a process decides once, or a user switch the test must not keep. No
// test assertions inside fn: the child's failures would not reach this test.
RunResult child_run(const std::function<int()>& fn, double timeout_s = 30);

// A fake sysfs tree under a temporary directory: <root>/class/thermal/..., <root>/class/hwmon/...
struct FakeSys {
    std::string root;  // created by fake_sys_create, removed by fake_sys_remove
};
bool fake_sys_create(FakeSys& fs);
void fake_sys_remove(FakeSys& fs);
std::string fake_sys_class_dir(const FakeSys& fs);  // root + "/class"
// Writes (creating directories) root + "/" + relative, e.g. "class/thermal/thermal_zone0/temp".
void fake_sys_write(const FakeSys& fs, const std::string& relative, const std::string& content);
void fake_sys_unlink(const FakeSys& fs, const std::string& relative);

// Whether `name` runs as a command here (a program on PATH or a shell builtin).
bool tool_on_path(const std::string& name);

// A missing test tool fails the test under CI and skips it elsewhere; tool and package are
// string literals.
#define REQUIRE_TOOL_PACKAGE(tool, package)                                                 \
    do {                                                                                    \
        if (!tool_on_path(tool)) {                                                          \
            if (running_under_ci()) FAIL() << tool " missing (Debian package " package ")"; \
            GTEST_SKIP() << tool " missing: install the Debian package " package;           \
        }                                                                                   \
    } while (0)

// Seconds on the monotonic clock.
double now_s();

std::string make_temp_dir(const char* prefix = "pyro-test-");
void remove_tree(const std::string& path);
std::string read_file(const std::string& path);
// lstat: a dangling symbolic link exists too.
bool path_exists(const std::string& path);
