// A mapped 24-bit window on the private Xvfb, with errors counted and pixels read back.
#pragma once
#include <cstdint>
#include <vector>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/xserver.h"

class XFixture : public ::testing::Test {
protected:
    Display* dpy = nullptr;
    Window win = 0;
    int screen = 0;
    static inline int x_errors = 0;

    // Size and background of the test window; override before SetUp runs.
    int win_width = 200, win_height = 120;
    unsigned long win_background = 0xffffff;
    // One connection for the whole test program, its window destroyed after each test: the
    // toolkit's colour and font caches key on the Display pointer, and a closed connection's
    // address can come back for the next one.
    bool keep_display = false;

    void SetUp() override;
    void TearDown() override;

    uint32_t pixel(int x, int y);                 // 0xRRGGBB via a 1x1 XGetImage
    XImage* grab(int x, int y, int w, int h);     // caller destroys
};

// 0xRRGGBB of an image pixel (24/32-bit TrueColor).
inline uint32_t image_rgb(XImage* img, int x, int y)
{
    return uint32_t(XGetPixel(img, x, y)) & 0xffffffu;
}

// Every pixel of a drawable's top-left w x h, row by row, as 0xRRGGBB; empty when it cannot be
// read.
inline std::vector<uint32_t> drawable_pixels(Display* dpy, Drawable d, int w, int h)
{
    std::vector<uint32_t> px;
    XImage* img = XGetImage(dpy, d, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return px;
    px.reserve(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.push_back(image_rgb(img, x, y));
    XDestroyImage(img);
    return px;
}
