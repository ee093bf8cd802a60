// Small Xlib helpers of the tests and benchmarks, seen from a client of the private Xvfb.
#pragma once
#include <X11/Xlib.h>

// A WM_PROTOCOLS client message naming `protocol`, as a window manager sends it; an empty
// event mask delivers it to the client that created the window. Waits for the server.
void send_wm_protocol(Display* dpy, Window w, const char* protocol);

// WM_HINTS changes on the windows dpy selected PropertyChangeMask on, since the last call; the
// queued events are used up.
int wm_hints_changes(Display* dpy);
