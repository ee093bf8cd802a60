// Pieces the drawing tests share: counting the requests a drawing call sends, and a second,
// 16-bit Xvfb for the paths that must fall back on a shallow screen.
// Include after gtest (Xlib's macros clash with it).
#pragma once
#include <string>
#include <X11/Xlib.h>

#include "tests/support/xserver.h"

// Requests fn sends, counted without the synchronous mode's extra round trips (XFixture runs
// synchronous, and is left so).
template <class Fn>
unsigned long requests_of(Display* dpy, Fn fn)
{
    XSynchronize(dpy, False);
    const unsigned long before = XNextRequest(dpy);
    fn();
    const unsigned long n = XNextRequest(dpy) - before;
    XSync(dpy, False);
    XSynchronize(dpy, True);
    return n;
}

// Starts `server` with a 640x480 16-bit screen or ends the test: a failure under CI, a skip
// with the reason elsewhere.
#define REQUIRE_XVFB_16(server)                                 \
    do {                                                        \
        std::string xvfb_error_;                                \
        if (!xvfb_start(server, xvfb_error_, "640x480x16")) {   \
            if (running_under_ci()) FAIL() << xvfb_error_;      \
            GTEST_SKIP() << xvfb_error_;                        \
        }                                                       \
    } while (0)
