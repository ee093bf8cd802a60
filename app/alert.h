// Throttle alert: while a heating zone is predicted to reach the throttle temperature within
// PYROLARK_ALERT_MINUTES, and has been for a few seconds, the window asks the desktop for
// attention (the urgency flag of its WM hints and the EWMH demands-attention state), and takes
// the request back when that ends. The decision is a function of MonitorState and of when each
// zone's warning began; the X side only sends changes.
#pragma once
#include <cstdio>
#include <X11/Xlib.h>

#include "app/session/session.h"

constexpr double kAlertDefaultMinutes = 5;

// A value of PYROLARK_ALERT_MINUTES as read. minutes 0 means never; `valid` is false for a text
// that is neither "off" nor a number >= 0, and minutes is then the default.
struct AlertSetting {
    double minutes = kAlertDefaultMinutes;
    bool valid = true;
};
// nullptr or "" (the variable unset or set empty): the default.
AlertSetting alert_setting_from_text(const char* text);
// Reads the variable; a refused value gets the one warning line on `warn_to`.
double alert_minutes_from_env(FILE* warn_to = stderr);

struct SoonestZone {
    int zone = -1;       // index into s.zones; -1 when no zone is heading for its limit
    double minutes = 0;  // the zone's forecast to its own limit; 0 when already at or above it
};
// Among fitted zones heating faster than kHeatingSlope whose forecast reaches their own limit
// (a zone settling below it, or without 2 C of rise to show, never does), the one that gets
// there first (not the steepest: a hot zone rising slowly can get there before a cool one rising
// fast). Ties keep the earlier zone.
SoonestZone soonest_heating_zone(const MonitorState& s);
// Live tracking is on and the soonest heating zone is within limit_min (> 0) minutes.
bool alert_due(const MonitorState& s, double limit_min);

// The alert is raised once some zone's warning has lasted kAlertHoldS by its samples' times:
// one noisy tick of a zone settling below its limit asks for no attention. At intervals of
// kAlertHoldS or more that is the second warning tick in a row.
constexpr double kAlertHoldS = 4;
struct AlertHold {
    long resets = -1;               // the run whose ticks `since` dates; another run starts afresh
    double since[kMaxZones] = {};   // sample time each zone's warning began; NAN while it has none
};
// Brings the hold up to the state's newest samples and tells whether the alert is due. Asking
// again without a new sample changes nothing.
bool alert_hold_due(AlertHold& h, const MonitorState& s, double limit_min);

// The X side for one top-level window.
struct AlertWindow {
    Display* display = nullptr;
    Window window = 0;
    Window root = 0;  // where the window manager listens
    Atom net_wm_state = 0;
    Atom demands_attention = 0;
    bool requested = false;  // what was last sent; starts cleared, as a new window is
};
void alert_window_init(AlertWindow& a, Display* display, Window window);
// Sets or clears the urgency flag (other WM hints kept) and sends the _NET_WM_STATE client
// message to the root window. Nothing is sent when `on` equals what was sent last; true when
// something was sent. Flushes, so the request leaves before the loop waits again.
bool alert_window_request(AlertWindow& a, bool on);

// The program's alert: the limit from the environment (read once, the warning at most once) and
// the window. alert_update evaluates and sends; it does nothing before alert_start or when the
// alert is off.
void alert_start(Display* display, Window window, FILE* warn_to = stderr);
void alert_update(const MonitorState& s);
// The program's warning time in minutes: the variable's once alert_start read it, else the
// default; 0 when the alert is off.
double alert_warning_minutes();
