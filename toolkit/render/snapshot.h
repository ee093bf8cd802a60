// The Expose snapshot: a pixmap copy of the window taken after each full redraw, from which the
// dirty and retained render modes repaint exposed parts without drawing any widget again.
// GUI thread only.
#pragma once
#include <cstdint>

#include <X11/Xlib.h>

struct Snapshot {
    Pixmap pixmap = None;
    int32_t snap_width = 0, snap_height = 0;  // the window's size when the pixmap was made
    Window snap_window = 0;
    bool valid = false;           // the pixmap holds a complete copy of the last full redraw
    bool window_exposed = false;  // no snapshot is taken before the first Expose
};

// The last step of a full redraw: copies the window into the snapshot where the mode and the
// window allow; marks it invalid where they do not (unmapped, unreadable).
void refresh_snapshot(Display* dpy, Window window);

// For every Expose: true when the area was repainted from the snapshot; false when the caller
// must redraw everything.
bool restore_exposed(Display* dpy, Window window, int x, int y, int width, int height);

// Inspection and a fresh start, for tests.
const Snapshot& snapshot_state();
uint64_t snapshot_pixmaps_created();
void snapshot_reset();
