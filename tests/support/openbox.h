// openbox on a private Xvfb of its own, for the tests that need a real window manager: its
// configuration and cache live in a temporary home that goes with it.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>
#include <X11/Xlib.h>

#include "tests/support/xserver.h"

// The items of a window's 32-bit property of `type` (at most `max`), what a window manager
// publishes about its windows; empty when it is missing.
std::vector<unsigned long> window_property(Display* dpy, Window w, const char* name, Atom type, long max = 64);

struct Openbox {
    XvfbServer server;
    pid_t pid = -1;
    std::string home;

    // screen: the Xvfb's -screen 0 argument. True once openbox has taken over the screen.
    bool start(std::string& error, const char* screen = "1280x1024x24");
    void stop();
    ~Openbox() { stop(); }
};
