// The main window in this process on the private Xvfb: construction, the monitor's hooks,
// the dispatch tables with synthetic events, and redraws that leave the same pixels however
// often they run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "app/x_handles.h"
#include "app/options.h"
#include "app/publish.h"
#include "app/window.h"
#include "app/zone_view.h"
#include "tests/window_test_util.h"
#include "tests/support/xserver.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/theme.h"

namespace {

constexpr int kWidth = 960, kHeight = 680;


class MainWindow : public ::testing::Test {
protected:
    const char* theme_name = nullptr;  // set before SetUp by the themed fixtures

    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        unsetenv("FERNKIT_ROUNDED");
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        theme_use(theme_find(theme_name));
        main_window_open(dpy, CommonOptions{});
        XEvent ev;
        XWindowEvent(dpy, main_window, ExposureMask, &ev);
    }

    // The program's own way out: the display closes with the window, and the styles go.
    void TearDown() override
    {
        if (main_display) {
            close_main_window();
            EXPECT_EQ(main_display, nullptr);
            EXPECT_TRUE(ui.context.styles.empty());
        }
        main_window = 0;
        theme_use(nullptr);
    }

    std::vector<uint32_t> window_pixels()
    {
        XImage* img = XGetImage(main_display, main_window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        std::vector<uint32_t> px;
        if (!img) return px;
        px.reserve(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) px.push_back(uint32_t(XGetPixel(img, x, y)) & 0xffffffu);
        XDestroyImage(img);
        return px;
    }

    static uint32_t at(const std::vector<uint32_t>& px, int x, int y) { return px[size_t(y) * kWidth + size_t(x)]; }

    XEvent key_event(KeySym sym)
    {
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = main_display;
        ev.xkey.window = main_window;
        ev.xkey.keycode = XKeysymToKeycode(main_display, sym);
        ev.xkey.same_screen = True;
        return ev;
    }

    XEvent button_event(int type, int x, int y, unsigned button = 1)
    {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.display = main_display;
        ev.xbutton.window = main_window;
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        return ev;
    }

    // The loop's reaction to one event: its outcome, and the redraw it asks for.
    EventOutcome deliver(XEvent ev)
    {
        EventOutcome o = dispatch_event(ev);
        if (o == EventOutcome::Redraw) redraw_all();
        return o;
    }

    void click(int x, int y)
    {
        deliver(button_event(ButtonPress, x, y));
        deliver(button_event(ButtonRelease, x, y));
    }
};

class ThemedMainWindow : public MainWindow {
protected:
    ThemedMainWindow() { theme_name = "nord"; }
};

struct Placement {
    const Widget* w;
    int x, y, width, height;
    const char* text;
};

void expect_layout()
{
    const Placement table[] = {
        {&title_label.base, 20, 12, 410, 22, "pyrolark -- minutes to throttle from the heating slope"},
        {&activity_label.base, 430, 12, 505, 22, "starting live watch..."},
        {&headline_label.base, 20, 36, 920, 28, "no zone heading to its limit"},
        {&overview_label.base, 20, 68, 920, 26, ""},
        {&zone_graph.base, 20, 100, 920, 190, nullptr},
        {&zone_list.base, 20, 300, 920, 230, nullptr},
        {&interval_caption.base, 20, 545, 110, 34, "Interval(s):"},
        {&interval_entry.base, 130, 545, 60, 34, "2.0"},
        {&throttle_caption.base, 200, 545, 110, 34, "Throttle(C):"},
        {&throttle_entry.base, 310, 545, 60, 34, ""},
        {&refresh_button.base, 380, 545, 100, 34, "Refresh"},
        {&stop_button.base, 490, 545, 80, 34, "Stop"},
        {&example_button.base, 580, 545, 180, 34, "Show example data"},
        {&selftest_button.base, 770, 545, 165, 34, "Run selftest"},
        {&summary_label.base, 20, 600, 920, 28, ""},
    };
    for (const Placement& p : table) {
        SCOPED_TRACE(p.text ? p.text : p.w->class_name);
        EXPECT_EQ(p.w->left, p.x);
        EXPECT_EQ(p.w->top, p.y);
        EXPECT_EQ(p.w->right, p.x + p.width);
        EXPECT_EQ(p.w->bottom, p.y + p.height);
        if (p.text) {
            EXPECT_EQ(p.w->text, p.text);
        }
        EXPECT_EQ(p.w->focused, p.w == &interval_entry.base);
        EXPECT_EQ(p.w->context, &ui.context);
    }
    EXPECT_TRUE(zone_graph.series.empty());
    EXPECT_FALSE(zone_graph.auto_range);
    EXPECT_EQ(zone_graph.fixed_min, 0.0);
    EXPECT_EQ(zone_graph.fixed_max, 1.0);
    EXPECT_EQ(headline_label.base.style_name, "headline");
    ASSERT_EQ(zone_list.columns.size(), 5u);
    const char* names[] = {"ZONE", "CURRENT", "SLOPE C/MIN", "LIMIT C", "MIN TO THROTTLE"};
    const int widths[] = {240, 100, 130, 150, 270};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(zone_list.columns[size_t(i)].name, names[i]);
        EXPECT_EQ(zone_list.columns[size_t(i)].width, widths[i]);
    }
    EXPECT_EQ(interval_entry.placeholder, "");
    EXPECT_EQ(throttle_entry.placeholder, "auto");  // empty: each zone's own limit
    EXPECT_EQ(main_window_focus(), &interval_entry.base);
    for (Button* b : {&refresh_button, &stop_button, &example_button, &selftest_button}) {
        EXPECT_TRUE(bool(b->on_click));
        EXPECT_EQ(b->command_id, 0);
    }
    EXPECT_EQ(ui.gc, DefaultGC(main_display, main_screen));
}

const Style* style_named(const char* name)
{
    for (const Style& s : ui.context.styles)
        if (s.name == name) return &s;
    return nullptr;
}

TEST_F(MainWindow, BuildsTheFifteenWidgetsWithGreyStyles)
{
    expect_layout();
    ASSERT_EQ(ui.context.styles.size(), 5u);  // and the headline's three
    EXPECT_EQ(ui.context.current_style, 0);
    const Style* d = style_named("default");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->face_rgb, (Rgb{225, 225, 225}));
    EXPECT_EQ(d->pressed_rgb, (Rgb{120, 120, 120}));
    EXPECT_EQ(d->line_rgb, (Rgb{60, 60, 60}));
    EXPECT_EQ(d->text_rgb, (Rgb{20, 20, 20}));
    EXPECT_EQ(d->arc_radius, 6);
    const Style* dark = style_named("dark");
    ASSERT_NE(dark, nullptr);
    EXPECT_EQ(dark->face_rgb, (Rgb{45, 45, 48}));
    EXPECT_EQ(dark->text_rgb, (Rgb{240, 240, 240}));
    // Untouched by the window without a theme: the widgets' own defaults.
    EXPECT_EQ(interval_entry.bg_rgb, (Rgb{255, 255, 255}));
    EXPECT_EQ(zone_list.bg_rgb, (Rgb{255, 255, 255}));
    EXPECT_EQ(summary_label.selection_rgb, (Rgb{160, 190, 230}));
}

TEST_F(ThemedMainWindow, TakesSurfaceAndSelectionFromTheTheme)
{
    expect_layout();
    const Theme* t = theme_find("nord");
    const Style* d = style_named("default");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->face_rgb, t->color(kSurface));
    EXPECT_EQ(d->pressed_rgb, t->color(kBorder));
    EXPECT_EQ(d->line_rgb, t->color(kForeground));
    EXPECT_EQ(d->text_rgb, t->color(kForeground));
    for (const TextEntry* e : {&interval_entry, &throttle_entry}) EXPECT_EQ(e->bg_rgb, t->color(kSurface));
    for (const Label* l : {&title_label, &activity_label, &overview_label, &interval_caption, &throttle_caption,
                           &summary_label})
        EXPECT_EQ(l->selection_rgb, t->color(kSurface));
    EXPECT_EQ(zone_list.bg_rgb, t->color(kSurface));
    // Nord's own selection colour is too near its surface to mark a row.
    EXPECT_EQ(zone_list.selection_rgb, fill_marked_on(t->color(kSurface), t->color(kSelection), t->color(kAccent)));
    EXPECT_GE(contrast_ratio(zone_list.selection_rgb, zone_list.bg_rgb), kMarkContrast);
    EXPECT_GE(contrast_ratio(zone_list.selection_text_rgb, zone_list.selection_rgb), kTextContrast);
}

TEST_F(MainWindow, MonitorHooksFillTheWidgets)
{
    // Settings come from the entries.
    entry_set_text(interval_entry, "1.5");
    example_pressed();
    EXPECT_EQ(monitor_state().interval_s, 1.5);
    entry_set_text(interval_entry, "2.0");
    zone_graph.view_start = 3;  // a user's zoom is undone by a new run
    zone_graph.view_count = 5;
    zone_list.selected = 1;
    example_pressed();

    EXPECT_EQ(activity_label.base.text, "mock data (6 samples, mock-cpu)");
    EXPECT_EQ(overview_label.base.text, "zones 1 | samples 6 | throttle 95.0 C | 0 at throttle, 1 heading there");
    EXPECT_EQ(headline_label.base.text, "mock-cpu reaches 95.0 C (default) in 3.5 min");
    EXPECT_EQ(headline_label.base.style_name, "headline-warn") << "within the alert's 5 minutes";
    EXPECT_EQ(summary_label.base.text, "mock: 6 samples; fastest 15.00 C/min (mock-cpu), 3.5 min to 95.0 C");
    ASSERT_EQ(zone_graph.series.size(), 1u);
    const Series& s = zone_graph.series[0];
    EXPECT_EQ(s.name, "mock-cpu");
    EXPECT_EQ(s.color_rgb, zone_curve_color(0, zone_graph.bg_rgb));
    EXPECT_EQ(s.values, (std::vector<double>{40, 40.5, 41, 41.5, 42, 42.5}));
    EXPECT_EQ(s.limit, 95);
    EXPECT_DOUBLE_EQ(s.to_index, 5 + 210 / 2.0) << "the forecast's path to the crossing";
    EXPECT_EQ(s.to_value, 95);
    EXPECT_FALSE(zone_graph.auto_range);
    EXPECT_NEAR(zone_graph.fixed_min, 40 - 0.05 * 55, 1e-9);
    EXPECT_NEAR(zone_graph.fixed_max, 95 + 0.05 * 55, 1e-9);
    EXPECT_EQ(zone_graph.view_start, 0.0);
    EXPECT_EQ(zone_graph.view_count, 0.0);
    EXPECT_EQ(zone_graph.ahead, 8);
    EXPECT_EQ(zone_graph.x_labels.size(), 14u);
    ASSERT_EQ(zone_list.rows.size(), 1u);
    EXPECT_EQ(zone_list.rows[0], (ListRow{"mock-cpu", "42.5", "15.00", "95.0 default", "3.5"}));
    EXPECT_EQ(zone_list.row_tones, (std::vector<int>{kToneWarning}));
    EXPECT_EQ(zone_list.selected, 0);
    EXPECT_EQ(zone_list.first_visible, 0);
    ASSERT_EQ(zone_list.columns.size(), 5u);
    EXPECT_EQ(zone_list.columns[4].name, "MIN TO THROTTLE");

    // Stop acts only while tracking; the example data is not tracking.
    const uint64_t before = redraw_count();
    stop_pressed();
    EXPECT_EQ(redraw_count(), before);
    EXPECT_EQ(activity_label.base.text, "mock data (6 samples, mock-cpu)");

    selftest_pressed();
    EXPECT_EQ(activity_label.base.text, "selftest: PASS");
    EXPECT_EQ(redraw_count(), before + 1);
}

// The widgets that can hold the focus; exactly one of them holds it.
std::vector<const Widget*> focused_widgets()
{
    std::vector<const Widget*> out;
    for (const Widget* w : {&interval_entry.base, &throttle_entry.base, &refresh_button.base, &stop_button.base,
                            &example_button.base, &selftest_button.base, &zone_graph.base, &zone_list.base})
        if (w->focused) out.push_back(w);
    return out;
}

TEST_F(MainWindow, OneWidgetHoldsTheFocusAndTakesTheKeys)
{
    // At start the interval entry has it: typing works without a click.
    ASSERT_EQ(main_window_focus(), &interval_entry.base);
    EXPECT_EQ(focused_widgets(), (std::vector<const Widget*>{&interval_entry.base}));
    EXPECT_EQ(deliver(key_event(XK_7)), EventOutcome::Redraw);
    EXPECT_EQ(interval_entry.base.text, "2.07");

    click(360, 562);  // right of the text: the caret lands at its end
    EXPECT_EQ(focused_widgets(), (std::vector<const Widget*>{&throttle_entry.base}));
    deliver(key_event(XK_BackSpace));  // nothing to take back in the empty entry
    deliver(key_event(XK_9));
    deliver(key_event(XK_0));
    EXPECT_EQ(throttle_entry.base.text, "90");
    EXPECT_EQ(interval_entry.base.text, "2.07");

    // The graph, once clicked, zooms on '+' and the entry it took the focus from types nothing.
    example_pressed();
    click(480, 200);
    EXPECT_EQ(focused_widgets(), (std::vector<const Widget*>{&zone_graph.base}));
    EXPECT_EQ(deliver(key_event(XK_plus)), EventOutcome::Redraw);
    EXPECT_DOUBLE_EQ(zone_graph.view_count, 0.8 * 14) << "six ticks and eight ahead";
    EXPECT_EQ(throttle_entry.base.text, "90");

    // A press outside every widget moves no focus and is not handled; a key nobody takes is not.
    EXPECT_EQ(deliver(button_event(ButtonPress, 950, 660)), EventOutcome::Ignored);
    EXPECT_EQ(main_window_focus(), &zone_graph.base);
    EXPECT_EQ(deliver(key_event(XK_F5)), EventOutcome::Ignored);
}

TEST_F(MainWindow, TabAndShiftTabCycleInReadingOrder)
{
    const Widget* const order[] = {&interval_entry.base, &throttle_entry.base, &refresh_button.base,
                                   &stop_button.base, &example_button.base, &selftest_button.base,
                                   &zone_graph.base, &zone_list.base, &interval_entry.base};
    for (size_t i = 1; i < std::size(order); ++i) {
        EXPECT_EQ(deliver(key_event(XK_Tab)), EventOutcome::Redraw);
        EXPECT_EQ(main_window_focus(), order[i]) << i;
        EXPECT_EQ(focused_widgets(), (std::vector<const Widget*>{order[i]}));
    }
    XEvent shift_tab = key_event(XK_Tab);
    shift_tab.xkey.state = ShiftMask;
    for (size_t i = std::size(order) - 1; i-- > 0;) {
        deliver(shift_tab);
        EXPECT_EQ(main_window_focus(), order[i]) << i;
    }
    deliver(shift_tab);
    EXPECT_EQ(main_window_focus(), &zone_list.base);
    EXPECT_EQ(interval_entry.base.text, "2.0");  // Tab types nothing
}

// Refresh, then Show example data, then Space: the example runs again, Refresh does not.
TEST_F(MainWindow, SpaceActivatesTheFocusedButtonOnly)
{
    click(430, 562);  // Refresh
    click(670, 562);  // Show example data
    ASSERT_EQ(main_window_focus(), &example_button.base);
    label_set_text(activity_label, "marker");
    for (KeySym k : {XK_space, XK_Return}) {
        label_set_text(activity_label, "marker");
        EXPECT_EQ(deliver(key_event(k)), EventOutcome::Redraw);
        EXPECT_EQ(activity_label.base.text, "mock data (6 samples, mock-cpu)");
        EXPECT_FALSE(monitor_state().live);
        EXPECT_FALSE(monitor_state().tracking);
    }
    EXPECT_EQ(interval_entry.base.text, "2.0");

    // In an entry a space is text, and no button hears it.
    click(360, 562);
    label_set_text(activity_label, "marker");
    deliver(key_event(XK_space));
    EXPECT_EQ(throttle_entry.base.text, " ");
    EXPECT_EQ(activity_label.base.text, "marker");
}

// Return applies both entries as Refresh does: a text that cannot be used is marked while it
// stands, and once applied the entry shows the value used and the summary says why.
TEST_F(MainWindow, ReturnAppliesTheEntriesAndShowsTheValuesUsed)
{
    for (KeySym k : {XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_a, XK_b, XK_c}) deliver(key_event(k));
    EXPECT_EQ(interval_entry.base.text, "abc");
    EXPECT_TRUE(interval_entry.invalid);
    click(360, 562);
    for (KeySym k : {XK_BackSpace, XK_BackSpace, XK_6, XK_0, XK_0}) deliver(key_event(k));
    EXPECT_TRUE(throttle_entry.invalid);
    EXPECT_EQ(deliver(key_event(XK_Return)), EventOutcome::Redraw);

    EXPECT_EQ(interval_entry.base.text, "2.0");
    EXPECT_EQ(throttle_entry.base.text, "500");
    EXPECT_FALSE(interval_entry.invalid);
    EXPECT_FALSE(throttle_entry.invalid);
    EXPECT_EQ(monitor_state().interval_s, 2.0);
    EXPECT_EQ(monitor_state().throttle_c, 500.0);
    const std::string note =
        "interval 'abc' is not a number: using 2.0 s; throttle '600' is above 500 C: using 500 C | ";
    EXPECT_EQ(summary_label.base.text.substr(0, note.size()), note);

    // Escape gives back the text last applied; a correct apply clears the note.
    for (KeySym k : {XK_BackSpace, XK_BackSpace, XK_x}) deliver(key_event(k));
    EXPECT_EQ(throttle_entry.base.text, "5x");
    EXPECT_TRUE(throttle_entry.invalid);
    EXPECT_EQ(deliver(key_event(XK_Escape)), EventOutcome::Redraw);
    EXPECT_EQ(throttle_entry.base.text, "500");
    EXPECT_FALSE(throttle_entry.invalid);
    deliver(key_event(XK_BackSpace));
    deliver(key_event(XK_BackSpace));
    click(670, 562);  // Show example data applies too
    EXPECT_EQ(throttle_entry.base.text, "5");
    EXPECT_EQ(monitor_state().throttle_c, 5.0);
    EXPECT_EQ(summary_label.base.text, "mock: 6 samples; fastest 15.00 C/min (mock-cpu), 0.0 min to 5.0 C");
}

// A refresh within a run brings the same zones again: the selection and the first visible row
// stay where the keys put them, clamped to the rows there are. A new run starts at the top.
TEST_F(MainWindow, TheListKeepsItsPlaceWhenTheRowsAreRefreshed)
{
    MonitorState& s = monitor_state();
    const auto show = [&s](int n) {
        s.zone_rows.clear();
        for (int i = 0; i < n; ++i) s.zone_rows.push_back(ZoneRow{"zone" + std::to_string(i), "40.0", "0.00", "-", ""});
        main_window_show(session_view(SessionEvent::Tick, kChangedView));
    };
    s.zone_count = 0;
    reset_samples();
    show(24);
    click(100, 305);  // the header: focus, no selection
    ASSERT_TRUE(zone_list.base.focused);
    for (int i = 0; i < 15; ++i) deliver(key_event(XK_Down));
    const int shown = list_visible_rows(zone_list);
    ASSERT_EQ(zone_list.selected, 15);
    ASSERT_EQ(zone_list.first_visible, 15 - shown + 1);
    ASSERT_GT(zone_list.first_visible, 0);

    struct Case {
        int rows, selected, first_visible;
    } cases[] = {
        {24, 15, 15 - shown + 1},
        {16, 15, std::min(15 - shown + 1, 16 - shown)},
        {10, 9, 0},
        {0, 0, 0},
        {24, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        show(c.rows);
        EXPECT_EQ(int(zone_list.rows.size()), c.rows);
        EXPECT_EQ(zone_list.selected, c.selected);
        EXPECT_EQ(zone_list.first_visible, c.first_visible);
    }

    for (int i = 0; i < 15; ++i) deliver(key_event(XK_Down));
    reset_samples();
    show(24);
    EXPECT_EQ(zone_list.selected, 0);
    EXPECT_EQ(zone_list.first_visible, 0);
}

TEST_F(MainWindow, ClientMessagesOtherThanTheCloseRequestAreIgnored)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = main_display;
    ev.xclient.window = main_window;
    ev.xclient.message_type = XInternAtom(main_display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(main_display, "WM_TAKE_FOCUS", False));
    const uint64_t before = redraw_count();
    EXPECT_EQ(deliver(ev), EventOutcome::Ignored);
    ev.xclient.message_type = XInternAtom(main_display, "_NET_WM_PING", False);
    EXPECT_EQ(deliver(ev), EventOutcome::Ignored);
    EXPECT_EQ(redraw_count(), before);
    ev.xclient.data.l[0] = long(wm_delete_atom);
    EXPECT_EQ(dispatch_event(ev), EventOutcome::Close);

    XEvent configure{};
    configure.type = ConfigureNotify;
    EXPECT_EQ(deliver(configure), EventOutcome::Ignored);
    EXPECT_EQ(redraw_count(), before);
}

TEST_F(MainWindow, MotionAlwaysRedrawsAndDragsTheEntryThatIsDragging)
{
    XEvent m{};
    m.xmotion.type = MotionNotify;
    m.xmotion.x = 500;
    m.xmotion.y = 650;
    EXPECT_EQ(deliver(m), EventOutcome::Redraw);
    EXPECT_TRUE(zone_graph.hover);
    EXPECT_EQ(zone_graph.hover_x, 500);

    deliver(button_event(ButtonPress, 135, 562));  // into "2.0", caret at its start
    ASSERT_TRUE(interval_entry.dragging);
    m.xmotion.x = 180;
    m.xmotion.y = 562;
    deliver(m);
    EXPECT_EQ(zone_graph.hover_x, 500);  // the drag took the motion
    EXPECT_EQ(interval_entry.anchor, 0);
    EXPECT_EQ(interval_entry.caret, 3);
    // Button 3 releases nothing; button 1 ends the drag.
    EXPECT_EQ(deliver(button_event(ButtonRelease, 180, 562, 3)), EventOutcome::Ignored);
    EXPECT_EQ(deliver(button_event(ButtonRelease, 180, 562)), EventOutcome::Redraw);
    EXPECT_FALSE(interval_entry.dragging);
}

// A burst of motions is dispatched whole but drawn once, after its last event; a motion that
// another event follows is still drawn before that event.
TEST_F(MainWindow, QueuedMotionsAreDispatchedEachButDrawnOnce)
{
    ASSERT_TRUE(drain_events());
    auto motion = [](int x, int y) {
        XEvent m{};
        m.xmotion.type = MotionNotify;
        m.xmotion.display = main_display;
        m.xmotion.window = main_window;
        m.xmotion.x = x;
        m.xmotion.y = y;
        return m;
    };
    // XPutBackEvent pushes onto the front of the queue: last event first.
    auto queue = [](std::vector<XEvent> events) {
        for (auto it = events.rbegin(); it != events.rend(); ++it) XPutBackEvent(main_display, &*it);
    };
    std::vector<XEvent> burst;
    for (int i = 0; i < 50; ++i) burst.push_back(motion(100 + i, 200));
    uint64_t before = redraw_count();
    queue(burst);
    ASSERT_TRUE(drain_events());
    EXPECT_EQ(redraw_count(), before + 1);
    EXPECT_EQ(zone_graph.hover_x, 149);

    before = redraw_count();
    queue({motion(300, 200), button_event(ButtonPress, 135, 562), motion(180, 562), motion(181, 562)});
    ASSERT_TRUE(drain_events());
    EXPECT_EQ(redraw_count(), before + 3);
    EXPECT_EQ(zone_graph.hover_x, 300);  // the drag took the later motions
    EXPECT_EQ(interval_entry.caret, 3);
}

// Typed or pasted text is a burst too: every key reaches the entry, one frame shows them all,
// and a key nobody takes at the end of the burst still leaves that frame drawn.
TEST_F(MainWindow, QueuedKeysAreDispatchedEachButDrawnOnce)
{
    click(180, 562);
    ASSERT_EQ(main_window_focus(), &interval_entry.base);
    ASSERT_TRUE(drain_events());
    std::vector<XEvent> keys;
    for (KeySym k : {XK_BackSpace, XK_BackSpace, XK_BackSpace, XK_4, XK_5, XK_F9})
        keys.push_back(key_event(k));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) XPutBackEvent(main_display, &*it);
    const uint64_t before = redraw_count();
    ASSERT_TRUE(drain_events());
    EXPECT_EQ(interval_entry.base.text, "45");
    EXPECT_EQ(redraw_count(), before + 1);
}

// A drain that reaches the next tick's due time hands back to the loop with the rest of the
// input still queued: it is taken after the tick, not instead of it.
TEST_F(MainWindow, ADrainStopsAtTheDueTimeOfTheNextTick)
{
    ASSERT_TRUE(drain_events());
    for (int i = 0; i < 10; ++i) {
        XEvent m{};
        m.xmotion.type = MotionNotify;
        m.xmotion.display = main_display;
        m.xmotion.window = main_window;
        m.xmotion.x = 200 + i;
        m.xmotion.y = 200;
        XPutBackEvent(main_display, &m);
    }
    const int hover = zone_graph.hover_x;
    ASSERT_TRUE(drain_events(0.0));  // a due time long past
    EXPECT_EQ(XEventsQueued(main_display, QueuedAlready), 10);
    EXPECT_EQ(zone_graph.hover_x, hover);
    ASSERT_TRUE(drain_events());
    EXPECT_EQ(XEventsQueued(main_display, QueuedAlready), 0);
    EXPECT_EQ(zone_graph.hover_x, 200);  // the first one queued back comes last
}

TEST_F(MainWindow, ExposeIsServedFromTheSnapshotOnceAFrameExists)
{
    redraw_all();
    XEvent ev{};
    ev.xexpose.type = Expose;
    ev.xexpose.window = main_window;
    ev.xexpose.x = 10;
    ev.xexpose.y = 10;
    ev.xexpose.width = 100;
    ev.xexpose.height = 50;
    // The first Expose finds no frame taken since the window was exposed: a full redraw.
    EXPECT_EQ(deliver(ev), EventOutcome::Redraw);
    const uint64_t before = redraw_count();
    EXPECT_EQ(deliver(ev), EventOutcome::Ignored);
    EXPECT_EQ(redraw_count(), before);
}

// After one redraw and after three hundred, an unchanged state shows the same pixels: the
// shadows and anti-aliased corners are blended over the background each time, not over the
// previous frame.
void expect_same_pixels(const std::vector<uint32_t>& once, const std::vector<uint32_t>& many)
{
    ASSERT_EQ(once.size(), many.size());
    ASSERT_FALSE(once.empty());
    int differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < once.size(); ++i)
        if (once[i] != many[i] && differing++ == 0) {
            first = i;
        }
    EXPECT_EQ(differing, 0) << "first at " << first % kWidth << "," << first / kWidth << ": " << std::hex
                            << once[first] << " became " << many[first];
}

TEST_F(MainWindow, RedrawsLeaveTheSamePixelsWithoutATheme)
{
    example_pressed();  // the first redraw, with content in the graph and the list
    const std::vector<uint32_t> once = window_pixels();
    for (int i = 1; i < 300; ++i) redraw_all();
    expect_same_pixels(once, window_pixels());
}

TEST_F(ThemedMainWindow, RedrawsLeaveTheSamePixelsWithRoundedShadows)
{
    ASSERT_TRUE(rounded_style_active());
    example_pressed();
    click(180, 562);  // a focus ring and a pressed-then-released button in the picture too
    const std::vector<uint32_t> once = window_pixels();
    for (int i = 1; i < 300; ++i) redraw_all();
    const std::vector<uint32_t> many = window_pixels();
    Rgb b = theme_find("nord")->color(kBackground);
    const uint32_t background = uint32_t(b.r << 16 | b.g << 8 | b.b);
    expect_same_pixels(once, many);

    // The graph's shadow, in the gap above the list: there, and no darker than at first.
    const uint32_t probe = at(many, 480, 293);
    EXPECT_NE(probe, background);
    EXPECT_EQ(probe, at(once, 480, 293));
    // Pixels no tile reaches were never cleared: the title's text is still there.
    bool title_ink = false;
    for (int x = 20; x < 400 && !title_ink; ++x)
        for (int y = 12; y < 38 && !title_ink; ++y) title_ink = at(many, x, y) != background;
    EXPECT_TRUE(title_ink);
}

// Show example data clicked while an override-redirect window covers the graph and the list:
// once the cover goes, what the Exposes bring back equals a full redraw, pixel for pixel, in
// every render mode, with and without a theme.
class UncoverTest : public MainWindow, public ::testing::WithParamInterface<std::tuple<RenderMode, const char*>> {
protected:
    UncoverTest() { theme_name = std::get<1>(GetParam()); }
    void TearDown() override
    {
        MainWindow::TearDown();
        set_render_mode(RenderMode::Retained);
    }
};

TEST_P(UncoverTest, ExampleDataShownUnderACoverIsThereWhenItGoes)
{
    set_render_mode(std::get<0>(GetParam()));
    XSelectInput(main_display, main_window, ExposureMask);
    redraw_all();
    XEvent first{};
    first.xexpose.type = Expose;
    first.xexpose.window = main_window;
    deliver(first);  // the loop's first Expose

    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = 0x00ff00;
    const Window root = RootWindow(main_display, main_screen);
    int cover_x = 0, cover_y = 0;  // the window's (10, 90) on the root
    Window child;
    XTranslateCoordinates(main_display, main_window, root, 10, 90, &cover_x, &cover_y, &child);
    Window cover = XCreateWindow(main_display, root, cover_x, cover_y, 940, 450, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(main_display, cover);
    XSync(main_display, False);
    click(635, 562);  // Show example data, below the cover
    ASSERT_FALSE(zone_list.rows.empty());
    XDestroyWindow(main_display, cover);
    XSync(main_display, False);
    ASSERT_TRUE(drain_events());  // the Exposes of the uncovered area, as the loop takes them
    const std::vector<uint32_t> served = window_pixels();
    redraw_all();
    XSync(main_display, False);
    expect_same_pixels(served, window_pixels());
}

INSTANTIATE_TEST_SUITE_P(RenderModes, UncoverTest,
                         ::testing::Combine(::testing::Values(RenderMode::Retained, RenderMode::Dirty,
                                                              RenderMode::Immediate),
                                            ::testing::Values(nullptr, "nord")));

}  // namespace
