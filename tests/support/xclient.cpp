#include "tests/support/xclient.h"

#include <X11/Xatom.h>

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
    XSync(dpy, False);
    int n = 0;
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == XA_WM_HINTS) ++n;
    }
    return n;
}
