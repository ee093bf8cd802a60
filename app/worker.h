// Background worker: screenshot after the window settles, CSV sample lines, stop signals.
#pragma once
#include <X11/Xlib.h>

// Only when --screenshot or --logging is given; may end the process with status 2.
void start_background_work(Display* display, Window window);
