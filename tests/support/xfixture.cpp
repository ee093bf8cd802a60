#include "tests/support/xfixture.h"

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
    XSelectInput(dpy, win, ExposureMask);
    XMapWindow(dpy, win);
    XEvent ev;
    do XNextEvent(dpy, &ev);
    while (ev.type != Expose);
}

void XFixture::TearDown()
{
    if (!dpy) return;
    EXPECT_EQ(x_errors, 0);
    XCloseDisplay(dpy);
    dpy = nullptr;
}

uint32_t XFixture::pixel(int x, int y)
{
    XImage* img = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xdeadbeef;
    uint32_t p = image_rgb(img, 0, 0);
    XDestroyImage(img);
    return p;
}

XImage* XFixture::grab(int x, int y, int w, int h)
{
    return XGetImage(dpy, win, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
}
