// The off-screen frame: every full redraw is drawn into a pixmap of the window's size and shown
// with one copy, so no one ever sees a frame half drawn. The same pixmap, which only ever holds
// whole frames drawn by the program, serves Exposes in the dirty and retained render modes and
// gives the screenshot its picture wherever the window is. GUI thread only, except
// frame_pixmap (see there).
#pragma once
#include <cstdint>

#include <X11/Xlib.h>

struct TileRect;  // toolkit/render/raster.h

struct Snapshot {
    Pixmap pixmap = None;
    int32_t snap_width = 0, snap_height = 0;  // the window's size when the pixmap was made
    int32_t snap_depth = 0;
    Window snap_window = 0;
    bool valid = false;           // the pixmap holds the last whole frame
    bool window_exposed = false;  // the first Expose always redraws
};

// Starts a frame of `window`: returns the pixmap, filled with `background`, that the frame is
// drawn into; a new one when the window's size has changed. None when no pixmap can be had (the
// caller then draws on the window itself).
Pixmap frame_begin(Display* dpy, Window window, unsigned long background);
// Shows the frame drawn since frame_begin: one copy of the whole pixmap to the window.
void frame_end(Display* dpy, Window window);

// Starts a frame that redraws parts of the last one: its pixmap as it is, or None when there is
// no whole last frame of the window's present size (the caller then starts a full frame).
Pixmap frame_continue(Display* dpy, Window window);
// Shows the parts drawn since frame_continue: one copy per rectangle.
void frame_end_parts(Display* dpy, Window window, const TileRect* parts, int count);

// For every Expose: true when the area was repainted from the last frame; false when the caller
// must redraw everything (immediate mode, the first Expose, no frame yet, a changed size).
bool restore_exposed(Display* dpy, Window window, int x, int y, int width, int height);

// The pixmap holding the last whole frame of `window` and its size (either pointer may be null),
// or None. Any thread, with the display locked: frames are drawn under the same lock.
Pixmap frame_pixmap(Display* dpy, Window window, int* width, int* height);

// Inspection and a fresh start, for tests.
const Snapshot& snapshot_state();
uint64_t snapshot_pixmaps_created();
void snapshot_reset();
