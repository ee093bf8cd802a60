// The one road from the session to everything outside it: every tick and every button ends in
// publish, which shows the change in the window and then passes it on to the desktop and the
// metrics file, always in that order.
#pragma once
#include <X11/Xlib.h>

#include "app/session/session.h"

// Reads PYROLARK_ALERT_MINUTES (a warning on standard error for a refused value) and
// PYROLARK_METRICS_FILE for the alert of `window` and the metrics file.
void publish_start(Display* display, Window window);

// Nothing for a change of mask 0. Else, in this order: the texts, the graph and the list into
// the widgets and one redraw (while the main window is open), the throttle alert from the
// session as it now stands, and the metrics file when the readings changed.
void publish(const SessionChange& change);

// The buttons as the window wires them: the entries' texts in, the change published.
void refresh_pressed();  // also once at start-up
void stop_pressed();
void example_pressed();
void selftest_pressed();
