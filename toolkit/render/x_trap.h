// Errors of one kind of X request caught around a call, instead of ending the process through
// Xlib's default handler. Errors of other requests go on to the handler installed before.
// One trap per thread at a time: the screenshot's worker traps while it holds the display lock.
#pragma once
#include <X11/Xlib.h>

// No core or extension request has code 0: a trap for it catches the errors of every request.
constexpr int kAnyRequest = 0;

struct XRequestTrap {
    int request_code = 0;
    bool failed = false;
    XErrorHandler previous = nullptr;
};

void x_trap_begin(XRequestTrap& trap, int request_code);
// Restores the previous handler; true when a request of that kind failed meanwhile. Errors of
// requests still unanswered arrive later, after the trap: sync first where that matters.
bool x_trap_end(XRequestTrap& trap);
