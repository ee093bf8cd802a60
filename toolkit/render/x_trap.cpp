#include "toolkit/render/x_trap.h"

#include <atomic>

namespace {
// Under the display lock the thread that reads a reply is the one that made the request, so
// each thread's trap sees only its own errors: the GUI's and the screenshot worker's never mix.
thread_local XRequestTrap* g_active = nullptr;
// The handler from before any trap: where an error goes that no trap of its thread takes while
// another thread's trap is installed.
std::atomic<XErrorHandler> g_outer{nullptr};

int trap_error(Display* dpy, XErrorEvent* ev)
{
    XRequestTrap* t = g_active;
    if (t && (t->request_code == kAnyRequest || ev->request_code == t->request_code)) {
        t->failed = true;
        return 0;
    }
    XErrorHandler next = t && t->previous != trap_error ? t->previous : g_outer.load();
    return next ? next(dpy, ev) : 0;
}
}  // namespace

void x_trap_begin(XRequestTrap& trap, int request_code)
{
    trap.request_code = request_code;
    trap.failed = false;
    g_active = &trap;
    trap.previous = XSetErrorHandler(trap_error);
    if (trap.previous != trap_error) g_outer = trap.previous;
}

bool x_trap_end(XRequestTrap& trap)
{
    XSetErrorHandler(trap.previous);
    g_active = nullptr;
    return trap.failed;
}
