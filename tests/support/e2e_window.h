// Helpers for end-to-end tests that drive the running program's window from a second client.
// Header-only; include after gtest (Xlib's macros clash with it).
#pragma once
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

inline const char* kMainWindowTitle = "pyrolark - quarrydesk";

// Centres of the controls in the fixed layout. The entries' points lie right of their texts: a
// click there puts the caret at the end.
constexpr int kButtonRowY = 562;
constexpr int kIntervalEntryX = 180, kThrottleEntryX = 360;
constexpr int kRefreshButtonX = 430, kStopButtonX = 530, kExampleButtonX = 670, kSelftestButtonX = 852;

// A test that runs the program on the private X server, with a temporary directory for the
// files of the run; the directory goes with the test.
class TempDirRun : public ::testing::Test {
protected:
    explicit TempDirRun(const char* prefix) : prefix_(prefix) {}
    std::string dir;
    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        dir = make_temp_dir(prefix_);
    }
    void TearDown() override
    {
        if (!dir.empty()) remove_tree(dir);
    }

private:
    const char* prefix_;
};

// The program's window may be gone by the time a request reaches the server.
inline Display* open_observer_display()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return dpy;
}

// The top-level window titled `title`, or 0.
inline Window find_window_titled(Display* dpy, const char* title)
{
    Window root_ret, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (std::strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Polls until the program's window is mapped (or the child ends / timeout_s passes).
inline Window wait_for_mapped_window(Display* dpy, Child& child, double timeout_s)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        Window w = find_window_titled(dpy, kMainWindowTitle);
        XWindowAttributes a;
        if (w && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
        child_pump(child, 0.05);
        if (child.exited) return 0;
    }
    return 0;
}

// The viewable top-level window whose _NET_WM_PID is the child's; 0 once the child has ended
// or timeout_s has passed. The child's output is read meanwhile.
inline Window wait_for_child_window(Display* dpy, Child& child, double timeout_s)
{
    const Atom net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
    for (int round = 0; round < int(timeout_s / 0.025) + 1; ++round) {
        Window root, parent, *kids = nullptr, found = 0;
        unsigned n = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                Atom type;
                int fmt;
                unsigned long items, after;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(dpy, kids[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &fmt,
                                       &items, &after, &data) == Success &&
                    data && fmt == 32 && items == 1 && *reinterpret_cast<long*>(data) == long(child.pid)) {
                    XWindowAttributes wa;
                    if (XGetWindowAttributes(dpy, kids[i], &wa) && wa.map_state == IsViewable) found = kids[i];
                }
                if (data) XFree(data);
            }
            if (kids) XFree(kids);
        }
        if (found) return found;
        child_pump(child, 0.025);
        if (child.exited) return 0;
    }
    return 0;
}

// Presses and releases each key in turn through XTest, wherever the pointer is.
inline void type_keys(Display* dpy, std::initializer_list<KeySym> keys)
{
    for (KeySym k : keys) {
        const KeyCode code = XKeysymToKeycode(dpy, k);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    }
    XSync(dpy, False);
}

// What a window manager sends when the user clicks the close button.
inline void send_close_request(Display* dpy, Window w) { send_wm_protocol(dpy, w, "WM_DELETE_WINDOW"); }

// Lines of a text file, without their line ends.
inline std::vector<std::string> file_lines(const std::string& path) { return split_lines(read_file(path)); }

inline int count_containing(const std::vector<std::string>& lines, const std::string& needle)
{
    int n = 0;
    for (const std::string& l : lines) n += l.find(needle) != std::string::npos;
    return n;
}

// Pumps the child's output until the file has at least `n` lines containing `needle`.
inline bool wait_for_lines(Child& child, const std::string& path, const std::string& needle, int n,
                           double timeout_s)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (count_containing(file_lines(path), needle) >= n) return true;
        child_pump(child, 0.02);
        if (child.exited) return count_containing(file_lines(path), needle) >= n;
    }
    return false;
}
