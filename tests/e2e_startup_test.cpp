// The built program from start to window: information modes and errors without X, then the
// window it maps on the private Xvfb, read back by a second client.
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/options.h"
#include "pyro_version.h"
#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

// Runs the built program as a child process and checks its exit status, its output and, where
// there is a display, the window it maps. Tests without X mostly build their runs with no_x, so
// that the caller's display and FERNKIT settings cannot change the result. The StartupWindow tests
// start the program, inspect its window over an X connection of their own, and end it with a close
// request. Expected usage and theme texts come from the program's own functions, called in the
// test, so they follow changes to the options.
const std::vector<std::string> kFernkitVars{"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};

// The variables are only removed from the inherited environment: a test can still set one through
// job.env, as those with FERNKIT_THEME and an unreachable DISPLAY do.
Job no_x(std::vector<std::string> args)
{
    Job job;
    job.args = std::move(args);
    job.unset_env = kFernkitVars;
    job.unset_env.push_back("DISPLAY");
    return job;
}

// print_theme_list writes to a FILE, so its text takes a detour through a temporary file to become
// a string.
std::string theme_list()
{
    std::string dir = make_temp_dir("pyro-e2e-");
    std::string path = dir + "/list";
    FILE* f = std::fopen(path.c_str(), "w");
    print_theme_list(f);
    // Closing flushes the buffered text; read earlier, the file could still be empty or cut short.
    std::fclose(f);
    std::string text = read_file(path);
    remove_tree(dir);
    return text;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(StartupE2E, InformationModesNeedNoDisplay)
{
    const std::string usage = build_usage_text(pyrolark_descriptor());
    // rfind with position 0 tests for a prefix. The cases below compare the program with the same
    // function's text, so this fixed line is what pins its beginning.
    ASSERT_EQ(usage.rfind("usage: pyrolark [common options] [app options]\n", 0), 0u);
    struct Case { std::vector<std::string> args; std::string out; } cases[] = {
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"--version"}, std::string("pyrolark ") + kPyrolarkVersion + "\n"},
        {{"--theme"}, theme_list()},
        {{"--verbose", "--theme", "--quiet"}, theme_list()},
    };
    // In the last case --theme is followed by another option instead of a name, and lists the
    // themes just as it does alone.
    for (const Case& c : cases) {
        RunResult r = run_program(no_x(c.args));
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(StartupE2E, UsageErrorsExitTwo)
{
    const std::string usage = build_usage_text(pyrolark_descriptor());
    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        {{"--geometry", "10x10"},
         "error: invalid --geometry '10x10' (want WxH, 200x150..7680x4320)\n" + usage},
        {{"--frobnicate", "--help"}, "error: unknown option --frobnicate\n" + usage},
        {{"--interval", "0", "--logging", "x.csv"}, "error: invalid --interval '0' (must be a number > 0)\n" + usage},
        {{"--theme", "bogus"}, "error: unknown theme 'bogus'\n" + theme_list()},
    };
    // Errors go to stderr alone and give status 2, unlike the 1 for a missing display. An unknown
    // option wins even with --help after it.
    for (const Case& c : cases) {
        RunResult r = run_program(no_x(c.args));
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // Theme names are case-sensitive: "nord" is accepted as an argument in the tests below, "Nord"
    // is not. A bad name from the environment fails like one from the command line.
    Job env_theme = no_x({});
    env_theme.env = {{"FERNKIT_THEME", "Nord"}};
    RunResult r = run_program(env_theme);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: unknown theme 'Nord'\n" + theme_list());
}

TEST(StartupE2E, NoDisplayExitsOneAndCreatesNoLog)
{
    std::string dir = make_temp_dir("pyro-e2e-");
    // The sub directory does not exist beforehand, so even a run that only prepared the place for
    // the log would show.
    const std::string log = dir + "/sub/log.csv";
    const std::string shot = dir + "/shot.png";
    std::vector<std::vector<std::string>> runs = {
        {},
        {"--theme", "nord", "--geometry", "1024x768"},
        {"--logging", log},
        {"--screenshot", shot, "--logging=" + log},
    };
    // The options here are all valid, so each run gets past parsing and fails at the display.
    for (const auto& args : runs) {
        RunResult r = run_program(no_x(args));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pyrolark: cannot open display\n");
    }
    // An unreachable display fails the same way.
    Job unreachable = no_x({"--logging", log});
    unreachable.env = {{"DISPLAY", ":64999"}};
    RunResult r = run_program(unreachable);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "pyrolark: cannot open display\n");

    // Checked once after all the runs, since anything one of them had created would still be
    // there.
    EXPECT_FALSE(exists(dir + "/sub"));
    EXPECT_FALSE(exists(shot));
    remove_tree(dir);
}

// Writing help into a pipe nobody reads must fail quietly, not kill the process.
TEST(StartupE2E, ClosedStdoutDoesNotKill)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The only read end is closed before the fork, so neither process holds a reader and the
    // child's write is certain to hit a broken pipe.
    close(p[0]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[1]);
        // This child is started by hand, not through a Job, so it has to drop the inherited
        // variables itself.
        for (const std::string& v : kFernkitVars) unsetenv(v.c_str());
        unsetenv("DISPLAY");
        execl(PYROLARK_BINARY, PYROLARK_BINARY, "--help", static_cast<char*>(nullptr));
        // Reached only if execl failed. The status 127 then fails the check for 0 below, and _exit
        // keeps the forked copy from running the test program's exit handlers.
        _exit(127);
    }
    close(p[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // By default SIGPIPE ends a process that writes to a pipe without a reader, and that would
    // show here as a signal, not an exit status.
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Holds the program under test and the test's own X connection, through which its window is looked
// up, read and closed.
class StartupWindow : public ::testing::Test {
protected:
    Display* dpy = nullptr;
    Child child;
    Window win = 0;

    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        // Windows of other clients may vanish while the tree is walked.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override
    {
        // After a failed check the program may still be running; ending it here keeps its window
        // out of the next test. TearDown also runs after a skip, when dpy is still null.
        child_kill_if_running(child, 10);
        if (dpy) XCloseDisplay(dpy);
    }

    // Starts the program and waits until its window is viewable; the deadline only bounds a hang.
    void start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {})
    {
        Job job;
        job.args = std::move(args);
        job.unset_env = kFernkitVars;
        job.env = std::move(env);
        ASSERT_TRUE(child_spawn(child, job));
        win = wait_for_child_window(dpy, child, 20);
        // No window can mean that the program ended or that the time ran out. The first is
        // reported here with its stderr, the second by the check below.
        if (!win) {
            ASSERT_FALSE(child.exited) << "exited early: " << child.err;
        }
        ASSERT_NE(win, 0u) << "no window of pid " << child.pid << "; stderr: " << child.err;
    }

    // x and y are relative to the parent window. The width and height leave out the border, which
    // is checked separately.
    void expect_rect(int x, int y, unsigned w, unsigned h)
    {
        Window root;
        int gx, gy;
        unsigned gw, gh, border, depth;
        ASSERT_TRUE(XGetGeometry(dpy, win, &root, &gx, &gy, &gw, &gh, &border, &depth));
        EXPECT_EQ(gx, x);
        EXPECT_EQ(gy, y);
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, h);
        EXPECT_EQ(border, 1u);
    }

    uint32_t pixel(int x, int y) { return window_pixel(dpy, win, x, y); }

    // The window manager's close button: must end the program with status 0.
    void close_and_expect_success()
    {
        send_close_request(dpy, win);
        RunResult r = child_finish(child, 20);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_status, 0) << r.err;
    }
};

TEST_F(StartupWindow, DefaultWindowIdentityAndEvents)
{
    start({});
    expect_rect(20, 20, 960, 680);

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(dpy, win, &name));
    EXPECT_STREQ(name, "pyrolark - quarrydesk");
    // Xlib allocated the name, so XFree releases it; the same goes for the class strings and the
    // protocol list below.
    XFree(name);

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(dpy, win, &hint));
    EXPECT_STREQ(hint.res_name, "pyrolark");
    EXPECT_STREQ(hint.res_class, "Pyrolark");
    XFree(hint.res_name);
    XFree(hint.res_class);

    // Every client's selection on the window: the program's mask and nothing else. Motion only
    // while a button is held: the graph's hover comes through a child window of its own.
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, win, &a));
    EXPECT_EQ(a.all_event_masks, KeyPressMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                                     ExposureMask | StructureNotifyMask);

    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(dpy, win, &protocols, &count));
    ASSERT_EQ(count, 1);
    // Atoms are numbered by the server, so the one this connection gets equals the one the program
    // registered.
    EXPECT_EQ(protocols[0], XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    XFree(protocols);

    // No theme: the screen's white pixel, here away from any widget.
    EXPECT_EQ(pixel(955, 675), 0xffffffu);
    close_and_expect_success();
}

TEST_F(StartupWindow, GeometryAndThemeBackground)
{
    start({"--geometry", "1024x768", "--theme=nord"});
    expect_rect(20, 20, 1024, 768);
    // A point close to the lower right corner, away from the widgets, shows the theme's plain
    // background.
    EXPECT_EQ(pixel(1015, 760), 0x2e3440u);
    close_and_expect_success();
}

TEST_F(StartupWindow, ThemeFromEnvironment)
{
    // start removes any inherited FERNKIT_THEME and then sets this one, so the colour below can
    // only come from here.
    start({"--geometry=1200x800"}, {{"FERNKIT_THEME", "solarized-light"}});
    expect_rect(20, 20, 1200, 800);
    EXPECT_EQ(pixel(1190, 790), 0xfdf6e3u);
    close_and_expect_success();
}

TEST_F(StartupWindow, FullscreenWinsOverGeometry)
{
    start({"--geometry", "1024x768", "--fullscreen"});
    // The 1-pixel border on each side is taken off the screen size: 1280 - 2 = 1278 and 1024 - 2 =
    // 1022.
    expect_rect(0, 0, unsigned(DisplayWidth(dpy, DefaultScreen(dpy)) - 2),
                unsigned(DisplayHeight(dpy, DefaultScreen(dpy)) - 2));
    // The shared test server is 1280x1024.
    EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), 1280);
    expect_rect(0, 0, 1278, 1022);
    close_and_expect_success();
}

TEST_F(StartupWindow, OnlyTheDeleteProtocolCloses)
{
    start({});
    // Both messages differ from a close request in the protocol they name, so the program has to
    // look at that and not just at the message's arrival.
    send_wm_protocol(dpy, win, "WM_TAKE_FOCUS");
    send_wm_protocol(dpy, win, "_NET_WM_PING");
    // Cannot prove a negative by waiting, but a program that quit here is caught.
    child_pump(child, 0.5);
    EXPECT_FALSE(child.exited) << "a foreign client message ended the program";
    XWindowAttributes a;
    EXPECT_TRUE(XGetWindowAttributes(dpy, win, &a));
    // Also shows that the program still handles its events after the foreign messages.
    close_and_expect_success();
}
