#include "app/window.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <malloc.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>
#include <variant>
#include <vector>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "app/x_handles.h"
#include "app/options.h"
#include "app/publish.h"
#include "app/session/session.h"
#include "app/worker.h"
#include "app/zone_view.h"
#include "app/alert.h"
#include "toolkit/render/raster.h"
#include "toolkit/render/snapshot.h"

GC main_gc = nullptr;
WindowContext main_context;

Label title_label;
Label activity_label;
Label headline_label;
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

TextEntry* focused_entry = nullptr;

namespace {

const char kFontName[] = "-misc-fixed-medium-r-normal--13-*";
const char kHeadlineFontName[] = "-misc-fixed-bold-r-normal--18-*";

uint64_t g_redraws = 0;
unsigned long g_background = 0;  // the main window's background pixel

// The order in which the buttons are offered input.
constexpr Button* kButtons[] = {&refresh_button, &stop_button, &example_button, &selftest_button};

// The widgets as the window lays them out, in creation and drawing order.
struct Placed {
    std::variant<Label*, TextEntry*, Button*, Graph*, ListView*> widget;
    int x, y, width, height;
    const char* text = nullptr;  // a label's or entry's text, a button's caption
    void (*action)() = nullptr;  // a button's click
};

const Placed kLayout[] = {
    {&title_label, 20, 8, 440, 24, "pyrolark -- minutes to throttle from the heating slope"},
    {&activity_label, 460, 8, 480, 24, "starting live watch..."},
    {&headline_label, 20, 34, 920, 32, "no zone heading to its limit"},
    {&overview_label, 20, 68, 920, 26, ""},
    {&zone_graph, 20, 100, 920, 190},
    {&zone_list, 20, 300, 920, 230},
    {&interval_caption, 20, 545, 110, 34, "Interval(s):"},
    {&interval_entry, 130, 545, 60, 34, "2.0"},
    {&throttle_caption, 200, 545, 110, 34, "Throttle(C):"},
    {&throttle_entry, 310, 545, 60, 34, "95"},
    {&refresh_button, 380, 545, 100, 34, "Refresh", refresh_pressed},
    {&stop_button, 490, 545, 80, 34, "Stop", stop_pressed},
    {&example_button, 580, 545, 180, 34, "Show example data", example_pressed},
    {&selftest_button, 770, 545, 165, 34, "Run selftest", selftest_pressed},
    {&summary_label, 20, 600, 920, 28, ""},
};

void widget_make(Label& l, const Placed& p)
{
    label_create(l, main_display, main_screen, main_window, main_gc, &main_context, p.x, p.y, p.width, p.height);
    if (const Theme* theme = current_theme()) l.selection_rgb = theme->color(kSurface);
    label_set_text(l, p.text);
}

void widget_make(TextEntry& e, const Placed& p)
{
    entry_create(e, main_display, main_screen, main_window, main_gc, &main_context, p.x, p.y, p.width, p.height);
    if (const Theme* theme = current_theme()) {
        e.bg_rgb = theme->color(kSurface);
        e.placeholder_rgb = ink_legible_on(theme->color(kMuted), e.bg_rgb);
    }
    entry_set_text(e, p.text);
    e.placeholder.clear();  // an empty entry shows nothing
}

void widget_make(Button& b, const Placed& p)
{
    button_create(b, main_display, main_screen, main_window, main_gc, &main_context, p.x, p.y, p.width, p.height);
    b.base.text = p.text;
    b.on_click = p.action;
}

void widget_make(Graph& g, const Placed& p)
{
    graph_create(g, main_display, main_screen, main_window, main_gc, &main_context, p.x, p.y, p.width, p.height);
    zone_graph_prepare(g);
}

void widget_make(ListView& l, const Placed& p)
{
    list_create(l, main_display, main_screen, main_window, main_gc, &main_context, p.x, p.y, p.width, p.height);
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

void widget_draw(Label& l) { label_draw(l); }
void widget_draw(TextEntry& e) { entry_draw(e); }
void widget_draw(Button& b) { button_draw(b); }
void widget_draw(Graph& g) { graph_draw(g); }
void widget_draw(ListView& l) { list_draw(l); }

uint64_t widget_signature(const Label& l) { return label_signature(l); }
uint64_t widget_signature(const TextEntry& e) { return entry_signature(e); }
uint64_t widget_signature(const Button& b) { return button_signature(b); }
uint64_t widget_signature(const Graph& g) { return graph_signature(g); }
uint64_t widget_signature(const ListView& l) { return list_signature(l); }

// Labels draw text only; every other kind draws rounded boxes in the rounded look.
bool widget_has_boxes(const Label&) { return false; }
template <typename W>
bool widget_has_boxes(const W&) { return true; }

// Every widget draws through its own drawable: the frame's pixmap while a frame is drawn.
void widgets_target(Drawable d)
{
    for (const Placed& p : kLayout) std::visit([d](auto* w) { w->base.window = d; }, p.widget);
}

// ---- Dispatch ----

bool dispatch_key(XKeyEvent& ev)
{
    const KeyText k = entry_lookup_key(&ev);
    // A key typed into the entry is the entry's alone: a space there must not also press a
    // button that kept its focus from an earlier click.
    if (focused_entry && entry_key(*focused_entry, k.keysym, k.bytes)) return true;
    for (Button* b : kButtons)
        if (button_key(*b, k.keysym)) return true;
    if (graph_key(zone_graph, k.keysym)) return true;
    return list_key(zone_list, k.keysym);
}

bool dispatch_press(const XButtonEvent& ev)
{
    const int x = ev.x, y = ev.y, n = int(ev.button);
    for (Button* b : kButtons)
        if (button_press(*b, x, y, n)) return true;
    if (entry_press(interval_entry, x, y, n)) {
        focused_entry = &interval_entry;
        return true;
    }
    if (entry_press(throttle_entry, x, y, n)) {
        focused_entry = &throttle_entry;
        return true;
    }
    if (graph_press(zone_graph, x, y, n)) return true;
    return list_press(zone_list, x, y, n);
}

bool dispatch_release(const XButtonEvent& ev)
{
    const int x = ev.x, y = ev.y, n = int(ev.button);
    for (Button* b : kButtons)
        if (button_release(*b, x, y, n)) return true;
    if (n != 1) return false;
    if (interval_entry.dragging) {
        entry_release(interval_entry);
        return true;
    }
    if (throttle_entry.dragging) {
        entry_release(throttle_entry);
        return true;
    }
    if (zone_graph.dragging) {
        graph_release(zone_graph);
        return true;
    }
    return false;
}

void dispatch_motion(const XMotionEvent& ev)
{
    if (interval_entry.dragging) entry_drag(interval_entry, ev.x);
    else if (throttle_entry.dragging) entry_drag(throttle_entry, ev.x);
    else graph_motion(zone_graph, ev.x, ev.y);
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
    return v > 0 && std::isfinite(v) ? v : 2.0;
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
    return s.tracking ? clock.origin_s + tick_due_s(s.tick_count, usable_interval()) : HUGE_VAL;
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
uint64_t g_window_builds = 0;  // a new window brings new styles
uint64_t g_widgets_drawn = 0;

// What every pixel of the frame depends on besides the widgets: the background, the look and the
// styles of this window, and the frame's size.
uint64_t frame_look(int width, int height)
{
    Digest d;
    digest_add(d, uint64_t(g_background));
    digest_add(d, uint64_t(rounded_style_active()));
    digest_add(d, uint64_t(reinterpret_cast<uintptr_t>(current_theme())));
    digest_add(d, g_window_builds);
    digest_add(d, uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32);
    return d.value;
}

void widgets_now(ShownWidget now[])
{
    size_t i = 0;
    for (const Placed& p : kLayout) {
        std::visit(
            [&](auto* w) {
                now[i] = ShownWidget{widget_signature(*w), widget_area(w->base, widget_has_boxes(*w)),
                                     widget_area(w->base, false)};
            },
            p.widget);
        ++i;
    }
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
    for (const Placed& p : kLayout) {
        const TileRect area = now[i].area;
        XRectangle clip[kMaxParts];
        int n = 0;
        auto add = [&](const TileRect& r) {
            if (r.empty()) return;
            clip[n++] = XRectangle{short(r.x0), short(r.y0), static_cast<unsigned short>(r.width()),
                                   static_cast<unsigned short>(r.height())};
        };
        if (n_parts == 0) add(area);
        for (int k = 0; k < n_parts; ++k) add(rect_meet(area, parts[k]));
        if (n > 0) {
            XSetClipRectangles(main_display, main_gc, 0, 0, clip, n, Unsorted);
            const uint64_t beneath = beneath_key(now, i, look);
            std::visit(
                [beneath](auto* w) {
                    w->base.beneath = beneath;
                    widget_draw(*w);
                },
                p.widget);
            ++g_widgets_drawn;
        }
        ++i;
    }
    XSetClipMask(main_display, main_gc, None);
    widgets_target(main_window);
}

// The parts of the frame that changed since it was drawn: each changed widget's area, where it
// was and where it is. False when there are too many to be worth it.
bool changed_parts(const ShownWidget now[], TileRect parts[], int* n_parts)
{
    int n = 0;
    for (size_t i = 0; i < kWidgetCount; ++i) {
        const ShownWidget& was = g_shown.widgets[i];
        if (was.signature == now[i].signature && was.area.x0 == now[i].area.x0 &&
            was.area.y0 == now[i].area.y0 && was.area.x1 == now[i].area.x1 && was.area.y1 == now[i].area.y1)
            continue;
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

// Draws the changed parts into the last whole frame; false when a full frame is needed.
bool redraw_parts(const ShownWidget now[])
{
    const Snapshot& f = snapshot_state();
    const uint64_t look = frame_look(f.snap_width, f.snap_height);
    TileRect parts[kMaxParts];
    int n = 0;
    if (!g_shown.whole || look != g_shown.look || !changed_parts(now, parts, &n)) return false;
    const Pixmap frame = frame_continue(main_display, main_window);
    if (frame == None) return false;
    if (n > 0) {
        XSetForeground(main_display, main_gc, g_background);
        for (int k = 0; k < n; ++k)
            XFillRectangle(main_display, frame, main_gc, parts[k].x0, parts[k].y0, unsigned(parts[k].width()),
                           unsigned(parts[k].height()));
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
    const Pixmap frame = frame_begin(main_display, main_window, g_background);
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
void build_main_window()
{
    g_background = background_pixel();
    ++g_window_builds;
    g_shown = ShownFrame{};
    if (rounded_style_active()) keep_large_buffers();
    main_gc = DefaultGC(main_display, main_screen);
    // Kept boxes are copied through it: no NoExpose event for each.
    XSetGraphicsExposures(main_display, main_gc, False);

    main_context = WindowContext{};
    main_context.display = main_display;
    main_context.window = main_window;
    main_context.screen = main_screen;
    main_context.gc = main_gc;
    main_context.current_style = 0;

    add_style(main_context, "default", theme_color_or(kSurface, Rgb{225, 225, 225}),
              theme_color_or(kBorder, Rgb{120, 120, 120}), theme_color_or(kForeground, Rgb{60, 60, 60}),
              theme_color_or(kForeground, Rgb{20, 20, 20}), 6, 1, kFontName);
    add_style(main_context, "dark", Rgb{45, 45, 48}, Rgb{20, 20, 22}, Rgb{200, 200, 200},
              Rgb{240, 240, 240}, 6, 1, kFontName);
    zone_styles_add(main_context, kHeadlineFontName);
    for (size_t i = 0; i < main_context.styles.size(); ++i) {
        if (main_context.styles[i].name == "default") {
            main_context.current_style = int(i);
            break;
        }
    }

    for (const Placed& p : kLayout) std::visit([&p](auto* w) { widget_make(*w, p); }, p.widget);
    headline_label.base.style_name = "headline";
    focused_entry = &interval_entry;
}

}  // namespace

void main_window_open(Display* dpy, const CommonOptions& options, void (*after_create)())
{
    main_display = dpy;
    main_screen = DefaultScreen(dpy);
    const unsigned long background = background_pixel();

    int x = 20, y = 20;
    int width = options.width ? options.width : 960;
    int height = options.height ? options.height : 680;
    if (options.fullscreen) {
        // Screen-sized including the 1-pixel border; no window-manager request.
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
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     ExposureMask | StructureNotifyMask);
    wm_delete_atom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, main_window, &wm_delete_atom, 1);
    set_identity_hints();
    XMapWindow(dpy, main_window);
    build_main_window();
}

void redraw_all()
{
    // Nested inside any lock the caller holds; the worker captures under the same lock.
    XLockDisplay(main_display);
    ++g_redraws;
    ShownWidget now[kWidgetCount];
    widgets_now(now);
    if (!redraw_parts(now)) redraw_whole(now);
    XFlush(main_display);
    XUnlockDisplay(main_display);
}

void redraw_full()
{
    g_shown.whole = false;
    redraw_all();
}

uint64_t redraw_count() { return g_redraws; }
uint64_t widgets_drawn_count() { return g_widgets_drawn; }

void main_window_show(const SessionChange& c)
{
    if (!main_display || c.mask == 0) return;
    if (c.mask & kChangedActivity) label_set_text(activity_label, c.activity);
    const double warn_s = alert_warning_minutes() * 60;
    if (c.mask & kChangedOverview) {
        label_set_text(overview_label, c.overview);
        headline_show(headline_label, c.headline, warn_s);
    }
    if (c.mask & kChangedGraph) zone_graph_show(zone_graph, c.graph, c.run);
    if (c.mask & kChangedRows) zone_list_show(zone_list, c.rows, c.run, warn_s);
    if (c.mask & kChangedSummary) label_set_text(summary_label, c.summary);
    redraw_all();
}

void close_main_window()
{
    background_work_before_close();  // the worker must not capture from a closed display
    XCloseDisplay(main_display);
    main_display = nullptr;
    main_context = WindowContext{};  // the styles; the fonts belong to the font cache
}

EventOutcome dispatch_event(XEvent& ev)
{
    switch (ev.type) {
    case KeyPress: return dispatch_key(ev.xkey) ? EventOutcome::Redraw : EventOutcome::Ignored;
    case ButtonPress: return dispatch_press(ev.xbutton) ? EventOutcome::Redraw : EventOutcome::Ignored;
    case ButtonRelease: return dispatch_release(ev.xbutton) ? EventOutcome::Redraw : EventOutcome::Ignored;
    case MotionNotify:
        dispatch_motion(ev.xmotion);
        return EventOutcome::Redraw;
    case Expose: {
        const XExposeEvent& e = ev.xexpose;
        if (restore_exposed(main_display, main_window, e.x, e.y, e.width, e.height)) return EventOutcome::Ignored;
        g_shown.whole = false;  // the window lost what the frame would not give back
        return EventOutcome::Redraw;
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

bool drain_events(double stop_at_s)
{
    XEvent ev;
    bool undrawn = false;  // a handled event whose frame is left to the end of its burst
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
        undrawn = undrawn || outcome == EventOutcome::Redraw;
        if (undrawn && !burst_continues(ev)) {
            redraw_all();
            undrawn = false;
        }
    }
    if (undrawn) redraw_all();
    return true;
}

int run_event_loop()
{
    const int fd = ConnectionNumber(main_display);
    TickClock clock;
    for (;;) {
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
        publish(sample_tick_at(tick_slot(now - clock.origin_s, monitor_state().tick_count, usable_interval())));
    }
}
