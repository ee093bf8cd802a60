#include "tests/support/xfixture.h"

#include "tests/support/xclient.h"

void XFixture::SetUp()
{
    REQUIRE_X_DISPLAY();
    x_errors = 0;
    dpy = XOpenDisplay(nullptr);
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
    if (!dpy) return;
    EXPECT_EQ(x_errors, 0);
    XCloseDisplay(dpy);
    dpy = nullptr;
}

uint32_t XFixture::pixel(int x, int y) { return window_pixel(dpy, win, x, y); }

XImage* XFixture::grab(int x, int y, int w, int h)
{
    return XGetImage(dpy, win, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
}
