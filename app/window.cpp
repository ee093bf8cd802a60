#include "app/window.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <ctime>
#include <malloc.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>
#include <string>
#include <variant>
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "app/entry_settings.h"
#include "app/options.h"
#include "app/publish.h"
#include "app/session/session.h"
#include "app/window_layout.h"
#include "app/worker.h"
#include "app/zone_view.h"
#include "app/alert.h"
#include "app/x_handles.h"
#include "posix/terminal.h"
#include "toolkit/render/raster.h"
#include "toolkit/render/snapshot.h"

namespace {

const char kFontName[] = "-misc-fixed-medium-r-normal--13-*";
const char kHeadlineFontName[] = "-misc-fixed-bold-r-normal--18-*";
constexpr int kDefaultWindowWidth = 960, kDefaultWindowHeight = 680;
constexpr int kMinWindowWidth = 200, kMinWindowHeight = 150;  // the smallest --geometry

MainWindowUi g_ui;

// The window's own state beside its widgets.
struct WindowState {
    uint64_t redraws = 0;
    unsigned long background = 0;  // the main window's background pixel
    int width = 0, height = 0;     // the size the widgets are laid out for
    Widget* focus = nullptr;       // the one widget with the keyboard focus
    std::string applied[2];        // each entry's text as last applied, by SettingKind
    std::string note;              // what the last apply refused, shown with the summary
};
WindowState g_window;

template <typename W>
using Member = W MainWindowUi::*;

// The widgets in creation, drawing and reading order, and how each sits in the window (see
// window_layout.h). At 960x680 every item has its natural size.
struct Placed {
    std::variant<Member<Label>, Member<TextEntry>, Member<Button>, Member<Graph>, Member<ListView>> widget;
    LayoutItem item;
    const char* text = nullptr;  // a label's or entry's text, a button's caption
    void (*action)() = nullptr;  // a button's click
};

// {gap, next_to, glued, width (0 fills), height, min_height, grow, give_way}
const Placed kLayout[] = {
    {&MainWindowUi::title_label, {0, false, false, 410, 22, 0, 0, 1},
     "pyrolark -- minutes to throttle from the heating slope"},
    {&MainWindowUi::activity_label, {0, true, false, 505, 22, 0, 0, 2}, "starting live watch..."},
    {&MainWindowUi::headline_label, {2, false, false, 0, 28, 0, 0, 0}, "no zone heading to its limit"},
    {&MainWindowUi::overview_label, {4, false, false, 0, 26, 0, 0, 6}, ""},
    {&MainWindowUi::zone_graph, {6, false, false, 0, 190, 80, 190, 3}},
    {&MainWindowUi::zone_list, {10, false, false, 0, 230, 60, 230, 0}},
    {&MainWindowUi::interval_caption, {15, false, false, 110, 34, 0, 0, 5}, "Interval(s):"},
    {&MainWindowUi::interval_entry, {0, true, true, 60, 34}, kIntervalDefaultText},
    {&MainWindowUi::throttle_caption, {10, true, false, 110, 34}, "Throttle(C):"},
    {&MainWindowUi::throttle_entry, {0, true, true, 60, 34}, ""},
    {&MainWindowUi::refresh_button, {10, true, false, 100, 34}, "Refresh", refresh_pressed},
    {&MainWindowUi::stop_button, {10, true, false, 80, 34}, "Stop", stop_pressed},
    {&MainWindowUi::example_button, {10, true, false, 180, 34}, "Show example data", example_pressed},
    {&MainWindowUi::selftest_button, {10, true, false, 165, 34}, "Run selftest", selftest_pressed},
    {&MainWindowUi::summary_label, {21, false, false, 0, 28, 0, 0, 4}, ""},
};

// f(widget, placed) for every widget of the table, in its order.
template <typename F>
void each_widget(F f)
{
    for (const Placed& p : kLayout) std::visit([&](auto member) { f(g_ui.*member, p); }, p.widget);
}

// The first widget of the table for which f(widget) answers true; false when none does.
template <typename F>
bool first_widget(F f)
{
    for (const Placed& p : kLayout)
        if (std::visit([&](auto member) { return f(g_ui.*member); }, p.widget)) return true;
    return false;
}

TextEntry& setting_entry(SettingKind kind)
{
    return kind == SettingKind::Interval ? g_ui.interval_entry : g_ui.throttle_entry;
}

SettingKind setting_of(const TextEntry& e)
{
    return &e == &g_ui.throttle_entry ? SettingKind::Throttle : SettingKind::Interval;
}

// ---- Focus ----

bool focusable(const Label&) { return false; }
bool focusable(const TextEntry&) { return true; }
bool focusable(const Button&) { return true; }
bool focusable(const Graph&) { return true; }
bool focusable(const ListView&) { return true; }

void focus_move(Widget* to)
{
    g_window.focus = to;
    each_widget([to](auto& w, const Placed&) { w.base.focused = &w.base == to; });
}

// The shown focusable widgets in reading order: by line, then from left to right.
std::vector<Widget*> focus_chain()
{
    std::vector<Widget*> chain;
    each_widget([&chain](auto& w, const Placed&) {
        if (focusable(w) && w.base.visible) chain.push_back(&w.base);
    });
    std::stable_sort(chain.begin(), chain.end(), [](const Widget* a, const Widget* b) {
        return a->top != b->top ? a->top < b->top : a->left < b->left;
    });
    return chain;
}

// Tab (step 1) and Shift+Tab (step -1), round the chain.
void focus_step(int step)
{
    const std::vector<Widget*> chain = focus_chain();
    if (chain.empty()) return;
    const auto at = std::find(chain.begin(), chain.end(), g_window.focus);
    const long n = long(chain.size());
    const long from = at == chain.end() ? (step > 0 ? -1 : 0) : long(at - chain.begin());
    focus_move(chain[size_t(((from + step) % n + n) % n)]);
}

// ---- Construction ----

void entry_mark(TextEntry& e) { e.invalid = !setting_read(setting_of(e), e.base.text).problem.empty(); }

void widget_make(Label& l, const Placed& p)
{
    label_create(l, main_display, main_screen, main_window, g_ui.gc, &g_ui.context, 0, 0, 0, 0);
    if (const Theme* theme = current_theme()) l.selection_rgb = theme->color(kSurface);
    label_set_text(l, p.text);
}

void widget_make(TextEntry& e, const Placed& p)
{
    entry_create(e, main_display, main_screen, main_window, g_ui.gc, &g_ui.context, 0, 0, 0, 0);
    if (const Theme* theme = current_theme()) {
        e.bg_rgb = theme->color(kSurface);
        e.placeholder_rgb = ink_legible_on(theme->color(kMuted), e.bg_rgb);
    }
    entry_set_text(e, p.text);
    e.placeholder.clear();  // an empty entry shows nothing
    g_window.applied[int(setting_of(e))] = e.base.text;
    e.on_change = [&e] { entry_mark(e); };
    e.on_activate = refresh_pressed;
}

void widget_make(Button& b, const Placed& p)
{
    button_create(b, main_display, main_screen, main_window, g_ui.gc, &g_ui.context, 0, 0, 0, 0);
    b.base.text = p.text;
    b.on_click = p.action;
}

void widget_make(Graph& g, const Placed&)
{
    graph_create(g, main_display, main_screen, main_window, g_ui.gc, &g_ui.context, 0, 0, 0, 0);
    zone_graph_prepare(g);
}

void widget_make(ListView& l, const Placed&)
{
    list_create(l, main_display, main_screen, main_window, g_ui.gc, &g_ui.context, 0, 0, 0, 0);
    if (const Theme* theme = current_theme()) {
        // Several themes' selection colour is all but their surface: the selected row takes
        // one that stands out, and a text that reads on it.
        l.bg_rgb = theme->color(kSurface);
        l.selection_rgb = fill_marked_on(l.bg_rgb, theme->color(kSelection), theme->color(kAccent));
        l.selection_text_rgb = ink_legible_on(theme->color(kForeground), l.selection_rgb);
        l.selection_text = true;
    }
    zone_list_prepare(l);
}

void widget_place(Widget& w, const LayoutBox& b)
{
    w.left = b.x;
    w.top = b.y;
    w.right = b.x + b.width;
    w.bottom = b.y + b.height;
    w.visible = b.shown;
}

// What depends on a widget's size once it has a new one.
template <typename W>
void widget_resized(W&)
{
}
void widget_resized(TextEntry& e)
{
    e.scroll_x = 0;
    entry_scroll_to_caret(e);
}
void widget_resized(ListView& l)
{
    zone_list_columns(l);
    list_ensure_visible(l);
}

void widget_draw(Label& l) { label_draw(l); }
void widget_draw(TextEntry& e) { entry_draw(e); }
void widget_draw(Button& b) { button_draw(b); }
void widget_draw(Graph& g) { graph_draw(g); }
void widget_draw(ListView& l) { list_draw(l); }

// The kinds whose drawing the frame keeps as a draw list, so that a change redraws only where
// the new list differs from the shown one.
bool widget_record(Graph& g, DrawList& l)
{
    graph_record_base(g, l);
    return true;
}
bool widget_record(ListView& l, DrawList& list)
{
    list_record(l, list);
    return true;
}
bool widget_record(Label& l, DrawList& list)
{
    label_record(l, list);
    return true;
}
template <typename W>
bool widget_record(W&, DrawList&)
{
    return false;
}

// The graph keeps what follows the pointer as a second list drawn over the first, recorded
// alone when only the pointer moved.
bool widget_layered(const Graph&) { return true; }
template <typename W>
bool widget_layered(const W&) { return false; }
void widget_record_top(Graph& g, DrawList& l) { graph_record_top(g, l); }
template <typename W>
void widget_record_top(W&, DrawList&) {}
uint64_t widget_top_signature(const Graph& g) { return graph_top_signature(g); }
template <typename W>
uint64_t widget_top_signature(const W&) { return 0; }

uint64_t widget_signature(const Label& l) { return label_signature(l); }
uint64_t widget_signature(const TextEntry& e) { return entry_signature(e); }
uint64_t widget_signature(const Button& b) { return button_signature(b); }
uint64_t widget_signature(const Graph& g) { return graph_base_signature(g); }
uint64_t widget_signature(const ListView& l) { return list_signature(l); }

// Labels draw text only; every other kind draws rounded boxes in the rounded look.
bool widget_has_boxes(const Label&) { return false; }
template <typename W>
bool widget_has_boxes(const W&) { return true; }

TileRect widget_opaque_bounds(const Graph& g) { return graph_opaque_bounds(g); }
TileRect widget_opaque_bounds(const ListView& l) { return list_opaque_bounds(l); }
template <typename W>
TileRect widget_opaque_bounds(const W&) { return TileRect{}; }

// The summary, after what the last apply of the entries refused.
void show_summary(const std::string& text)
{
    // Not one conditional expression: its std::string would copy the text every tick.
    if (g_window.note.empty()) label_set_text(g_ui.summary_label, text);
    else label_set_text(g_ui.summary_label, g_window.note + " | " + text);
}

// Every widget draws through its own drawable: the frame's pixmap while a frame is drawn.
void widgets_target(Drawable d)
{
    each_widget([d](auto& w, const Placed&) { w.base.window = d; });
}

// ---- Dispatch: each event is offered through one table, per widget kind ----

bool widget_press(Label&, int, int, int) { return false; }
bool widget_press(TextEntry& e, int x, int y, int n) { return entry_press(e, x, y, n); }
bool widget_press(Button& b, int x, int y, int n) { return button_press(b, x, y, n); }
bool widget_press(Graph& g, int x, int y, int n) { return graph_press(g, x, y, n); }
bool widget_press(ListView& l, int x, int y, int n) { return list_press(l, x, y, n); }

// A release ends a button's press wherever it lands, and button 1 ends a drag.
bool widget_release(Label&, int, int, int) { return false; }
bool widget_release(Button& b, int x, int y, int n) { return button_release(b, x, y, n); }
bool widget_release(TextEntry& e, int, int, int n)
{
    if (n != 1 || !e.dragging) return false;
    entry_release(e);
    return true;
}
bool widget_release(Graph& g, int, int, int n)
{
    if (n != 1 || !g.dragging) return false;
    graph_release(g);
    return true;
}
bool widget_release(ListView&, int, int, int) { return false; }

// A drag in progress takes the motion.
bool widget_drag(Label&, int, int) { return false; }
bool widget_drag(Button&, int, int) { return false; }
bool widget_drag(ListView&, int, int) { return false; }
bool widget_drag(TextEntry& e, int x, int)
{
    if (!e.dragging) return false;
    entry_drag(e, x);
    return true;
}
bool widget_drag(Graph& g, int x, int y)
{
    if (!g.dragging) return false;
    graph_motion(g, x, y);
    return true;
}

// Escape gives the entry back the text it last applied.
bool widget_key(TextEntry& e, const KeyText& k)
{
    if (k.keysym != XK_Escape) return entry_key(e, k.keysym, k.bytes);
    if (!e.base.visible || !e.base.enabled) return false;
    entry_set_text(e, g_window.applied[int(setting_of(e))]);
    e.invalid = false;
    return true;
}
bool widget_key(Label&, const KeyText&) { return false; }
bool widget_key(Button& b, const KeyText& k) { return button_key(b, k.keysym); }
bool widget_key(Graph& g, const KeyText& k) { return graph_key(g, k.keysym); }
bool widget_key(ListView& l, const KeyText& k) { return list_key(l, k.keysym); }

// The key goes to the focused widget alone; Tab and Shift+Tab move the focus.
bool dispatch_key(XKeyEvent& ev)
{
    const KeyText k = entry_lookup_key(&ev);
    if (k.keysym == XK_Tab || k.keysym == XK_ISO_Left_Tab) {
        focus_step(k.keysym == XK_ISO_Left_Tab || (ev.state & ShiftMask) ? -1 : 1);
        return true;
    }
    Widget* focus = g_window.focus;
    return first_widget([&](auto& w) { return &w.base == focus && widget_key(w, k); });
}

// The widget that takes a press takes the focus with it.
bool dispatch_press(const XButtonEvent& ev)
{
    const int x = ev.x, y = ev.y, n = int(ev.button);
    return first_widget([&](auto& w) {
        if (!widget_press(w, x, y, n)) return false;
        if (focusable(w)) focus_move(&w.base);
        return true;
    });
}

bool dispatch_release(const XButtonEvent& ev)
{
    const int x = ev.x, y = ev.y, n = int(ev.button);
    return first_widget([&](auto& w) { return widget_release(w, x, y, n); });
}

// Without a drag, the motion is the graph's hover.
// Pointer motion reaches the program only where it can change what is shown: over the graph,
// whose read-out follows the pointer in the plot, through an input-only child window there, and
// anywhere while a button is held (drags). A pointer moving over the list, the texts or the
// buttons wakes nothing. Entering and leaving the graph count as motions, so the read-out goes
// when the pointer does.
struct HoverArea {
    Window window = 0;
    TileRect at;  // the graph's bounds it covers, in the main window
};
HoverArea g_hover;

void hover_area_follow()
{
    const Widget& g = g_ui.zone_graph.base;
    const TileRect at{g.left, g.top, g.right + 1, g.bottom + 1};  // the hit test's edges are inclusive
    if (at.empty()) return;
    if (!g_hover.window) {
        XSetWindowAttributes a;
        a.event_mask = PointerMotionMask | EnterWindowMask | LeaveWindowMask;
        g_hover.window = XCreateWindow(main_display, main_window, at.x0, at.y0, unsigned(at.width()),
                                       unsigned(at.height()), 0, 0, InputOnly, CopyFromParent, CWEventMask, &a);
        XMapWindow(main_display, g_hover.window);
    } else if (at.x0 != g_hover.at.x0 || at.y0 != g_hover.at.y0 || at.x1 != g_hover.at.x1 || at.y1 != g_hover.at.y1) {
        XMoveResizeWindow(main_display, g_hover.window, at.x0, at.y0, unsigned(at.width()), unsigned(at.height()));
    }
    g_hover.at = at;
}

// A motion, entry or exit reported on the hover area, in the main window's coordinates.
bool hover_area_point(Window w, int* x, int* y)
{
    if (!g_hover.window || w != g_hover.window) return false;
    *x += g_hover.at.x0;
    *y += g_hover.at.y0;
    return true;
}

void dispatch_motion(const XMotionEvent& ev)
{
    if (first_widget([&](auto& w) { return widget_drag(w, ev.x, ev.y); })) return;
    graph_motion(g_ui.zone_graph, ev.x, ev.y);
}

// Waits until the X connection is readable or timeout_s has passed, rounded up to whole
// microseconds so that a tick is never found not quite due; true on the time-out, false when
// input arrived or the wait failed.
bool wait_times_out(int fd, double timeout_s)
{
    const double us = std::ceil(std::max(timeout_s, 0.0) * 1e6);
    timeval tv;
    tv.tv_sec = time_t(us / 1e6);
    tv.tv_usec = suseconds_t(us - double(tv.tv_sec) * 1e6);
    if (fd < FD_SETSIZE) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        return select(fd + 1, &readable, nullptr, nullptr, &tv) == 0;
    }
    // An fd_set cannot hold this descriptor.
    pollfd p{fd, POLLIN, 0};
    const int ms = int(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
    return poll(&p, 1, ms) == 0;
}

// Seconds on a clock that also runs while the machine is suspended, so a tick after a resume
// is dated by the time that really passed.
double clock_s()
{
    timespec t;
    clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// When the current run started, as the loop saw it: the first time it went by after the reset.
struct TickClock {
    long resets = -1;  // MonitorState::resets of that run
    double origin_s = 0;
};

double usable_interval()
{
    const double v = monitor_state().interval_s;
    return v > 0 && std::isfinite(v) ? v : kIntervalDefaultS;
}

// The next tick's due time on clock_s, HUGE_VAL while not tracking; a new run starts its
// schedule now.
double tick_due(TickClock& clock)
{
    const MonitorState& s = monitor_state();
    if (s.resets != clock.resets) {
        clock.resets = s.resets;
        clock.origin_s = clock_s();
    }
    return s.tracking ? clock.origin_s + tick_due_s(s.next_slot, usable_interval()) : HUGE_VAL;
}

// Every rounded redraw reads back and writes out tiles of up to a megabyte, through buffers
// that Xlib and xcb allocate and free each time. By default the allocator hands such blocks
// back to the kernel on free, so every tick faulted in and zeroed them afresh: half the
// process's CPU time with a theme. Kept in the heap they cost nothing more at the peak, which
// holds them anyway.
void keep_large_buffers()
{
    constexpr int kBytes = 16 << 20;
    mallopt(M_MMAP_THRESHOLD, kBytes);
    mallopt(M_TRIM_THRESHOLD, kBytes);
}

// The main window's background: the theme's, or white.
unsigned long background_pixel()
{
    unsigned long white = WhitePixel(main_display, main_screen);
    const Theme* theme = current_theme();
    if (!theme) return white;
    Rgb c = theme->color(kBackground);
    XColor xc{};
    xc.red = static_cast<unsigned short>(c.r * 257);
    xc.green = static_cast<unsigned short>(c.g * 257);
    xc.blue = static_cast<unsigned short>(c.b * 257);
    xc.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(main_display, DefaultColormap(main_display, main_screen), &xc)) return white;
    return xc.pixel;
}

// Task bars group windows and desktop entries match them by these.
void set_identity_hints()
{
    char name[] = "pyrolark";
    char klass[] = "Pyrolark";
    XClassHint hint{name, klass};
    XSetClassHint(main_display, main_window, &hint);

    // _NET_WM_PID is only meaningful together with the machine it belongs to.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        char* list[] = {host};
        XTextProperty machine;
        if (XStringListToTextProperty(list, 1, &machine)) {
            XSetWMClientMachine(main_display, main_window, &machine);
            XFree(machine.value);
        }
    }
    long pid = static_cast<long>(getpid());
    Atom net_wm_pid = XInternAtom(main_display, "_NET_WM_PID", False);
    XChangeProperty(main_display, main_window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

// The window manager's limits: the smallest size the options allow, and the natural size as
// the base. A size the user asked for, or a full screen, is the user's.
void set_size_hints(const CommonOptions& options, int width, int height)
{
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PBaseSize | (options.width || options.fullscreen ? USSize : PSize);
    hints->min_width = kMinWindowWidth;
    hints->min_height = kMinWindowHeight;
    hints->base_width = kDefaultWindowWidth;
    hints->base_height = kDefaultWindowHeight;
    hints->width = width;
    hints->height = height;
    if (options.fullscreen) {
        hints->flags |= USPosition;
        hints->x = 0;
        hints->y = 0;
    }
    XSetWMNormalHints(main_display, main_window, hints);
    XFree(hints);
}

// Asks a window manager for the full screen; without one the window is screen-sized anyway.
void ask_fullscreen()
{
    Atom state = XInternAtom(main_display, "_NET_WM_STATE", False);
    Atom full = XInternAtom(main_display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(main_display, main_window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&full), 1);
}

// ---- Redraw ----
//
// The frame holds what the window shows. A redraw draws anew only the widgets whose signature
// changed since they were drawn, together with everything that overlaps them, under a clip of
// those parts; it copies only those parts to the window, and sends nothing when nothing changed.
// Each widget draws under a clip of its own area in every frame, and its rounded boxes are keyed
// by what was drawn beneath them, so a part drawn anew equals that part of a full frame.

// One widget as the frame shows it.
struct ShownWidget {
    uint64_t signature = 0;
    TileRect area;     // where it may draw (widget_area with its boxes)
    TileRect content;  // where it draws anything but its boxes' shadows
    TileRect opaque;   // what it paints over before it draws anything else; may be empty
    uint64_t beneath = 0;
};

constexpr size_t kWidgetCount = std::size(kLayout);
// Parts of one redraw beyond which a full frame is cheaper to send.
constexpr int kMaxParts = 16;

struct ShownFrame {
    bool whole = false;  // the frame shows every widget as recorded; else the next frame is full
    uint64_t look = 0;
    ShownWidget widgets[kWidgetCount];
};

ShownFrame g_shown;

// The draw lists of the kinds that keep one, per layer: what the frame shows, and what the widget
// draws now (recorded anew only when the layer's signature or the look changed).
struct ListLayer {
    DrawList shown, now;
    bool fresh = false;  // `now` was recorded for this frame; `shown` is the one before it
    bool had = false;    // ... and there was one before it
    uint64_t signature = 0;
};
struct WidgetLists {
    ListLayer base, top;    // the top only for the kinds drawn in two layers
    bool recorded = false;  // `base.now` holds the present drawing (else the widget draws directly)
    bool layered = false;   // ... and `top.now` what is drawn over it
    uint64_t look = 0;
};
WidgetLists g_lists[std::size(kLayout)];
bool g_always_whole = false;   // FERNKIT_FULL_REDRAW: the reference the partial frames are measured by
uint64_t g_window_builds = 0;  // a new window brings new styles
uint64_t g_widgets_drawn = 0;
FrameParts g_last_parts;

// What every pixel of the frame depends on besides the widgets: the background, the look and the
// styles of this window, and the frame's size.
uint64_t frame_look(int width, int height)
{
    Digest d;
    digest_add(d, uint64_t(g_window.background));
    digest_add(d, uint64_t(rounded_style_active()));
    digest_add(d, uint64_t(reinterpret_cast<uintptr_t>(current_theme())));
    digest_add(d, g_window_builds);
    digest_add(d, uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32);
    return d.value;
}

uint64_t beneath_key(const ShownWidget now[], size_t i, uint64_t look);

// Records a layer anew into `now`, keeping the shown one.
template <typename Record>
void layer_record(ListLayer& layer, bool had, uint64_t signature, Record record)
{
    layer.had = had;
    std::swap(layer.shown, layer.now);  // the last frame drew `now`
    record(layer.now);
    layer.fresh = true;
    layer.signature = signature;
}

// Each widget's signature, areas and beneath key, and the draw lists of those that changed.
void widgets_now(ShownWidget now[], uint64_t look)
{
    size_t i = 0;
    each_widget([&](auto& w, const Placed&) {
        const uint64_t base = widget_signature(w), top = widget_top_signature(w);
        Digest signature;
        digest_add(signature, base);
        digest_add(signature, top);
        now[i] = ShownWidget{signature.value, widget_area(w.base, widget_has_boxes(w)), widget_area(w.base, false),
                             widget_opaque_bounds(w)};
        WidgetLists& l = g_lists[i];
        l.base.fresh = l.top.fresh = false;
        const bool anew = !l.recorded || l.base.signature != base || l.look != look;
        if (anew) {
            const bool had = l.recorded;
            layer_record(l.base, had, base, [&](DrawList& list) { l.recorded = widget_record(w, list); });
            l.base.fresh = l.recorded;
            l.layered = l.recorded && widget_layered(w);
            l.look = look;
            if (!l.layered) draw_list_clear(l.top.now);
            if (l.layered) layer_record(l.top, had, top, [&](DrawList& list) { widget_record_top(w, list); });
        } else if (l.layered && l.top.signature != top) {
            layer_record(l.top, true, top, [&](DrawList& list) { widget_record_top(w, list); });
        }
        ++i;
    });
    for (i = 0; i < kWidgetCount; ++i) now[i].beneath = beneath_key(now, i, look);
}

bool rects_meet(const TileRect& a, const TileRect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

TileRect rect_meet(const TileRect& a, const TileRect& b)
{
    return TileRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The key of what lies beneath widget i when it is drawn: the frame's look and every widget
// drawn before it whose content reaches into its area.
uint64_t beneath_key(const ShownWidget now[], size_t i, uint64_t look)
{
    Digest d;
    digest_add(d, look);
    for (size_t j = 0; j < i; ++j)
        if (rects_meet(now[j].content, now[i].area)) digest_add(d, now[j].signature);
    return d.value;
}

// Draws the widgets into `target` in their order, each under a clip of its area; with parts,
// only the widgets whose area meets one, clipped to them as well.
void draw_widgets(Drawable target, const ShownWidget now[], uint64_t look, const TileRect* parts,
                  int n_parts)
{
    widgets_target(target);
    size_t i = 0;
    each_widget([&](auto& w, const Placed&) {
        const TileRect area = now[i].area;
        XRectangle clip[kMaxParts];
        TileRect within[kMaxParts];
        int n = 0;
        auto add = [&](const TileRect& r) {
            if (r.empty()) return;
            within[n] = r;
            clip[n++] = XRectangle{short(r.x0), short(r.y0), static_cast<unsigned short>(r.width()),
                                   static_cast<unsigned short>(r.height())};
        };
        if (n_parts == 0) add(area);
        for (int k = 0; k < n_parts; ++k) add(rect_meet(area, parts[k]));
        if (n > 0) {
            XSetClipRectangles(main_display, g_ui.gc, 0, 0, clip, n, Unsorted);
            w.base.beneath = beneath_key(now, i, look);
            const WidgetLists& l = g_lists[i];
            if (l.recorded) draw_list_play(l.base.now, main_display, target, g_ui.gc, within, n);
            if (l.layered) draw_list_play(l.top.now, main_display, target, g_ui.gc, within, n);
            if (!l.recorded) widget_draw(w);
            ++g_widgets_drawn;
        }
        ++i;
    });
    XSetClipMask(main_display, g_ui.gc, None);
    widgets_target(main_window);
}

bool same_rect(const TileRect& a, const TileRect& b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// The parts of the frame that changed since it was drawn: where the draw list of a widget that
// keeps one differs from the shown one, else each changed widget's area, where it was and where
// it is. False when there are too many to be worth it.
bool changed_parts(const ShownWidget now[], TileRect parts[], int* n_parts)
{
    constexpr int kPartsPerList = 6;
    int n = 0;
    for (size_t i = 0; i < kWidgetCount; ++i) {
        const ShownWidget& was = g_shown.widgets[i];
        if (was.signature == now[i].signature && same_rect(was.area, now[i].area)) continue;
        const WidgetLists& l = g_lists[i];
        const DrawList* shown[2];
        const DrawList* drawn[2];
        int layers = 0;
        bool known = true;  // every layer drawn anew has a shown one to compare with
        for (const ListLayer* layer : {&l.base, &l.top})
            if (layer->fresh) {
                known = known && layer->had;
                shown[layers] = &layer->shown;
                drawn[layers++] = &layer->now;
            }
        if (l.recorded && layers > 0 && known && same_rect(was.area, now[i].area) && was.beneath == now[i].beneath) {
            TileRect damage[kPartsPerList];
            const int k = draw_list_damage(shown, drawn, layers, damage, std::min(kPartsPerList, kMaxParts - n));
            for (int j = 0; j < k; ++j)
                if (const TileRect r = rect_meet(damage[j], now[i].area); !r.empty()) parts[n++] = r;
            if (k > 0 || n < kMaxParts) continue;
        }
        if (n + 2 > kMaxParts) return false;
        parts[n++] = now[i].area;
        if (rect_meet(was.area, now[i].area).area() != now[i].area.area()) parts[n++] = was.area;
    }
    *n_parts = n;
    return true;
}

void record_shown(const ShownWidget now[], uint64_t look)
{
    g_shown.whole = true;
    g_shown.look = look;
    std::copy(now, now + kWidgetCount, g_shown.widgets);
}

// The part of widget i's opaque rectangle that no widget before it may draw into: there the old
// pixels are painted over before anything reads or shows them, and need no background first.
TileRect sole_opaque(const ShownWidget now[], size_t i)
{
    TileRect h = now[i].opaque;
    for (size_t j = 0; j < i && !h.empty(); ++j) {
        const TileRect& e = now[j].area;
        if (!rects_meet(e, h)) continue;
        if (e.y0 <= h.y0) h.y0 = e.y1;       // reaches in from above
        else if (e.y1 >= h.y1) h.y1 = e.y0;  // from below
        else h = TileRect{};
    }
    return h.empty() ? TileRect{} : h;
}

// Each part back to the background, except where a widget drawn in it paints over first.
void clear_parts(Drawable frame, const ShownWidget now[], const TileRect* parts, int n)
{
    TileRect holes[kWidgetCount];
    for (size_t i = 0; i < kWidgetCount; ++i) holes[i] = sole_opaque(now, i);
    XSetForeground(main_display, g_ui.gc, g_window.background);
    for (int k = 0; k < n; ++k) {
        const TileRect& p = parts[k];
        TileRect hole;
        for (const TileRect& h : holes) {
            const TileRect m = rect_meet(h, p);
            if (m.area() > hole.area()) hole = m;
        }
        if (hole.empty()) hole = TileRect{p.x0, p.y0, p.x0, p.y0};
        // Above and below the hole at full width, beside it on its rows.
        const TileRect bands[4] = {{p.x0, p.y0, p.x1, hole.y0}, {p.x0, hole.y1, p.x1, p.y1},
                                   {p.x0, hole.y0, hole.x0, hole.y1}, {hole.x1, hole.y0, p.x1, hole.y1}};
        for (const TileRect& b : bands)
            if (!b.empty())
                XFillRectangle(main_display, frame, g_ui.gc, b.x0, b.y0, unsigned(b.width()), unsigned(b.height()));
    }
}

// Draws the changed parts into the last whole frame; false when a full frame is needed.
bool redraw_parts(const ShownWidget now[])
{
    const Snapshot& f = snapshot_state();
    const uint64_t look = frame_look(f.snap_width, f.snap_height);
    TileRect parts[kMaxParts];
    int n = 0;
    if (g_always_whole || !g_shown.whole || look != g_shown.look || !changed_parts(now, parts, &n))
        return false;
    const Pixmap frame = frame_continue(main_display, main_window);
    if (frame == None) return false;
    g_last_parts.whole = false;
    g_last_parts.parts.assign(parts, parts + n);
    if (n > 0) {
        clear_parts(frame, now, parts, n);
        raster_frame_begin(main_display, frame, f.snap_width, f.snap_height,
                           KeptFrame{look, f.snap_depth, std::vector<TileRect>(parts, parts + n)});
        draw_widgets(frame, now, look, parts, n);
        raster_frame_end();
    }
    frame_end_parts(main_display, main_window, parts, n);
    record_shown(now, look);
    return true;
}

void redraw_whole(const ShownWidget now[])
{
    g_shown.whole = false;
    g_last_parts.whole = true;
    g_last_parts.parts.clear();
    const Pixmap frame = frame_begin(main_display, main_window, g_window.background);
    if (frame == None) {
        // No pixmap to be had: straight onto the window, from its bare background.
        XClearArea(main_display, main_window, 0, 0, 0, 0, False);
        raster_frame_begin(main_display, main_window);  // one size query for all rounded boxes
        draw_widgets(main_window, now, 0, nullptr, 0);
        raster_frame_end();
        return;
    }
    const Snapshot& f = snapshot_state();
    const uint64_t look = frame_look(f.snap_width, f.snap_height);
    raster_frame_begin(main_display, frame, f.snap_width, f.snap_height, KeptFrame{look, f.snap_depth, {}});
    draw_widgets(frame, now, look, nullptr, 0);
    raster_frame_end();
    frame_end(main_display, main_window);
    record_shown(now, look);
}

// Fills the mapped window with the widgets.
void build_main_window(int width, int height)
{
    g_window = WindowState{};
    g_window.background = background_pixel();
    ++g_window_builds;
    g_shown = ShownFrame{};
    g_hover = HoverArea{};  // a new window, a new child
    const char* whole = std::getenv("FERNKIT_FULL_REDRAW");
    g_always_whole = whole && (std::strcmp(whole, "1") == 0 || std::strcmp(whole, "on") == 0);
    if (rounded_style_active()) keep_large_buffers();
    g_ui.gc = DefaultGC(main_display, main_screen);
    // Kept boxes are copied through it: no NoExpose event for each.
    XSetGraphicsExposures(main_display, g_ui.gc, False);

    WindowContext& ctx = g_ui.context;
    ctx = WindowContext{};
    ctx.display = main_display;
    ctx.window = main_window;
    ctx.screen = main_screen;
    ctx.gc = g_ui.gc;
    ctx.current_style = 0;

    add_style(ctx, "default", theme_color_or(kSurface, Rgb{225, 225, 225}),
              theme_color_or(kBorder, Rgb{120, 120, 120}), theme_color_or(kForeground, Rgb{60, 60, 60}),
              theme_color_or(kForeground, Rgb{20, 20, 20}), 6, 1, kFontName);
    add_style(ctx, "dark", Rgb{45, 45, 48}, Rgb{20, 20, 22}, Rgb{200, 200, 200}, Rgb{240, 240, 240}, 6, 1,
              kFontName);
    zone_styles_add(ctx, kHeadlineFontName);
    for (size_t i = 0; i < ctx.styles.size(); ++i) {
        if (ctx.styles[i].name == "default") {
            ctx.current_style = int(i);
            break;
        }
    }

    each_widget([](auto& w, const Placed& p) { widget_make(w, p); });
    g_ui.headline_label.base.style_name = "headline";
    // Empty, each zone is judged against its own limit; a number typed applies to all. The
    // placeholder is the one text the entry shows at start: legible with a margin, since the
    // entry's fill is a shade off the surface it was matched to.
    TextEntry& throttle = g_ui.throttle_entry;
    throttle.placeholder = "auto";
    throttle.placeholder_rgb = ink_legible_on(throttle.placeholder_rgb, throttle.bg_rgb, kTextContrast + 1);
    main_window_lay_out(width, height);
    focus_move(&g_ui.interval_entry.base);
}

}  // namespace

MainWindowUi& main_window_ui() { return g_ui; }

std::vector<LayoutItem> main_window_layout_items()
{
    std::vector<LayoutItem> items;
    for (const Placed& p : kLayout) items.push_back(p.item);
    return items;
}

const Widget* main_window_focus() { return g_window.focus; }

void main_window_lay_out(int width, int height)
{
    g_window.width = width;
    g_window.height = height;
    const std::vector<LayoutBox> boxes = layout_boxes(main_window_layout_items(), width, height);
    size_t i = 0;
    each_widget([&](auto& w, const Placed&) {
        widget_place(w.base, boxes[i++]);
        widget_resized(w);
    });
    // Focus never stays on a widget that gave way.
    if (g_window.focus && !g_window.focus->visible) {
        const std::vector<Widget*> chain = focus_chain();
        if (!chain.empty()) focus_move(chain.front());
    }
    hover_area_follow();
}

EntryTexts main_window_apply_entries()
{
    std::string note;
    for (SettingKind kind : {SettingKind::Interval, SettingKind::Throttle}) {
        TextEntry& e = setting_entry(kind);
        const SettingRead r = setting_read(kind, e.base.text);
        if (!r.problem.empty()) {
            entry_set_text(e, r.shown);
            note += (note.empty() ? "" : "; ") + r.problem;
        }
        e.invalid = false;
        g_window.applied[int(kind)] = e.base.text;
    }
    g_window.note = note;
    return EntryTexts{g_ui.interval_entry.base.text, g_ui.throttle_entry.base.text};
}

void main_window_open(Display* dpy, const CommonOptions& options, void (*after_create)())
{
    main_display = dpy;
    main_screen = DefaultScreen(dpy);
    // A colormap too full for the theme (an 8-bit screen shared with a greedy client) would show
    // it in whatever near colours are left, a text and its ground possibly in one: the plain
    // look instead, whose black, white and greys every map comes close to.
    if (const Theme* theme = current_theme(); theme && !theme_colors_allocate(dpy, main_screen, *theme)) {
        console_write(STDERR_FILENO, std::string("pyrolark: the colormap has no room for theme ") + theme->name +
                                         "; using the plain look\n");
        theme_use(nullptr);
    }
    const unsigned long background = background_pixel();

    int x = 20, y = 20;
    int width = options.width ? options.width : kDefaultWindowWidth;
    int height = options.height ? options.height : kDefaultWindowHeight;
    if (options.fullscreen) {
        // Screen-sized including the 1-pixel border, and a window manager is asked for the rest.
        x = 0;
        y = 0;
        width = DisplayWidth(dpy, main_screen) - 2;
        height = DisplayHeight(dpy, main_screen) - 2;
    }
    main_window = XCreateSimpleWindow(dpy, RootWindow(dpy, main_screen), x, y, unsigned(width),
                                      unsigned(height), 1, BlackPixel(dpy, main_screen), background);
    if (after_create) after_create();

    XStoreName(dpy, main_window, "pyrolark - quarrydesk");
    XSelectInput(dpy, main_window,
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                     ExposureMask | StructureNotifyMask);
    wm_delete_atom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, main_window, &wm_delete_atom, 1);
    set_size_hints(options, width, height);
    if (options.fullscreen) ask_fullscreen();
    set_identity_hints();
    XMapWindow(dpy, main_window);
    build_main_window(width, height);
}

void redraw_all()
{
    // Nested inside any lock the caller holds; the worker captures under the same lock.
    XLockDisplay(main_display);
    ++g_window.redraws;
    ShownWidget now[kWidgetCount];
    const Snapshot& f = snapshot_state();
    widgets_now(now, frame_look(f.snap_width, f.snap_height));
    if (!redraw_parts(now)) redraw_whole(now);
    XFlush(main_display);
    XUnlockDisplay(main_display);
}

void redraw_full()
{
    g_shown.whole = false;
    redraw_all();
}

uint64_t redraw_count() { return g_window.redraws; }
uint64_t widgets_drawn_count() { return g_widgets_drawn; }
const FrameParts& last_frame_parts() { return g_last_parts; }

void main_window_show(const SessionChange& c)
{
    if (!main_display || c.mask == 0) return;
    if (c.mask & kChangedActivity) label_set_text(g_ui.activity_label, c.activity);
    const double warn_s = alert_warning_minutes() * 60;
    if (c.mask & kChangedOverview) {
        label_set_text(g_ui.overview_label, c.overview);
        headline_show(g_ui.headline_label, c.headline, warn_s);
    }
    if (c.mask & kChangedGraph) zone_graph_show(g_ui.zone_graph, c.graph, c.run);
    if (c.mask & kChangedRows) zone_list_show(g_ui.zone_list, c.rows, c.run, warn_s);
    if (c.mask & kChangedSummary) show_summary(c.summary);
    redraw_all();
}

void close_main_window()
{
    background_work_before_close();  // the worker must not capture from a closed display
    XCloseDisplay(main_display);
    main_display = nullptr;
    g_ui.context = WindowContext{};  // the styles; the fonts belong to the font cache
}

EventOutcome dispatch_event(XEvent& ev)
{
    switch (ev.type) {
    case KeyPress: return dispatch_key(ev.xkey) ? EventOutcome::Redraw : EventOutcome::Ignored;
    case ButtonPress: return dispatch_press(ev.xbutton) ? EventOutcome::Redraw : EventOutcome::Ignored;
    case ButtonRelease: return dispatch_release(ev.xbutton) ? EventOutcome::Redraw : EventOutcome::Ignored;
    case MotionNotify:
        hover_area_point(ev.xmotion.window, &ev.xmotion.x, &ev.xmotion.y);
        ev.xmotion.window = main_window;
        dispatch_motion(ev.xmotion);
        return EventOutcome::Redraw;
    case EnterNotify:
    case LeaveNotify: {
        XCrossingEvent c = ev.xcrossing;
        if (!hover_area_point(c.window, &c.x, &c.y)) return EventOutcome::Ignored;
        XMotionEvent m{};
        m.type = MotionNotify;
        m.window = main_window;
        m.x = c.x;
        m.y = c.y;
        dispatch_motion(m);
        return EventOutcome::Redraw;
    }
    case Expose: {
        const XExposeEvent& e = ev.xexpose;
        if (restore_exposed(main_display, main_window, e.x, e.y, e.width, e.height)) return EventOutcome::Ignored;
        g_shown.whole = false;  // the window lost what the frame would not give back
        return EventOutcome::Redraw;
    }
    case ConfigureNotify: {
        // A new size is laid out at once; the Expose that a resize brings draws it.
        const XConfigureEvent& c = ev.xconfigure;
        if (c.window == main_window && c.width > 0 && c.height > 0 &&
            (c.width != g_window.width || c.height != g_window.height))
            main_window_lay_out(c.width, c.height);
        return EventOutcome::Ignored;
    }
    case ClientMessage:
        return Atom(ev.xclient.data.l[0]) == wm_delete_atom ? EventOutcome::Close : EventOutcome::Ignored;
    default: return EventOutcome::Ignored;
    }
}

// Input comes in bursts: a fast pointer sends hundreds of motions a second, a held or pasted-in
// key as many key presses, and a full redraw costs a millisecond or more. Drawing after each
// would let the queue, and the delay before the next click is answered, grow for as long as
// the burst lasts. Every event is still dispatched (hover, drag and text follow each one), but
// a frame is drawn only once no further motion or key press is queued behind it, and always
// before any other event is taken, so the window ends with the same pixels.
static bool burst_input(int type) { return type == MotionNotify || type == KeyPress; }

static bool burst_continues(const XEvent& ev)
{
    if (!burst_input(ev.type) || XEventsQueued(main_display, QueuedAlready) == 0) return false;
    XEvent next;
    XPeekEvent(main_display, &next);
    return burst_input(next.type);
}

// A frame for the pointer alone (the read-out following it) is drawn at most once a screen
// refresh: after one, the loop takes no input for the rest of that time, and the motions that
// arrive meanwhile make the next frame together. A storm of motions then wakes the program and
// the server no more often than a screen can show.
constexpr double kPointerFrameS = 1.0 / 60;
double g_pointer_frame_s = -HUGE_VAL;  // when the last frame for the pointer alone was drawn

static bool pointer_motion(int type) { return type == MotionNotify || type == EnterNotify || type == LeaveNotify; }

// Sleeps out the rest of a pointer frame's time, never past until_s.
static void pace_pointer_frames(double until_s)
{
    const double wake = std::min(g_pointer_frame_s + kPointerFrameS, until_s), now = clock_s();
    if (!(wake > now)) return;
    const double s = wake - now;
    timespec t{time_t(s), long((s - std::floor(s)) * 1e9)};
    nanosleep(&t, nullptr);
}

bool drain_events(double stop_at_s)
{
    XEvent ev;
    bool undrawn = false;       // a handled event whose frame is left to the end of its burst
    bool pointer_only = true;   // ... and all such events since the last frame were the pointer's
    auto draw = [&] {
        redraw_all();
        g_pointer_frame_s = pointer_only ? clock_s() : -HUGE_VAL;
        undrawn = false;
        pointer_only = true;
    };
    // XPending flushes the output and reads what has arrived, so nothing sits in Xlib's queue or
    // buffer while the loop's wait watches the socket. Events still queued at stop_at_s wait
    // for the loop to come back after its tick.
    while (XPending(main_display)) {
        if (stop_at_s != HUGE_VAL && clock_s() >= stop_at_s) break;
        XNextEvent(main_display, &ev);
        const EventOutcome outcome = dispatch_event(ev);
        if (outcome == EventOutcome::Close) {
            close_main_window();
            return false;
        }
        if (outcome == EventOutcome::Redraw) {
            undrawn = true;
            pointer_only = pointer_only && pointer_motion(ev.type);
        }
        if (undrawn && !burst_continues(ev)) draw();
    }
    if (undrawn) draw();
    return true;
}

int run_event_loop()
{
    const int fd = ConnectionNumber(main_display);
    TickClock clock;
    for (;;) {
        pace_pointer_frames(tick_due(clock));
        if (!drain_events(tick_due(clock))) return 0;
        const double due = tick_due(clock);
        if (XEventsQueued(main_display, QueuedAlready) > 0 && clock_s() < due) continue;  // a drain cut short
        if (due == HUGE_VAL) {
            wait_times_out(fd, usable_interval());
            continue;
        }
        // Input only cuts the wait short: the due time stays where the schedule puts it.
        double now = clock_s();
        if (now < due) {
            if (!wait_times_out(fd, due - now)) continue;
            now = clock_s();
            if (now < due) continue;
        }
        publish(sample_tick_at(tick_slot(now - clock.origin_s, monitor_state().next_slot, usable_interval())));
    }
}
