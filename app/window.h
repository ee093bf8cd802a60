// The main window's contents and the event loop of the main thread.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

#include "app/session/actions.h"
#include "app/window_layout.h"
#include "app/session/session.h"
#include "toolkit/render/style.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

// Everything the main window's widgets share and the widgets themselves, owned by this unit:
// one instance, filled by main_window_open and never destroyed before the process ends.
struct MainWindowUi {
    GC gc = nullptr;         // the screen's default GC; every widget draws with it
    WindowContext context;   // the styles; they go when the window closes
    // The fifteen widgets, in creation, drawing and reading order.
    Label title_label;
    Label activity_label;
    Label headline_label;  // the zone that reaches its limit first
    Label overview_label;
    Graph zone_graph;
    ListView zone_list;
    Label interval_caption;
    TextEntry interval_entry;
    Label throttle_caption;
    TextEntry throttle_entry;
    Button refresh_button;
    Button stop_button;
    Button example_button;
    Button selftest_button;
    Label summary_label;
};

// The one instance; main thread only.
MainWindowUi& main_window_ui();

// The widget with the keyboard focus: exactly one of the entries, buttons, graph and list once
// the window is built (the interval entry at first), and only it is drawn focused and takes keys.
const Widget* main_window_focus();

struct CommonOptions;

// Brings the one window up on `dpy` and sets the X handles: created at the options' size in
// the current theme's background, then `after_create` (main starts the background worker
// there, before the window is named), name, input mask, close protocol, size and identity
// hints, mapped, and filled with the widgets laid out for its size.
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

// The window's layout table, one item per widget in the order of MainWindowUi; no X needed.
std::vector<LayoutItem> main_window_layout_items();
// Lays the widgets out again for a window of width x height, as a resize by the window manager
// does; exposed for tests.
void main_window_lay_out(int width, int height);

// Applies the entries' texts as Refresh, Return in an entry and Show example data do: a text
// that is refused or clamped is replaced by the value used, and the summary shown next says
// why. Returns the texts the actions are to read.
EntryTexts main_window_apply_entries();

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
// What the last redraw drew: the whole frame, or these parts of it (none when nothing changed).
struct FrameParts {
    bool whole = false;
    std::vector<TileRect> parts;
};
const FrameParts& last_frame_parts();
