/*
 * Wraps Xlib calls that need a wait, a check or a hand-filled event around them, so that callers
 * can go on from a known server state.
 */
#include "tests/support/xclient.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

void map_and_wait_expose(Display* dpy, Window w)
{
    // Expose must be selected before mapping; otherwise the event could pass unselected and
    // XWindowEvent would wait forever.
    XSelectInput(dpy, w, ExposureMask);
    XMapWindow(dpy, w);
    XEvent ev;
    XWindowEvent(dpy, w, ExposureMask, &ev);
}

uint32_t window_pixel(Display* dpy, Drawable d, int x, int y)
{
    XImage* img = XGetImage(dpy, d, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xdeadbeef;
    // The mask drops the top byte, so no real pixel can equal 0xdeadbeef.
    const uint32_t p = uint32_t(XGetPixel(img, 0, 0)) & 0xffffffu;
    XDestroyImage(img);
    return p;
}

const char* proportional_font_name(Display* dpy)
{
    static const char* const kNames[] = {"-adobe-helvetica-medium-r-normal--14-*-*-*-p-*-iso8859-1",
                                         "-adobe-times-medium-r-normal--14-*-*-*-p-*-iso8859-1", "variable"};
    for (const char* name : kNames) {
        XFontStruct* f = XLoadQueryFont(dpy, name);
        if (!f) continue;
        // The name alone proves nothing; the loaded font's smallest and largest widths decide.
        const bool varies = f->min_bounds.width != f->max_bounds.width;
        XFreeFont(dpy, f);
        if (varies) return name;
    }
    return nullptr;
}

void send_wm_protocol(Display* dpy, Window w, const char* protocol)
{
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(dpy, protocol, False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
}

int wm_hints_changes(Display* dpy)
{
    // Changes the server has already made must reach the queue before it is drained.
    XSync(dpy, False);
    int n = 0;
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == XA_WM_HINTS) ++n;
    }
    return n;
}
