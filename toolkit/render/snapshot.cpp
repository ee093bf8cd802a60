#include "toolkit/render/snapshot.h"

#include <algorithm>

#include <X11/Xlibint.h>  // XESetCloseDisplay
#include <X11/Xproto.h>
#undef min  // Xlibint.h's macros
#undef max

#include "toolkit/render/raster.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/x_trap.h"

namespace {

Snapshot g_snap;

// The window's size and depth as last asked. A size change of a viewable window discards its
// contents (ForgetGravity) and exposes all of it, and a window resized while unmapped is exposed
// when mapped, so asking on every Expose keeps this current without a round trip per frame.
struct WindowShape {
    Window window = 0;
    int width = 0, height = 0, depth = 0;
} g_shape;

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
        g_shape = WindowShape{};
        g_copy_gc = nullptr;
        g_display = nullptr;
    }
    return 0;
}

// Copies with graphics exposures off: otherwise every copy sends a NoExpose event, which wakes
// the event loop after each redraw. The source is always the pixmap, which has no hidden parts
// to report.
GC copy_gc(Display* dpy, Window window)
{
    if (g_display != dpy) {
        if (g_display) {
            // Another connection: its resources stay with it (it may already be closed).
            const bool exposed = g_snap.window_exposed;
            g_snap = Snapshot{};
            g_snap.window_exposed = exposed;
            g_shape = WindowShape{};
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

bool ask_shape(Display* dpy, Window window)
{
    Window root;
    int gx, gy;
    unsigned w = 0, h = 0, border, depth = 0;
    g_shape = WindowShape{};
    if (!XGetGeometry(dpy, window, &root, &gx, &gy, &w, &h, &border, &depth)) return false;
    g_shape = WindowShape{window, int(w), int(h), int(depth)};
    return true;
}

}  // namespace

Pixmap frame_begin(Display* dpy, Window window, unsigned long background)
{
    GC gc = copy_gc(dpy, window);
    if (g_shape.window != window && !ask_shape(dpy, window)) return None;
    const int w = g_shape.width, h = g_shape.height, depth = g_shape.depth;
    if (w <= 0 || h <= 0) return None;
    g_snap.valid = false;
    g_snap.snap_window = window;
    if (g_snap.pixmap != None &&
        (g_snap.snap_width != w || g_snap.snap_height != h || g_snap.snap_depth != depth)) {
        XFreePixmap(dpy, g_snap.pixmap);
        g_snap.pixmap = None;
    }
    if (g_snap.pixmap == None) {
        g_snap.pixmap = create_pixmap_checked(dpy, window, w, h, depth);
        if (g_snap.pixmap == None) return None;
        ++g_pixmaps_created;
        g_snap.snap_width = w;
        g_snap.snap_height = h;
        g_snap.snap_depth = depth;
    }
    // Every frame starts from the bare window, so nothing blended last time is blended again.
    XSetForeground(dpy, gc, background);
    XFillRectangle(dpy, g_snap.pixmap, gc, 0, 0, unsigned(w), unsigned(h));
    return g_snap.pixmap;
}

void frame_end(Display* dpy, Window window)
{
    if (g_snap.pixmap == None || window != g_snap.snap_window || dpy != g_display) return;
    XCopyArea(dpy, g_snap.pixmap, window, copy_gc(dpy, window), 0, 0, unsigned(g_snap.snap_width),
              unsigned(g_snap.snap_height), 0, 0);
    g_snap.valid = true;
}

Pixmap frame_continue(Display* dpy, Window window)
{
    if (dpy != g_display || window != g_snap.snap_window || !g_snap.valid || g_snap.pixmap == None ||
        g_shape.window != window || g_shape.width != g_snap.snap_width ||
        g_shape.height != g_snap.snap_height)
        return None;
    g_snap.valid = false;
    return g_snap.pixmap;
}

void frame_end_parts(Display* dpy, Window window, const TileRect* parts, int count)
{
    if (g_snap.pixmap == None || window != g_snap.snap_window || dpy != g_display) return;
    GC gc = copy_gc(dpy, window);
    for (int i = 0; i < count; ++i) {
        const TileRect& r = parts[i];
        const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
        const int x1 = std::min(r.x1, g_snap.snap_width), y1 = std::min(r.y1, g_snap.snap_height);
        if (x1 > x0 && y1 > y0)
            XCopyArea(dpy, g_snap.pixmap, window, gc, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), x0, y0);
    }
    g_snap.valid = true;
}

bool restore_exposed(Display* dpy, Window window, int x, int y, int width, int height)
{
    const bool first = !g_snap.window_exposed;
    g_snap.window_exposed = true;
    if (!ask_shape(dpy, window) || first || render_mode() == RenderMode::Immediate) return false;
    if (!g_snap.valid || g_snap.pixmap == None || window != g_snap.snap_window || dpy != g_display)
        return false;
    // A changed size: the redraw makes a pixmap of the new one.
    if (g_shape.width != g_snap.snap_width || g_shape.height != g_snap.snap_height) return false;
    GC gc = copy_gc(dpy, window);
    if (render_mode() == RenderMode::Dirty && width > 0 && height > 0) {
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

Pixmap frame_pixmap(Display* dpy, Window window, int* width, int* height)
{
    if (dpy != g_display || window != g_snap.snap_window || !g_snap.valid || g_snap.pixmap == None)
        return None;
    if (width) *width = g_snap.snap_width;
    if (height) *height = g_snap.snap_height;
    return g_snap.pixmap;
}

const Snapshot& snapshot_state() { return g_snap; }
uint64_t snapshot_pixmaps_created() { return g_pixmaps_created; }

void snapshot_reset()
{
    g_shape = WindowShape{};
    if (g_display && g_snap.pixmap != None) XFreePixmap(g_display, g_snap.pixmap);
    g_snap = Snapshot{};
}
