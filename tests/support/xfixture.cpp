/*
 * Opens a connection and a mapped window before each test and tears them down after it, with X
 * errors counted in a static that the handler can reach without a capture.
 */
#include "tests/support/xfixture.h"

#include "tests/support/xclient.h"

static Display* program_display()
{
    static Display* dpy = XOpenDisplay(nullptr);
    return dpy;
}

void XFixture::SetUp()
{
    REQUIRE_X_DISPLAY();
    x_errors = 0;
    dpy = keep_display ? program_display() : XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "cannot open the private X server";
    XSynchronize(dpy, True);  // errors surface at the faulty call
    XSetErrorHandler([](Display*, XErrorEvent*) {
        ++x_errors;
        return 0;
    });
    screen = DefaultScreen(dpy);
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, win_width, win_height, 0, 0,
                              win_background);
    map_and_wait_expose(dpy, win);
}

void XFixture::TearDown()
{
    // TearDown runs even when SetUp skipped or failed, and then there may be no connection.
    if (!dpy) return;
    EXPECT_EQ(x_errors, 0);
    if (keep_display) {
        // Closing a connection destroys its windows; a kept one must do it here.
        XDestroyWindow(dpy, win);
        XSync(dpy, False);
    } else {
        XCloseDisplay(dpy);
    }
    dpy = nullptr;
}

uint32_t XFixture::pixel(int x, int y) { return window_pixel(dpy, win, x, y); }

XImage* XFixture::grab(int x, int y, int w, int h)
{
    return XGetImage(dpy, win, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
}
