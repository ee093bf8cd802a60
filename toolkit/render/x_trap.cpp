#include "toolkit/render/x_trap.h"

namespace {
XRequestTrap* g_active = nullptr;

int trap_error(Display* dpy, XErrorEvent* ev)
{
    if (g_active && ev->request_code == g_active->request_code) {
        g_active->failed = true;
        return 0;
    }
    XErrorHandler previous = g_active ? g_active->previous : nullptr;
    return previous ? previous(dpy, ev) : 0;
}
}  // namespace

void x_trap_begin(XRequestTrap& trap, int request_code)
{
    trap.request_code = request_code;
    trap.failed = false;
    g_active = &trap;
    trap.previous = XSetErrorHandler(trap_error);
}

bool x_trap_end(XRequestTrap& trap)
{
    XSetErrorHandler(trap.previous);
    g_active = nullptr;
    return trap.failed;
}
