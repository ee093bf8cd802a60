// openbox on a private Xvfb of its own, for the tests that need a real window manager: its
// configuration and cache live in a temporary home that goes with it.
#pragma once
#include <string>
#include <sys/types.h>

#include "tests/support/xserver.h"

struct Openbox {
    XvfbServer server;
    pid_t pid = -1;
    std::string home;

    // screen: the Xvfb's -screen 0 argument. True once openbox has taken over the screen.
    bool start(std::string& error, const char* screen = "1280x1024x24");
    void stop();
    ~Openbox() { stop(); }
};
