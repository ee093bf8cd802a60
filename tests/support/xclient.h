// Small Xlib helpers of the tests and benchmarks, seen from a client of the private Xvfb.
#pragma once
#include <cstdint>
#include <X11/Xlib.h>

// Maps w with Expose selected on it and returns once its first Expose has arrived.
void map_and_wait_expose(Display* dpy, Window w);

// 0xRRGGBB of one pixel of a 24/32-bit TrueColor drawable; 0xdeadbeef when it cannot be read.
uint32_t window_pixel(Display* dpy, Drawable d, int x, int y);

// The name of a core font whose glyphs differ in width, so that text positions depend on each
// character; nullptr when the server has none.
const char* proportional_font_name(Display* dpy);

// A WM_PROTOCOLS client message naming `protocol`, as a window manager sends it; an empty
// event mask delivers it to the client that created the window. Waits for the server.
void send_wm_protocol(Display* dpy, Window w, const char* protocol);

// WM_HINTS changes on the windows dpy selected PropertyChangeMask on, since the last call; the
// queued events are used up.
int wm_hints_changes(Display* dpy);
