#include "toolkit/render/snapshot.h"

#include <algorithm>

#include <X11/Xlibint.h>  // XESetCloseDisplay
#include <X11/Xproto.h>
#undef min  // Xlibint.h's macros
#undef max

#include "toolkit/render/render_mode.h"
#include "toolkit/render/x_trap.h"

namespace {

Snapshot g_snap;
Display* g_display = nullptr;  // the connection the pixmap and copy GC belong to
GC g_copy_gc = nullptr;
uint64_t g_pixmaps_created = 0;

// The connection's resources die with it; its address may come back with the next one.
int forget_connection(Display* dpy, XExtCodes*)
{
    if (dpy == g_display) {
        if (g_copy_gc) XFreeGC(dpy, g_copy_gc);  // client-side memory the close would not free
        g_snap.pixmap = None;
        g_snap.valid = false;
        g_snap.snap_window = 0;
        g_copy_gc = nullptr;
        g_display = nullptr;
    }
    return 0;
}

// Copies with graphics exposures off: otherwise every copy sends a NoExpose event, which wakes
// the event loop and restarts its wait after each redraw, delaying the ticks.
GC copy_gc(Display* dpy, Window window)
{
    if (g_display != dpy) {
        if (g_display) {
            // Another connection: its resources stay with it (it may already be closed).
            const bool exposed = g_snap.window_exposed;
            g_snap = Snapshot{};
            g_snap.window_exposed = exposed;
            g_copy_gc = nullptr;
        }
        g_display = dpy;
        if (XExtCodes* codes = XAddExtension(dpy)) XESetCloseDisplay(dpy, codes->extension, forget_connection);
    }
    if (!g_copy_gc) {
        XGCValues v;
        v.graphics_exposures = False;
        g_copy_gc = XCreateGC(dpy, window, GCGraphicsExposures, &v);
    }
    return g_copy_gc;
}

// XCreatePixmap reports BadAlloc only asynchronously; wait for the verdict so a failure
// leaves no pixmap behind rather than ending the process. Only on size changes.
Pixmap create_pixmap_checked(Display* dpy, Window window, int w, int h, int depth)
{
    XRequestTrap trap;
    x_trap_begin(trap, X_CreatePixmap);
    Pixmap p = XCreatePixmap(dpy, window, unsigned(w), unsigned(h), unsigned(depth));
    XSync(dpy, False);
    return x_trap_end(trap) ? None : p;
}

}  // namespace

void refresh_snapshot(Display* dpy, Window window)
{
    if (render_mode() == RenderMode::immediate || !g_snap.window_exposed) return;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, window, &wa) || wa.map_state != IsViewable) {
        // Redraws of a hidden window cannot reach the copy: the picture in it is now older
        // than the widgets, so the next Expose must redraw.
        g_snap.valid = false;
        return;
    }
    GC gc = copy_gc(dpy, window);
    if (window != g_snap.snap_window) {
        g_snap.valid = false;
        g_snap.snap_window = window;
    }
    if (g_snap.pixmap != None) {
        if (g_snap.snap_width == wa.width && g_snap.snap_height == wa.height) {
            XCopyArea(dpy, window, g_snap.pixmap, gc, 0, 0, unsigned(wa.width), unsigned(wa.height), 0, 0);
            g_snap.valid = true;
            return;
        }
        XFreePixmap(dpy, g_snap.pixmap);
        g_snap.pixmap = None;
    }
    g_snap.valid = false;
    g_snap.pixmap = create_pixmap_checked(dpy, window, wa.width, wa.height, wa.depth);
    if (g_snap.pixmap == None) return;
    ++g_pixmaps_created;
    g_snap.snap_width = wa.width;
    g_snap.snap_height = wa.height;
    XCopyArea(dpy, window, g_snap.pixmap, gc, 0, 0, unsigned(wa.width), unsigned(wa.height), 0, 0);
    g_snap.valid = true;
}

bool restore_exposed(Display* dpy, Window window, int x, int y, int width, int height)
{
    g_snap.window_exposed = true;
    if (render_mode() == RenderMode::immediate) return false;
    if (!g_snap.valid || g_snap.pixmap == None || window != g_snap.snap_window || dpy != g_display)
        return false;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, window, &wa)) return false;
    if (wa.width != g_snap.snap_width || wa.height != g_snap.snap_height) {
        g_snap.valid = false;
        return false;
    }
    GC gc = copy_gc(dpy, window);
    if (render_mode() == RenderMode::dirty && width > 0 && height > 0) {
        const int left = std::max(x, 0), right = std::min(g_snap.snap_width, x + width);
        const int top = std::max(y, 0), bottom = std::min(g_snap.snap_height, y + height);
        if (right > left && bottom > top)
            XCopyArea(dpy, g_snap.pixmap, window, gc, left, top, unsigned(right - left),
                      unsigned(bottom - top), left, top);
    } else {
        XCopyArea(dpy, g_snap.pixmap, window, gc, 0, 0, unsigned(g_snap.snap_width),
                  unsigned(g_snap.snap_height), 0, 0);
    }
    XFlush(dpy);
    return true;
}

const Snapshot& snapshot_state() { return g_snap; }
uint64_t snapshot_pixmaps_created() { return g_pixmaps_created; }

void snapshot_reset()
{
    if (g_display && g_snap.pixmap != None) XFreePixmap(g_display, g_snap.pixmap);
    g_snap = Snapshot{};
}
