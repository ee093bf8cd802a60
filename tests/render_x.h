// Pieces the drawing tests share: counting the requests a drawing call sends, and a second
// Xvfb of another depth (16 bits, or 10 bits per channel) for the paths that must fall back
// where the rasteriser's 8-8-8 pixels do not fit.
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

// Starts `server` with the given -screen argument (e.g. "640x480x30") or ends the test: a
// failure under CI, a skip with the reason elsewhere.
#define REQUIRE_XVFB_SCREEN(server, screen)                 \
    do {                                                    \
        std::string xvfb_error_;                            \
        if (!xvfb_start(server, xvfb_error_, screen)) {     \
            if (running_under_ci()) FAIL() << xvfb_error_;  \
            GTEST_SKIP() << xvfb_error_;                    \
        }                                                   \
    } while (0)

// A 640x480 16-bit screen.
#define REQUIRE_XVFB_16(server) REQUIRE_XVFB_SCREEN(server, "640x480x16")
