/*
 * Brings up an Xvfb server, forks openbox onto it with a throwaway home, and polls the root window
 * until openbox manages the screen. stop undoes this, openbox first, so that it never outlives the
 * server and home it uses. A start that fails leaves what it had set up in the members, and a
 * later stop or the destructor clears it.
 */
#include "tests/support/openbox.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/support/process.h"

namespace {

// openbox sets _NET_SUPPORTING_WM_CHECK on the root once it manages the screen.
bool wm_check_set(Display* dpy)
{
    return window_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).size() == 1;
}

}  // namespace

std::vector<unsigned long> window_property(Display* dpy, Window w, const char* name, Atom type, long max)
{
    Atom actual;
    int format = 0;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // Xlib returns format 32 items as unsigned long, 8 bytes each on 64-bit Linux, so they are not
    // read as uint32_t. A property of another type gives no items.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, max, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 32)
        items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return items;
}

bool Openbox::start(std::string& error, const char* screen)
{
    if (!xvfb_start(server, error, screen)) return false;
    home = make_temp_dir("pyro-openbox-");
    pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        setenv("DISPLAY", server.display_name.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        // Reached only when exec fails; the parent then sees no window manager and gives up after
        // its 20 s.
        _exit(127);
    }
    Display* dpy = XOpenDisplay(server.display_name.c_str());
    if (!dpy) {
        error = "cannot open " + server.display_name;
        return false;
    }
    bool up = false;
    for (const double end = now_s() + 20; !up && now_s() < end;) {
        up = wm_check_set(dpy);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(dpy);
    if (!up) error = "openbox did not take over the screen";
    return up;
}

void Openbox::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    xvfb_stop(server);
    if (!home.empty()) remove_tree(home);
    // Emptied so that the destructor's stop after an explicit one removes nothing.
    home.clear();
}
