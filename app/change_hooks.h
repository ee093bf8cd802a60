// What runs after each change of the monitor's data, beside the window: the throttle alert and
// the metrics file. Both are configured by the environment only.
#pragma once
#include <X11/Xlib.h>

#include "monitor/monitor.h"

// Reads PYROLARK_ALERT_MINUTES (warning on standard error for a refused value) and
// PYROLARK_METRICS_FILE, and sets monitor_ui().after_change. Call once the window's other hooks
// are in place; a hook set before is still called first.
void change_hooks_start(Display* display, Window window);

// The hook itself: the alert after every change, the metrics file after ticks and Stop.
void change_hooks_run(MonitorChange change);
