/*
 * Turns the zones' forecasts into an attention request on one X window. alert_start stores the
 * limit and the window's X handles in g_alert; each alert_update then asks alert_hold_due for a
 * yes or no and hands it to alert_window_request, which talks to the X server only when the answer
 * flips. The hold keeps each zone's warning start between calls, so the outcome depends on earlier
 * updates as well as on the state passed in. soonest_heating_zone and alert_due judge a single
 * state without that memory.
 */
#include "app/alert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <X11/Xutil.h>

#include "posix/number.h"

namespace {

// _NET_WM_STATE actions and the source of a normal application.
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourceApplication = 1;

struct ProgramAlert {
    bool started = false;
    double limit_min = 0;
    AlertWindow window;
    AlertHold hold;
};
ProgramAlert g_alert;

}  // namespace

AlertSetting alert_setting_from_text(const char* text)
{
    AlertSetting setting;
    if (!text || !*text) return setting;
    if (std::strcmp(text, "off") == 0) {
        setting.minutes = 0;
        return setting;
    }
    const NumberRead n = number_read(text);
    const double v = n.value;
    // "0.0" is as plainly "never" as "0"; a negative, an infinity or a NaN is no limit at all.
    if (!n.blank_after || !std::isfinite(v) || v < 0) {
        setting.valid = false;
        return setting;
    }
    setting.minutes = v;
    return setting;
}

double alert_minutes_from_env(FILE* warn_to)
{
    const char* text = std::getenv("PYROLARK_ALERT_MINUTES");
    AlertSetting setting = alert_setting_from_text(text);
    // An invalid setting implies a non-null text, because null and empty return early as valid, so
    // the %s below has a string to print.
    if (!setting.valid && warn_to) {
        std::fprintf(warn_to, "warning: ignoring PYROLARK_ALERT_MINUTES='%s'\n", text);
        std::fflush(warn_to);
    }
    return setting.minutes;
}

namespace {

// Minutes until a heating zone reaches its limit; +inf when it is not heading there.
double zone_alert_minutes(const ThermalZone& z)
{
    if (!zone_fitted(z) || z.slope <= kHeatingSlope) return INFINITY;
    // Settling below its limit, or no evidence of heating yet: the forecast says never.
    return forecast_warning_minutes(z.forecast);
}

double newest_sample_time(const ZoneHistory& h)
{
    // The history is a ring: with oldest 3 and a full buffer the newest sample sits in slot 2. It
    // needs at least one sample, since a count of 0 with oldest 0 would give index -1.
    return h.times[(h.oldest + h.count - 1) % kHistoryCapacity];
}

}  // namespace

SoonestZone soonest_heating_zone(const MonitorState& s)
{
    SoonestZone soonest;
    for (int i = 0; i < s.zone_count; ++i) {
        const double minutes = zone_alert_minutes(s.zones[i]);
        if (std::isinf(minutes)) continue;
        // The first candidate is taken by the zone test alone: minutes starts at 0, which no later
        // forecast could undercut.
        if (soonest.zone < 0 || minutes < soonest.minutes) {
            soonest.zone = i;
            soonest.minutes = minutes;
        }
    }
    return soonest;
}

bool alert_due(const MonitorState& s, double limit_min)
{
    if (!s.tracking || !s.live || limit_min <= 0) return false;
    SoonestZone soonest = soonest_heating_zone(s);
    // Without the zone test, the default minutes of 0 would pass for a zone already at its limit.
    return soonest.zone >= 0 && soonest.minutes <= limit_min;
}

bool alert_hold_due(AlertHold& h, const MonitorState& s, double limit_min)
{
    // The initial -1 differs from a normal run count, so the first call replaces the zeros in
    // since, which would otherwise read as warnings begun at time 0. This precedes the early
    // return so that a new run is noted even while tracking is off.
    if (h.resets != s.resets) {
        h.resets = s.resets;
        for (double& t : h.since) t = NAN;
    }
    if (!s.tracking || !s.live || limit_min <= 0) return false;
    bool due = false;
    for (int i = 0; i < s.zone_count; ++i) {
        const ThermalZone& z = s.zones[i];
        // Negated so that a NaN forecast also ends the warning.
        if (!(zone_alert_minutes(z) <= limit_min)) {
            h.since[i] = NAN;
            continue;
        }
        const double now = newest_sample_time(z.history);
        if (std::isnan(h.since[i])) h.since[i] = now;
        // With samples at 10, 12 and 14 s the differences are 0, 2 and 4, so the third makes the
        // alert due. The loop goes on after that, because the remaining zones' start times must
        // still be updated.
        if (now - h.since[i] >= kAlertHoldS) due = true;
    }
    // Slots beyond the current zones are cleared so that a zone added later does not inherit an
    // old start time.
    for (int i = s.zone_count; i < kMaxZones; ++i) h.since[i] = NAN;
    return due;
}

void alert_window_init(AlertWindow& a, Display* display, Window window)
{
    a = AlertWindow{};
    a.display = display;
    a.window = window;
    a.root = DefaultRootWindow(display);
    XWindowAttributes attrs;
    // The default screen's root is only a fallback; a window on another screen has a different
    // root, and its window manager listens there.
    if (XGetWindowAttributes(display, window, &attrs)) a.root = attrs.root;
    a.net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
    a.demands_attention = XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
}

bool alert_window_request(AlertWindow& a, bool on)
{
    if (!a.display || on == a.requested) return false;

    // Read, modify, write: the input and state hints of the window stay as they are.
    XWMHints* hints = XGetWMHints(a.display, a.window);
    XWMHints fresh{};
    XWMHints* h = hints ? hints : &fresh;
    if (on)
        h->flags |= XUrgencyHint;
    else
        h->flags &= ~XUrgencyHint;
    XSetWMHints(a.display, a.window, h);
    if (hints) XFree(hints);

    // The window manager owns _NET_WM_STATE of a mapped window: ask it through the root.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = a.window;
    ev.xclient.message_type = a.net_wm_state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? kNetWmStateAdd : kNetWmStateRemove;
    ev.xclient.data.l[1] = long(a.demands_attention);
    // One message can change two states; 0 says there is no second one.
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = kSourceApplication;
    // These masks deliver the event to the client that selected them on the root, which is the
    // window manager.
    XSendEvent(a.display, a.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(a.display);
    a.requested = on;
    return true;
}

void alert_start(Display* display, Window window, FILE* warn_to)
{
    g_alert.limit_min = alert_minutes_from_env(warn_to);
    alert_window_init(g_alert.window, display, window);
    g_alert.started = true;
}

void alert_update(const MonitorState& s)
{
    if (!g_alert.started || g_alert.limit_min <= 0) return;
    alert_window_request(g_alert.window, alert_hold_due(g_alert.hold, s, g_alert.limit_min));
}

double alert_warning_minutes() { return g_alert.started ? g_alert.limit_min : kAlertDefaultMinutes; }
