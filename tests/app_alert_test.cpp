// The throttle alert: the limit from the environment, the soonest-zone decision, and the two
// requests read back from a private Xvfb, with and without a real window manager (openbox).
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/alert.h"
#include "app/publish.h"
#include "tests/session_test_util.h"
#include "tests/support/openbox.h"
#include "tests/support/process.h"
#include "tests/support/xclient.h"
#include "tests/support/xfixture.h"
#include "tests/support/xserver.h"

namespace {

// ---- the limit ----

TEST(AlertSetting, Texts)
{
    struct Case {
        const char* text;
        double minutes;
        bool valid;
    } cases[] = {
        {nullptr, 5, true}, {"", 5, true},       {"off", 0, true},    {"0", 0, true},
        {"0.0", 0, true},   {"2.5", 2.5, true},  {"10", 10, true},    {" 3 ", 3, true},
        {"1e1", 10, true},  {"abc", 5, false},   {"-1", 5, false},    {"5min", 5, false},
        {"inf", 5, false},  {"nan", 5, false},   {"OFF", 5, false},   {"off ", 5, false},
    };
    for (const Case& c : cases) {
        AlertSetting s = alert_setting_from_text(c.text);
        EXPECT_EQ(s.minutes, c.minutes) << (c.text ? c.text : "(unset)");
        EXPECT_EQ(s.valid, c.valid) << (c.text ? c.text : "(unset)");
    }
}

std::string minutes_from_env_warning(const char* value, double* minutes)
{
    if (value)
        setenv("PYROLARK_ALERT_MINUTES", value, 1);
    else
        unsetenv("PYROLARK_ALERT_MINUTES");
    char* buf = nullptr;
    size_t size = 0;
    FILE* warn = open_memstream(&buf, &size);
    *minutes = alert_minutes_from_env(warn);
    std::fclose(warn);
    std::string out(buf, size);
    std::free(buf);
    unsetenv("PYROLARK_ALERT_MINUTES");
    return out;
}

TEST(AlertSetting, RefusedValueWarnsOnceAndFallsBack)
{
    double minutes = -1;
    EXPECT_EQ(minutes_from_env_warning("abc", &minutes), "warning: ignoring PYROLARK_ALERT_MINUTES='abc'\n");
    EXPECT_EQ(minutes, 5);
    EXPECT_EQ(minutes_from_env_warning("-2", &minutes), "warning: ignoring PYROLARK_ALERT_MINUTES='-2'\n");
    EXPECT_EQ(minutes_from_env_warning(nullptr, &minutes), "");
    EXPECT_EQ(minutes, 5);
    EXPECT_EQ(minutes_from_env_warning("off", &minutes), "");
    EXPECT_EQ(minutes, 0);
    EXPECT_EQ(minutes_from_env_warning("1.5", &minutes), "");
    EXPECT_EQ(minutes, 1.5);
}

// ---- the decision ----

// A zone sampled every 2 s from `first_c`, rising `slope` C/min.
void fill_zone(ThermalZone& z, const char* name, double first_c, double slope, int samples)
{
    std::snprintf(z.name, sizeof z.name, "%s", name);
    ZoneHistory& h = z.history;
    h.count = samples;
    h.has_reading = samples > 0;
    for (int i = 0; i < samples; ++i) {
        h.times[i] = 2.0 * i;
        h.temps[i] = first_c + slope * (2.0 * i) / 60;
    }
    h.current = samples > 0 ? h.temps[samples - 1] : 0;
    zone_refit(z);
}

std::unique_ptr<MonitorState> live_state()
{
    std::unique_ptr<MonitorState> s(new MonitorState());
    s->tracking = true;
    s->live = true;
    return s;
}

TEST(AlertDecision, SoonestZoneNotFastest)
{
    auto s = live_state();
    s->zone_count = 3;
    // The slow zones have 80 s of samples, a rise of 6.7 C: evidence of heating, and too steady
    // to be a heatsink about to settle below 95 C.
    fill_zone(s->zones[0], "cool-fast", 40, 20, 7);   // at 44: 51 / 20 = 2.55 min
    fill_zone(s->zones[1], "hot-slow", 80, 5, 41);    // at 86.7: 1.67 min
    fill_zone(s->zones[2], "hotter-slow", 82, 5, 41); // at 88.7: 1.27 min
    const double minutes = (95 - (82 + 5 * 80 / 60.0)) / 5;
    SoonestZone z = soonest_heating_zone(*s);
    EXPECT_EQ(z.zone, 2);
    EXPECT_NEAR(z.minutes, minutes, 1e-9);
    EXPECT_EQ(find_fastest_zone(*s).zone, "cool-fast");  // the window's fastest stays another
    EXPECT_TRUE(alert_due(*s, 5));
    EXPECT_TRUE(alert_due(*s, minutes + 1e-9));
    EXPECT_FALSE(alert_due(*s, minutes - 0.1));
}

TEST(AlertDecision, WhatNeverRaisesIt)
{
    auto s = live_state();
    s->zone_count = 5;
    fill_zone(s->zones[0], "stuck", 110, 0, 10);          // far above throttle, flat
    fill_zone(s->zones[1], "cooling-hot", 100, -3, 10);  // above throttle, cooling
    fill_zone(s->zones[2], "barely-stable", 94, kHeatingSlope * 0.8, 10);
    fill_zone(s->zones[3], "one-sample", 94.9, 0, 1);
    fill_zone(s->zones[4], "never-read", 0, 0, 0);
    EXPECT_EQ(soonest_heating_zone(*s).zone, -1);
    EXPECT_FALSE(alert_due(*s, 1e9));

    // Just above the stable threshold for 37 minutes: the forecast reads what is true now, and
    // the last 5 minutes rose 0.3 C, no evidence of heating.
    fill_zone(s->zones[2], "barely-heating", 90, kHeatingSlope * 1.2, 1101);
    EXPECT_EQ(soonest_heating_zone(*s).zone, -1);
    // Steadily, 2 C over them, it counts.
    fill_zone(s->zones[2], "heating", 90, 0.4, 1101);
    EXPECT_EQ(soonest_heating_zone(*s).zone, 2);
    EXPECT_TRUE(alert_due(*s, 1e9));
}

// A load step at 20 s, tick by tick every 2 s as the window stores it: a die that follows within
// seconds and a heatsink over minutes, read in whole degrees or eighths. A zone that settles
// below its limit never raises the alert; one that crosses 90 s or more after the step raises
// it a minute or more before.
TEST(AlertDecision, LoadStepsSettlingBelowNeverCrossingOnesAMinuteAhead)
{
    struct Case {
        const char* what;
        double base, die, die_tau, sink, sink_tau;  // C, C, s, C, s
        double limit, step;                         // C, the sensor's resolution
        bool crosses;
    };
    const Case cases[] = {
        {"settles 10 C below", 45, 10, 8, 25, 100, 90, 1, false},
        {"settles 10 C below, in eighths", 45, 10, 8, 25, 100, 90, 0.125, false},
        {"quick heatsink, 9 C below", 50, 5, 5, 20, 60, 84, 1, false},
        {"slow heatsink, 8 C below", 55, 8, 4, 14, 150, 85, 1, false},
        {"crosses 268 s after the step", 45, 10, 8, 40, 200, 85, 1, true},
        {"crosses 278 s after, in eighths", 45, 10, 8, 40, 200, 85, 0.125, true},
        {"crosses 94 s after the step", 45, 10, 8, 60, 100, 92, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = live_state();
        s->zone_count = 1;
        ThermalZone& z = s->zones[0];
        std::snprintf(z.name, sizeof z.name, "cpu");
        z.limit = ZoneLimit{c.limit, "passive"};
        double alerted = -1, held = -1, crossed = -1;
        AlertHold hold;
        for (int k = 0; k < 300 && crossed < 0; ++k) {
            const double t = 2.0 * k, u = t - 20;
            const double rise = u > 0 ? c.die * (1 - std::exp(-u / c.die_tau)) + c.sink * (1 - std::exp(-u / c.sink_tau)) : 0;
            const double reading = std::round((c.base + rise) / c.step) * c.step;
            zone_store_sample(z, t, reading);
            if (reading >= c.limit) crossed = t;
            if (alerted < 0 && alert_due(*s, kAlertDefaultMinutes)) alerted = t;
            if (alert_hold_due(hold, *s, kAlertDefaultMinutes) && held < 0) held = t;
        }
        if (!c.crosses) {
            EXPECT_LT(crossed, 0);
            EXPECT_LT(alerted, 0) << "raised at " << alerted << " s, " << z.history.current << " C";
            EXPECT_LT(held, 0);
            continue;
        }
        ASSERT_GE(crossed, 20 + 90.0);
        ASSERT_GE(alerted, 0) << "never raised; crossed at " << crossed << " s";
        EXPECT_GE(crossed - alerted, 60) << "raised at " << alerted << " s, crossed at " << crossed << " s";
        EXPECT_GE(crossed - held, 60) << "held from " << held << " s, crossed at " << crossed << " s";
    }
}

// Sets the zone's newest sample at time t and its forecast: two minutes to its limit while
// heating 10 C/min, or never while flat.
void store_verdict(ThermalZone& z, double t, bool warns)
{
    history_append(z.history, t, 80);
    z.history.has_reading = 1;
    z.forecast = ZoneForecast{};
    z.forecast.fitted = true;
    z.forecast.evidence = warns;
    z.forecast.minutes_to_throttle = warns ? 2 : INFINITY;
    z.forecast.seconds_to_throttle = z.forecast.minutes_to_throttle * 60;
    z.forecast.heating_c_per_min = z.slope = warns ? 10 : 0;
}

// Tick by tick, 'W' a tick whose forecast warns and '.' one that does not; "R" where the alert
// is raised. A warning raises it once it has lasted 4 s, however many ticks that takes.
TEST(AlertHold, AWarningRaisesItOnceItHasLastedFourSeconds)
{
    struct Case {
        double interval;
        const char* zone0;
        const char* zone1;  // "" for one zone
        const char* raised;
    };
    const Case cases[] = {
        {2, "W", "", "."},
        {2, "WW", "", ".."},
        {2, "WWW", "", "..R"},
        {2, "WWWW.W", "", "..RR.."},
        {2, "WW.WW.WW", "", "........"},
        {0.5, "WWWWWWWW", "", "........"},
        {0.5, "WWWWWWWWWW", "", "........RR"},
        {5, "W.W", "", "..."},
        {5, "WW", "", ".R"},
        {60, "WW", "", ".R"},
        // Blips of different zones in turn are no lasting warning.
        {2, "W.W.W.", ".W.W.W", "......"},
        {2, "WWW...", "...WWW", "..R..R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone0) + " / " + c.zone1 + " every " + std::to_string(c.interval) + " s");
        auto s = live_state();
        s->zone_count = *c.zone1 ? 2 : 1;
        for (int i = 0; i < s->zone_count; ++i) store_verdict(s->zones[i], 0, false);
        AlertHold hold;
        std::string raised;
        for (size_t k = 0; c.zone0[k]; ++k) {
            const double t = c.interval * double(k + 1);
            store_verdict(s->zones[0], t, c.zone0[k] == 'W');
            if (*c.zone1) store_verdict(s->zones[1], t, c.zone1[k] == 'W');
            raised += alert_hold_due(hold, *s, kAlertDefaultMinutes) ? 'R' : '.';
            // Asked again before the next sample (a button, a redraw): the same answer.
            EXPECT_EQ(alert_hold_due(hold, *s, kAlertDefaultMinutes), raised.back() == 'R');
        }
        EXPECT_EQ(raised, c.raised);
    }
}

TEST(AlertHold, ANewRunOrStopStartsTheWaitAgain)
{
    auto s = live_state();
    s->zone_count = 1;
    AlertHold hold;
    double t = 0;
    store_verdict(s->zones[0], t, false);
    for (const bool raised : {false, false, true}) {
        store_verdict(s->zones[0], t += 2, true);
        EXPECT_EQ(alert_hold_due(hold, *s, kAlertDefaultMinutes), raised);
    }
    EXPECT_FALSE(alert_hold_due(hold, *s, 0));  // off
    s->tracking = false;
    EXPECT_FALSE(alert_hold_due(hold, *s, kAlertDefaultMinutes));
    s->tracking = true;
    // Refresh: a new run whose samples start again from 0 s.
    ++s->resets;
    s->zones[0].history = ZoneHistory{};
    t = 0;
    store_verdict(s->zones[0], t, false);
    store_verdict(s->zones[0], t += 2, true);
    EXPECT_FALSE(alert_hold_due(hold, *s, kAlertDefaultMinutes));
    store_verdict(s->zones[0], t += 2, true);
    EXPECT_FALSE(alert_hold_due(hold, *s, kAlertDefaultMinutes));
    store_verdict(s->zones[0], t += 2, true);
    EXPECT_TRUE(alert_hold_due(hold, *s, kAlertDefaultMinutes));
}

// Whether a zone sampled every 2 s may raise the alert, with the throttle near and the limit
// far: only a fitted rise of 2 C or more over the samples' span, and 10 s of samples, are
// evidence of heating.
TEST(AlertDecision, OneStepOfAWholeDegreeSensorIsNoEvidence)
{
    struct Case {
        const char* what;
        std::vector<double> temps;
        bool raises;
    } cases[] = {
        {"one step up", {60, 61}, false},
        {"flickering", {60, 61, 60, 61}, false},
        {"flickering, ending high", {60, 61, 60, 61, 60, 61, 60, 61, 61}, false},
        {"one step onto the throttle", {94, 95}, false},
        {"one step after a flat minute", std::vector<double>(30, 60.0), false},
        // Under 10 s of samples, a noise jump could be all of it.
        {"two steps", {60, 61, 62}, false},
        {"a jump of two degrees", {60, 62}, false},
        {"steady 30 C/min for 6 s", {80, 81, 82, 83}, false},
        {"two steps over 10 s", {60, 60, 60, 61, 61, 62}, true},
        {"steady 30 C/min for 10 s", {80, 81, 82, 83, 84, 85}, true},
    };
    cases[4].temps.push_back(61);
    for (const Case& c : cases) {
        auto s = live_state();
        s->zone_count = 1;
        ThermalZone& z = s->zones[0];
        for (size_t i = 0; i < c.temps.size(); ++i) history_append(z.history, 2.0 * double(i), c.temps[i]);
        z.history.has_reading = 1;
        z.history.current = c.temps.back();
        zone_refit(z);
        EXPECT_EQ(alert_due(*s, 1e9), c.raises) << c.what << ": slope " << zone_slope(z);
        EXPECT_EQ(soonest_heating_zone(*s).zone, c.raises ? 0 : -1) << c.what;
    }
}

TEST(AlertDecision, AtThrottleAndHeatingIsZeroMinutes)
{
    auto s = live_state();
    s->zone_count = 2;
    fill_zone(s->zones[0], "warm", 60, 30, 6);
    fill_zone(s->zones[1], "over", 97, 15, 6);
    SoonestZone z = soonest_heating_zone(*s);
    EXPECT_EQ(z.zone, 1);
    EXPECT_EQ(z.minutes, 0);
    EXPECT_TRUE(alert_due(*s, 0.001));
}

TEST(AlertDecision, TiesKeepTheEarlierZoneAndLimitsAreInclusive)
{
    auto s = live_state();
    s->zone_count = 2;
    fill_zone(s->zones[0], "a", 80, 30, 6);
    fill_zone(s->zones[1], "b", 80, 30, 6);
    SoonestZone z = soonest_heating_zone(*s);
    EXPECT_EQ(z.zone, 0);
    EXPECT_TRUE(alert_due(*s, z.minutes));
}

TEST(AlertDecision, OnlyWhileTrackingLiveAndWithALimit)
{
    auto s = live_state();
    s->zone_count = 1;
    fill_zone(s->zones[0], "hot", 90, 10, 10);
    EXPECT_TRUE(alert_due(*s, 5));
    EXPECT_FALSE(alert_due(*s, 0));  // off
    s->tracking = false;             // stopped, or example data
    EXPECT_FALSE(alert_due(*s, 5));
    s->tracking = true;
    s->live = false;
    EXPECT_FALSE(alert_due(*s, 5));
}

// The alert reads the forecast the tick stored with each zone; it fits nothing of its own.
TEST(AlertDecision, TheForecastIsTheOneStoredWithTheZone)
{
    auto s = live_state();
    s->zone_count = 2;
    fill_zone(s->zones[0], "a", 80, 7, 30);  // a rise of 6.8 C to 86.8: evidence enough
    fill_zone(s->zones[1], "b", 50, -4, 30);
    ASSERT_EQ(soonest_heating_zone(*s).zone, 0);
    // A minute of samples on a line: the forecast is the least-squares line's, to the bit.
    EXPECT_EQ(s->zones[0].slope, zone_slope(s->zones[0]));
    EXPECT_EQ(soonest_heating_zone(*s).minutes, (95 - s->zones[0].history.current) / s->zones[0].slope);
    s->zones[0].forecast.minutes_to_throttle = 0.5;
    EXPECT_EQ(soonest_heating_zone(*s).minutes, 0.5);
    s->zones[1].slope = 500;
    s->zones[1].forecast = s->zones[0].forecast;
    s->zones[1].forecast.minutes_to_throttle = 0.25;
    EXPECT_EQ(soonest_heating_zone(*s).zone, 1);
}

// ---- the X side ----

bool urgent(Display* dpy, Window w)
{
    XWMHints* h = XGetWMHints(dpy, w);
    bool on = h && (h->flags & XUrgencyHint);
    if (h) XFree(h);
    return on;
}

// Atoms of the window's _NET_WM_STATE.
std::vector<Atom> net_wm_state(Display* dpy, Window w)
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    Atom prop = XInternAtom(dpy, "_NET_WM_STATE", False);
    if (XGetWindowProperty(dpy, w, prop, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
        const long* v = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < n; ++i) atoms.push_back(Atom(v[i]));
    }
    if (data) XFree(data);
    return atoms;
}

bool demands_attention(Display* dpy, Window w)
{
    Atom want = XInternAtom(dpy, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    for (Atom a : net_wm_state(dpy, w))
        if (a == want) return true;
    return false;
}

// Stands where a window manager would: receives what is sent to the root for redirection.
struct RootListener {
    Display* dpy = nullptr;
    void open()
    {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureRedirectMask);
        XSync(dpy, False);
    }
    // Every client message received so far.
    std::vector<XClientMessageEvent> take()
    {
        XSync(dpy, False);
        std::vector<XClientMessageEvent> got;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ClientMessage) got.push_back(ev.xclient);
        }
        return got;
    }
    ~RootListener()
    {
        if (dpy) XCloseDisplay(dpy);
    }
};

// Counts WM_HINTS changes of a window, seen from another connection.
struct HintWatcher {
    Display* dpy = nullptr;
    Window w = 0;
    void open(Window window)
    {
        w = window;
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        XSelectInput(dpy, w, PropertyChangeMask);
        XSync(dpy, False);
    }
    int changes() { return wm_hints_changes(dpy); }
    ~HintWatcher()
    {
        if (dpy) XCloseDisplay(dpy);
    }
};

class AlertX : public XFixture {};

TEST_F(AlertX, UrgencySetAndClearedOnChangeOnlyOtherHintsKept)
{
    XWMHints start{};
    start.flags = InputHint | StateHint;
    start.input = True;
    start.initial_state = NormalState;
    XSetWMHints(dpy, win, &start);

    RootListener root;
    root.open();
    HintWatcher watch;
    watch.open(win);

    AlertWindow a;
    alert_window_init(a, dpy, win);
    EXPECT_FALSE(alert_window_request(a, false)) << "a new window has nothing to clear";
    EXPECT_EQ(watch.changes(), 0);

    EXPECT_TRUE(alert_window_request(a, true));
    EXPECT_TRUE(urgent(dpy, win));
    XWMHints* h = XGetWMHints(dpy, win);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags & (InputHint | StateHint), InputHint | StateHint);
    EXPECT_EQ(h->input, True);
    XFree(h);
    EXPECT_EQ(watch.changes(), 1);

    std::vector<XClientMessageEvent> sent = root.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, win);
    EXPECT_EQ(sent[0].message_type, XInternAtom(dpy, "_NET_WM_STATE", False));
    EXPECT_EQ(sent[0].format, 32);
    EXPECT_EQ(sent[0].data.l[0], 1);  // add
    EXPECT_EQ(Atom(sent[0].data.l[1]), XInternAtom(dpy, "_NET_WM_STATE_DEMANDS_ATTENTION", False));
    EXPECT_EQ(sent[0].data.l[2], 0);
    EXPECT_EQ(sent[0].data.l[3], 1);  // a normal application

    // Tick after tick with the condition unchanged: nothing goes to the server.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(alert_window_request(a, true));
    EXPECT_EQ(watch.changes(), 0);
    EXPECT_TRUE(root.take().empty());

    EXPECT_TRUE(alert_window_request(a, false));
    EXPECT_FALSE(urgent(dpy, win));
    EXPECT_EQ(watch.changes(), 1);
    sent = root.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.l[0], 0);  // remove
    EXPECT_FALSE(alert_window_request(a, false));
    EXPECT_EQ(watch.changes(), 0);
}

// The program's wiring over real ticks: a fake sysfs zone heats past the limit, then cools.
class AlertTicks : public XFixture {
protected:
    FakeSys fs;
    void SetUp() override
    {
        XFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(fake_sys_create(fs));
        fake_sys_write(fs, thermal_type(0), "x86_pkg_temp\n");
        fake_sys_write(fs, thermal_type(1), "acpitz\n");
        set_temp(1, 40000);  // a cool, flat zone beside it throughout
        unsetenv("PYROLARK_METRICS_FILE");
        monitor_reset_global();
    }
    void TearDown() override
    {
        monitor_reset_global();
        unsetenv("PYROLARK_ALERT_MINUTES");
        fake_sys_remove(fs);
        XFixture::TearDown();
    }
    void set_temp(int zone, long mdeg) { fake_sys_write(fs, thermal_temp(zone), std::to_string(mdeg) + "\n"); }
    void start(const char* minutes)
    {
        if (minutes)
            setenv("PYROLARK_ALERT_MINUTES", minutes, 1);
        else
            unsetenv("PYROLARK_ALERT_MINUTES");
        publish_start(dpy, win);
        set_temp(0, 90000);
        discard_stdout([&] { publish(start_tracking_from(fs.root.c_str())); });
    }
    // One tick at `mdeg` for zone 0; whether the window is urgent afterwards.
    bool tick(long mdeg)
    {
        set_temp(0, mdeg);
        discard_stdout([] { publish(sample_tick()); });
        return urgent(dpy, win);
    }
};

TEST_F(AlertTicks, HeatsPastTheLimitThenCools)
{
    start(nullptr);  // the default 5 minutes
    HintWatcher watch;
    watch.open(win);
    EXPECT_FALSE(tick(85000)) << "one sample: no slope yet";
    EXPECT_FALSE(tick(86000)) << "30 C/min at 86, but one step of the sensor is no evidence";
    EXPECT_FALSE(tick(87000)) << "a rise of 2 C, but over 4 s of samples";
    EXPECT_FALSE(tick(88000));
    EXPECT_FALSE(tick(89000));
    EXPECT_FALSE(tick(90000)) << "10 s of samples at 30 C/min: 0.17 min to 95, a warning yet to last";
    EXPECT_FALSE(tick(91000)) << "a warning of 2 s";
    EXPECT_TRUE(tick(92000)) << "a warning of 4 s";
    EXPECT_TRUE(tick(93000));
    EXPECT_EQ(watch.changes(), 1) << "set once, not once per tick";
    EXPECT_FALSE(tick(80000)) << "the fit over all samples now falls";
    EXPECT_FALSE(tick(80000));
    EXPECT_EQ(watch.changes(), 1);
}

TEST_F(AlertTicks, FarFromThrottleWaitsUntilWithinTheLimit)
{
    start("2.05");
    // 3 C/min from 80: 5 min away at first; the slope stays and the distance shrinks.
    long mdeg = 80000;
    int urgent_at = -1;
    for (int i = 0; i < 120 && urgent_at < 0; ++i, mdeg += 100)
        if (tick(mdeg)) urgent_at = i;
    // Within the limit from the first tick where (95 - current) / 3 <= 2.05, that is current
    // >= 88.85, and urgent once that has lasted 4 s.
    EXPECT_EQ(urgent_at, 89 + 2);
}

TEST_F(AlertTicks, StopAndRefreshClearIt)
{
    start(nullptr);
    // 30 C/min from 84 C: warned from the sixth tick, urgent from the eighth.
    for (long mdeg = 84000; mdeg < 91000; mdeg += 1000) tick(mdeg);
    ASSERT_TRUE(tick(91000));
    discard_stdout([] { publish(stop_tracking()); });
    EXPECT_FALSE(urgent(dpy, win));
    discard_stdout([&] { publish(start_tracking_from(fs.root.c_str())); });
    for (long mdeg = 84000; mdeg < 90000; mdeg += 1000) tick(mdeg);
    EXPECT_FALSE(tick(90000)) << "a new run: its warning has lasted 2 s";
    ASSERT_TRUE(tick(91000));
    discard_stdout([&] { publish(start_tracking_from(fs.root.c_str())); });
    EXPECT_FALSE(urgent(dpy, win));
    // The example data heat too, but they are no reading of this machine.
    discard_stdout([] { publish(show_example_data()); });
    EXPECT_FALSE(urgent(dpy, win));
}

TEST_F(AlertTicks, OffNeverAsks)
{
    for (const char* off : {"off", "0"}) {
        RootListener root;
        root.open();
        start(off);
        tick(90000);
        EXPECT_FALSE(tick(94000)) << off;
        EXPECT_FALSE(tick(96000)) << off;
        EXPECT_TRUE(root.take().empty()) << off;
        XWMHints* h = XGetWMHints(dpy, win);
        EXPECT_EQ(h, nullptr) << "no WM_HINTS written at all with " << off;
        if (h) XFree(h);
        monitor_reset_global();
    }
}

// ---- with a real window manager ----

template <class F>
bool wait_until(F&& condition, double timeout_s)
{
    double end = now_s() + timeout_s;
    while (now_s() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

Window managed_window(Display* dpy, int x)
{
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, 0, 200, 100, 1, 0, 0xffffff);
    XStoreName(dpy, w, "alert-test");
    Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    auto managed = [&] {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy, w, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data);
        if (data) XFree(data);
        return n > 0;
    };
    // openbox announces itself before it is done starting and may drop a map request made then:
    // ask again until the window is managed.
    for (int attempt = 0; attempt < 20; ++attempt) {
        XMapWindow(dpy, w);
        XSync(dpy, False);
        if (wait_until(managed, 1)) break;
    }
    return w;
}

TEST(AlertWindowManager, OpenboxShowsTheAttentionState)
{
    REQUIRE_TOOL_PACKAGE("openbox", "openbox");
    Openbox wm;
    std::string error;
    if (!wm.start(error)) {
        if (running_under_ci()) FAIL() << error;
        GTEST_SKIP() << error;
    }
    Display* dpy = XOpenDisplay(wm.server.display_name.c_str());
    ASSERT_NE(dpy, nullptr);
    Window ours = managed_window(dpy, 0);
    // A window mapped later takes the focus, as the stress tool in front would: a window manager
    // has no reason to flag the window the user is looking at.
    Window front = managed_window(dpy, 300);
    XSetInputFocus(dpy, front, RevertToParent, CurrentTime);
    XSync(dpy, False);

    AlertWindow a;
    alert_window_init(a, dpy, ours);
    ASSERT_TRUE(alert_window_request(a, true));
    EXPECT_TRUE(wait_until([&] { return demands_attention(dpy, ours); }, 10)) << "no attention state after the request";
    EXPECT_TRUE(urgent(dpy, ours));
    EXPECT_FALSE(demands_attention(dpy, front));

    ASSERT_TRUE(alert_window_request(a, false));
    EXPECT_TRUE(wait_until([&] { return !demands_attention(dpy, ours); }, 10)) << "attention state left after clearing";
    EXPECT_FALSE(urgent(dpy, ours));
    XCloseDisplay(dpy);
}

}  // namespace
