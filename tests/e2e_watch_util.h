// The built pyrolark over fake sensors (a private mount namespace over /sys/class), seen and
// driven from a second client on the private Xvfb: ticks counted from the console, clicks
// through XTest, the window's WM_HINTS read back.
#pragma once
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/xserver.h"

class WatchE2E : public ::testing::Test {
protected:
    FakeSys fs;
    Child child;
    Display* dpy = nullptr;
    Window win = 0;
    int origin_x = 0, origin_y = 0;  // the window's (0, 0) on the root
    size_t ticks_seen = 0;

    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        REQUIRE_FAKE_SYS();
        ASSERT_TRUE(fake_sys_create(fs));
        fake_sys_write(fs, "class/thermal/.keep", "");
        connect();
    }

    // The second client, which drives the window through XTest.
    void connect()
    {
        dpy = open_observer_display();
        ASSERT_NE(dpy, nullptr);
        int event_base, error_base, major, minor;
        ASSERT_TRUE(XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) << "no XTEST on the server";
    }

    void TearDown() override
    {
        child_kill_if_running(child, 5);
        if (dpy) XCloseDisplay(dpy);
        if (!fs.root.empty()) fake_sys_remove(fs);
    }

    void set_zone(int i, const char* name, long mdeg)
    {
        std::string dir = "class/thermal/thermal_zone" + std::to_string(i) + "/";
        fake_sys_write(fs, dir + "type", std::string(name) + "\n");
        set_temp(i, mdeg);
    }
    void set_temp(int i, long mdeg)
    {
        fake_sys_write(fs, "class/thermal/thermal_zone" + std::to_string(i) + "/temp", std::to_string(mdeg) + "\n");
    }

    // Over the fake sensors when there are any; without the look, alert and metrics variables
    // of the environment the suite runs in.
    Job job(const std::vector<std::string>& args = {}) const
    {
        Job j;
        j.args = args;
        if (!fs.root.empty()) j.fake_sys_class = fake_sys_class_dir(fs);
        j.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED", "FERNKIT_NO_CACHE",
                       "PYROLARK_ALERT_MINUTES", "PYROLARK_METRICS_FILE"};
        return j;
    }

    // Starts the program and finds its window; the console is left unread.
    void launch(const Job& j, double timeout_s = 10)
    {
        ASSERT_TRUE(child_spawn(child, j));
        find_window(timeout_s);
    }

    // env: the variables this run sets; both of ours are removed otherwise.
    void start(const std::vector<std::pair<std::string, std::string>>& env,
               const std::vector<std::string>& args = {})
    {
        Job j = job(args);
        j.env = env;
        launch(j);
        if (HasFatalFailure()) return;
        XSelectInput(dpy, win, PropertyChangeMask);
        ASSERT_TRUE(child_wait_output(child, "pyrolark: tracking ", 10)) << child.out << child.err;
    }

    // The top-level window that names the child's pid, once it is viewable.
    void find_window(double timeout_s = 10)
    {
        win = wait_for_child_window(dpy, child, timeout_s);
        ASSERT_NE(win, 0u) << "no viewable pyrolark window; stderr: " << child.err;
        Window ignored;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &origin_x, &origin_y, &ignored);
    }

    static std::string table_header()
    {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%-28s %8s %12s  %s\n", "zone", "current", "slope C/min", "minutes to throttle");
        return buf;
    }

    // Waits for the next console table (one per tick), whole.
    bool next_tick(double timeout_s = 10)
    {
        ++ticks_seen;
        const std::string header = table_header();
        for (int i = 0; i < int(timeout_s / 0.02); ++i) {
            if (count_of(child.out, header) >= ticks_seen && child.out.back() == '\n') {
                // The table's rows and the steps after it follow within the same tick.
                child_pump(child, 0.2);
                return true;
            }
            if (child.exited) return false;
            child_pump(child, 0.02);
        }
        return false;
    }

    bool urgent()
    {
        XWMHints* h = XGetWMHints(dpy, win);
        bool on = h && (h->flags & XUrgencyHint);
        if (h) XFree(h);
        return on;
    }

    // WM_HINTS changes seen since the last call.
    int hint_changes() { return wm_hints_changes(dpy); }

    void move(int x, int y)
    {
        XTestFakeMotionEvent(dpy, -1, origin_x + x, origin_y + y, CurrentTime);
        XSync(dpy, False);
    }

    void click(int x, int y)
    {
        move(x, y);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
    }

    void type(std::initializer_list<KeySym> keys) { type_keys(dpy, keys); }

    RunResult close_window(double timeout_s = 15)
    {
        send_close_request(dpy, win);
        return child_finish(child, timeout_s);
    }

    // The close request ends the program with status 0 and nothing on standard error.
    void expect_clean_close(double timeout_s = 15)
    {
        RunResult r = close_window(timeout_s);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
    }
};
