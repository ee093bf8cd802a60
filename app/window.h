// The main window's contents and the event loop of the main thread.
#pragma once
#include <cmath>
#include <cstdint>

#include <X11/Xlib.h>

#include "app/session/session.h"
#include "toolkit/render/style.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

// The screen's default GC; every widget draws with it.
extern GC main_gc;
// Shared by every widget of the main window; its styles go when the window closes.
extern WindowContext main_context;

// The fifteen widgets, in creation and drawing order. Never destroyed before the process ends.
extern Label title_label;
extern Label activity_label;
extern Label headline_label;  // the zone that reaches its limit first
extern Label overview_label;
extern Graph zone_graph;
extern ListView zone_list;
extern Label interval_caption;
extern TextEntry interval_entry;
extern Label throttle_caption;
extern TextEntry throttle_entry;
extern Button refresh_button;
extern Button stop_button;
extern Button example_button;
extern Button selftest_button;
extern Label summary_label;

// The entry that key presses go to; switched between the two entries by pointer presses only.
extern TextEntry* focused_entry;

struct CommonOptions;

// Brings the one window up on `dpy` and sets the X handles: created at the options' size in
// the current theme's background, then `after_create` (main starts the background worker
// there, before the window is named), name, input mask, close protocol and identity hints,
// mapped, and filled with the widgets.
void main_window_open(Display* dpy, const CommonOptions& options, void (*after_create)() = nullptr);
// Runs until the window manager asks to close the window; the result is main's exit status.
int run_event_loop();
// Tear-down on a close request: keeps the worker off the display, closes it, drops the styles.
void close_main_window();
// Brings the window up to date under the display lock, so that a capture on another thread only
// ever sees finished frames: the widgets whose pixels changed since they were drawn are drawn
// anew into the off-screen frame, with whatever overlaps them, and only those parts are copied to
// the window. The first frame, a new size and a lost window are drawn and shown whole. The pixels
// equal those of a full redraw.
void redraw_all();
// Draws every widget into a fresh frame and shows it whole.
void redraw_full();

// What the loop does after one event.
enum class EventOutcome { Ignored, Redraw, Close };
// One event through the dispatch tables; a Redraw outcome asks the caller for redraw_all, a
// Close outcome for close_main_window. Exposed for the loop's tests.
EventOutcome dispatch_event(XEvent& event);

// Takes every queued event through dispatch_event and redraws after each handled one, except
// within a burst of motions and key presses, which is drawn once after its last event; false
// once a close request closed the window. Returns early, events still queued, once the loop's clock reaches stop_at_s (the next
// tick's due time), so a stream of input cannot hold a tick up. The loop's first step, exposed
// for tests.
bool drain_events(double stop_at_s = HUGE_VAL);

// The parts of the change named in its mask into the widgets, then redraw_all; nothing for a
// mask of 0 or while no window is open.
void main_window_show(const SessionChange& change);

// Calls of redraw_all and redraw_full since start, and widget draws they made, for tests.
uint64_t redraw_count();
uint64_t widgets_drawn_count();
