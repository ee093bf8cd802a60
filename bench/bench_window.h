// The main window as the window benchmarks measure it: 960x680 on a private Xvfb, after "Show
// example data", and the full-window read-back floor they compare a rounded redraw with.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/x_handles.h"
#include "app/publish.h"
#include "app/options.h"
#include "app/session/actions.h"
#include "app/window.h"
#include "tests/support/text.h"
#include "tests/support/xserver.h"
#include "toolkit/render/snapshot.h"
#include "toolkit/render/theme.h"

constexpr int kBenchWidth = 960, kBenchHeight = 680;

// A connection to a private X server, with the drawing switches left at their defaults; null
// (and said on stderr) when there is none.
inline Display* bench_display_open()
{
    unsetenv("FERNKIT_ROUNDED");
    unsetenv("FERNKIT_NO_CACHE");
    std::string error;
    if (!test_display(&error)) {
        std::fprintf(stderr, "no private X server: %s\n", error.c_str());
        return nullptr;
    }
    return XOpenDisplay(nullptr);
}

// The window as the program shows it after "Show example data", with or without a theme;
// replaces the one opened before.
inline void bench_main_window_open(Display* dpy, const char* theme_name)
{
    theme_use(theme_find(theme_name));
    if (main_window) XDestroyWindow(dpy, main_window);
    main_window_open(dpy, CommonOptions{});
    XEvent ev;
    XWindowEvent(dpy, main_window, ExposureMask, &ev);
    // The event loop's answer to that first Expose: the window's frames from here on are kept
    // for later Exposes, as in the running program.
    restore_exposed(dpy, main_window, 0, 0, kBenchWidth, kBenchHeight);

    // The example's console tables are not part of the measurement.
    discard_stdout(example_pressed);
    XSync(dpy, False);
}

// The window as the program opens it and starts tracking the sensors under `root`, drawing
// whole frames or only what changed; replaces the one opened before.
inline void bench_tracking_window_open(Display* dpy, const char* theme_name, bool whole, const char* root)
{
    setenv("FERNKIT_FULL_REDRAW", whole ? "1" : "0", 1);
    theme_use(theme_find(theme_name));
    if (main_window) XDestroyWindow(dpy, main_window);
    snapshot_reset();
    main_window_open(dpy, CommonOptions{});
    XEvent ev;
    XWindowEvent(dpy, main_window, ExposureMask, &ev);
    if (dispatch_event(ev) == EventOutcome::Redraw) redraw_all();
    discard_stdout([&] { publish(start_tracking_from(root)); });
}

// A full redraw (redraw_all draws nothing when nothing changed), followed by XSync, so the
// server's work is counted too.
inline void bench_redraw(Display* dpy)
{
    redraw_full();
    XSync(dpy, False);
}

// The floor of a rounded redraw: one full-window XGetImage + XPutImage + XSync.
inline void bench_get_put_floor(Display* dpy)
{
    XImage* img = XGetImage(dpy, main_window, 0, 0, kBenchWidth, kBenchHeight, AllPlanes, ZPixmap);
    XPutImage(dpy, main_window, main_window_ui().gc, img, 0, 0, 0, 0, kBenchWidth, kBenchHeight);
    XDestroyImage(img);
    XSync(dpy, False);
}
