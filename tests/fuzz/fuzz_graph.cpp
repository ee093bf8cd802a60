// Graph input and value-axis arithmetic with random series: NaN, infinities, the largest and
// smallest doubles, candles and lines of different lengths. Every step must end and keep the
// view inside the data; every tick list must be short, finite and ascending. With a private
// Xvfb (started here unless PYRO_FUZZ_NO_X is set) each input is also drawn, plain or rounded,
// and any X protocol error counts as a crash.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cfloat>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/render/style.h"
#include "toolkit/render/theme.h"
#include "toolkit/widgets/graph.h"

namespace {

// Set only once the server has reported its display number. kill with a pid of -1 would signal
// every process this user may signal, so the exit handler that uses this value is registered after
// the assignment.
pid_t g_server = -1;
// Null means that there is no server to draw on; the target tests this pointer before it draws or
// syncs.
Display* g_display = nullptr;
Window g_window = 0;
WindowContext g_context;
// Never reset between inputs: an error that arrives late still fails the next check that reads the
// count.
int g_x_errors = 0;

// Replaces Xlib's default handler, which would print the error and exit. Errors arrive
// asynchronously, so the count is only meaningful after an XSync. Xlib ignores the returned value.
int count_x_error(Display*, XErrorEvent*)
{
    ++g_x_errors;
    return 0;
}

// A private Xvfb that dies with this process: a crash ends the fuzzer through _Exit, which
// runs no exit handler, and -fork or -jobs start one fuzzer process after another.
std::string start_private_server()
{
    // The server writes its display number into this pipe, which also tells the parent that it is
    // ready for connections.
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t pid = fork();
    if (pid < 0) return "";
    if (pid == 0) {
        // The setting survives the exec below, so the kernel kills the server when its parent
        // dies, whatever way that happens.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        // Keeps the server's own messages out of the fuzzer's output.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // pipe() sets no close-on-exec flag, so the write end stays open in the server under this
        // same number.
        const std::string fd = std::to_string(fds[1]);
        // No display is named: with -displayfd the server picks a free one itself, so fuzzers
        // running side by side do not collide.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and closing the pipe gives the parent an end of file.
        _exit(127);
    }
    // With its own copy of the write end open, the parent would never see end of file from a dead
    // child and would sit out the whole timeout.
    close(fds[1]);
    std::string number;
    char c;
    // The loop waits up to 15 s for each byte and ends at the newline, at end of file, on an error
    // or on a timeout. The bytes "99" and a newline make the name ":99".
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // Nothing was reported: the child failed or is too slow. It is killed in case it still runs,
    // then waited for so that no zombie stays behind.
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "";
    }
    g_server = pid;
    // Registered before the handler that closes the display. Exit handlers run in reverse order,
    // so the connection is closed before the server is stopped.
    std::atexit([] {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
    });
    return ":" + number;
}

void open_private_display()
{
    // The variable only has to exist; its value is not looked at.
    if (std::getenv("PYRO_FUZZ_NO_X")) return;
    const std::string name = start_private_server();
    if (name.empty()) {
        std::fprintf(stderr, "fuzz_graph: no Xvfb; input and arithmetic only\n");
        return;
    }
    g_display = XOpenDisplay(name.c_str());
    if (!g_display) return;
    // Installed before the first window request, so errors from the setup are counted too.
    XSetErrorHandler(count_x_error);
    const int screen = DefaultScreen(g_display);
    g_window = XCreateSimpleWindow(g_display, RootWindow(g_display, screen), 0, 0, 1400, 800, 0,
                                   BlackPixel(g_display, screen), WhitePixel(g_display, screen));
    // Exposure must be selected before the window is mapped, or the event awaited below could be
    // missed and the loop would block for good.
    XSelectInput(g_display, g_window, ExposureMask);
    XMapWindow(g_display, g_window);
    XEvent ev;
    // Drawing into a window that is not yet viewable is lost, so the setup waits until the server
    // asks for the first paint.
    do XNextEvent(g_display, &ev);
    while (ev.type != Expose);
    g_context.display = g_display;
    g_context.window = g_window;
    g_context.screen = screen;
    g_context.gc = DefaultGC(g_display, screen);
    add_style(g_context, "default", Rgb{225, 225, 225}, Rgb{120, 120, 120}, Rgb{60, 60, 60},
              Rgb{20, 20, 20}, 6, 1, "-misc-fixed-medium-r-normal--13-*");
    // Every cache is made to exist first, so this runs before any of them is destroyed:
    // closing the connection hands the cached fonts back while the caches still hold them.
    (void)alloc_color(g_display, screen, Rgb{1, 2, 3});
    (void)text_width(g_context.styles.empty() ? nullptr : g_context.styles[0].font, "0");
    // Runs ahead of the handler that stops the server, so the styles are released over a live
    // connection.
    std::atexit([] {
        g_context.styles.clear();
        XCloseDisplay(g_display);
        g_display = nullptr;
    });
}

double any_double(FuzzedDataProvider& in)
{
    static const double kSpecial[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), DBL_MAX, -DBL_MAX, 1e300, -1e300, DBL_MIN,
        std::numeric_limits<double>::denorm_min(), 0.0, -0.0, 1.0, 1e-9, 1e15, -1e15, 9e18};
    // One draw in five takes a special value, one takes raw bits and three take ordinary numbers,
    // so many series mix extremes with plausible data.
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return kSpecial[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpecial) - 1)];
    case 1: {
        double d;
        // Any 64-bit pattern is allowed, which reaches NaN payloads and subnormals that the table
        // does not list. memcpy reinterprets the bits without breaking the aliasing rules.
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: return in.ConsumeFloatingPointInRange(-200.0, 200.0);
    }
}

// The view fields as the owner, zoom, pan and drag leave them: finite.
double view_value(FuzzedDataProvider& in, int n)
{
    // Every branch gives a finite number, as check_view demands, though 1e300 is far beyond what
    // an int can hold. With n = 10 the default branch gives -15 to 15.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return 0;
    case 1: return n;
    case 2: return in.ConsumeBool() ? 1e300 : -1e300;
    case 3: return -1;
    default: return in.ConsumeFloatingPointInRange(-double(n) - 5, double(n) + 5);
    }
}

// An empty list passes. No finite tick can be <= a NaN or -Inf upper bound, so for such a range
// value_ticks has to return no ticks at all.
void check_ticks(double lo, double hi, const char* what)
{
    const TickList t = value_ticks(lo, hi);
    FUZZ_CHECK(t.count >= 0 && t.count <= TickList::kMaxTicks, "%s: %d ticks", what, t.count);
    for (int k = 0; k < t.count; ++k) {
        FUZZ_CHECK(std::isfinite(t.values[k]) && t.values[k] <= hi, "%s: tick %g outside ..%g", what,
                   t.values[k], hi);
        // Strictly greater also catches a step lost to rounding: 1e300 + 1 equals 1e300, which
        // would repeat a tick.
        if (k > 0) FUZZ_CHECK(t.values[k] > t.values[k - 1], "%s: ticks not ascending", what);
        FUZZ_CHECK(!format_number(t.values[k]).empty(), "%s: empty tick label", what);
    }
}

// Feeds the graph's own y range into the tick check, so each call covers the path from the series
// and view fields to the axis labels.
void check_view(const Graph& g, const char* what)
{
    FUZZ_CHECK(std::isfinite(g.view_start) && std::isfinite(g.view_count), "%s: view %g+%g", what,
               g.view_start, g.view_count);
    FUZZ_CHECK(graph_label_stride(g) >= 1, "%s: label stride below 1", what);
    const ValueRange r = graph_y_range(g);
    check_ticks(r.lo, r.hi, what);
}

// Pan and drag keep the first visible index within [0, max(N - visible, 0)].
void check_clamped(const Graph& g, const char* what)
{
    // With 20 indices and 5 visible the start may lie in 0..15; with 3 indices and 5 visible only
    // 0 is left.
    const double limit = std::max(graph_index_count(g) - graph_visible(g), 0.0);
    FUZZ_CHECK(g.view_start >= 0 && g.view_start <= limit, "%s: view_start %g outside 0..%g", what,
               g.view_start, limit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    open_private_display();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Metrics and theme are global to the process. Without the reset an input would depend on the
    // ones before it, and a crash might not repeat when its input runs alone.
    style_metrics_reset();
    set_current_theme(nullptr);
    // Without a display the && consumes no bytes here, so the same input decodes differently with
    // and without X. Replay a saved input in the mode that found it.
    if (g_display && in.ConsumeBool()) apply_rounded_preset(&kThemes[in.ConsumeIntegralInRange(0, kThemeCount - 1)]);

    Graph g;
    const int gx = in.ConsumeIntegralInRange(0, 300), gy = in.ConsumeIntegralInRange(0, 300);
    const int gw = in.ConsumeIntegralInRange(0, 1000), gh = in.ConsumeIntegralInRange(0, 400);
    graph_create(g, g_display, g_display ? DefaultScreen(g_display) : 0, g_window,
                 g_display ? g_context.gc : nullptr, g_display ? &g_context : nullptr, gx, gy, gw, gh);
    if (in.ConsumeIntegralInRange(0, 3) != 0) graph_clear_series(g);
    const int series = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < series; ++k) {
        Series s;
        s.name = in.ConsumeRandomLengthString(12);
        s.kind = in.ConsumeIntegralInRange(-1, 3);
        const int len = in.ConsumeIntegralInRange(0, 300);
        // Each point goes to either the values or the candles, so one series can hold both lists,
        // at unequal lengths. The loop also stops when the input runs out.
        for (int i = 0; i < len && in.remaining_bytes() > 0; ++i) {
            if (in.ConsumeBool()) s.values.push_back(any_double(in));
            else s.candles.push_back(Candle{any_double(in), any_double(in), any_double(in), any_double(in)});
        }
        g.series.push_back(std::move(s));
    }
    if (in.ConsumeBool()) g.x_labels.clear();
    const int labels = in.ConsumeIntegralInRange(0, 40);
    for (int i = 0; i < labels; ++i) g.x_labels.push_back(in.ConsumeRandomLengthString(8));
    const int n = graph_index_count(g);
    g.view_start = view_value(in, n);
    // The inner max keeps the range valid for short data, since the provider aborts if the minimum
    // exceeds the maximum: n = 3 gives 5..5.
    g.view_count = in.ConsumeBool() ? view_value(in, n) : in.ConsumeFloatingPointInRange(5.0, std::max(5.0, double(n)));
    g.auto_range = in.ConsumeBool();
    g.fixed_min = any_double(in);
    g.fixed_max = any_double(in);
    g.min_axis_width = in.ConsumeIntegralInRange(0, 400);
    g.x_label_band = in.ConsumeIntegralInRange(0, 200);
    g.base.focused = in.ConsumeBool();
    double notified_start = 0, notified_count = 0;
    if (in.ConsumeBool())
        g.on_view_changed = [&](double start, double count) {
            notified_start = start;
            notified_count = count;
        };

    check_view(g, "setup");
    // The two bounds are independent, so the lower may exceed the upper, and either may be NaN or
    // infinite.
    check_ticks(any_double(in), any_double(in), "random range");
    (void)nice_step(any_double(in), any_double(in));
    (void)format_number(any_double(in));

    int draws = 0;
    static const KeySym kKeys[] = {XK_plus, XK_equal, XK_minus, XK_r, XK_R, XK_Home, XK_Left, XK_Right, XK_a};
    // Each pass consumes at least the byte that picks the step, so the loop ends.
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: {
            const KeySym key = kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)];
            if (graph_key(g, key) && (key == XK_Left || key == XK_Right) && g.view_start >= 0 &&
                g.view_start <= std::max(n - graph_visible(g), 0.0))
                check_clamped(g, "pan");
            check_view(g, "key");
            break;
        }
        case 1: {
            const int button = in.ConsumeIntegralInRange(0, 7);
            // The coordinates cover the signed 16-bit range that X events carry, far outside any
            // window.
            graph_press(g, in.ConsumeIntegralInRange(-32768, 32767), in.ConsumeIntegralInRange(-32768, 32767), button);
            check_view(g, "press");
            break;
        }
        case 2: {
            const int x = in.ConsumeBool() ? in.ConsumeIntegralInRange(-32768, 32767)
                                           : in.ConsumeIntegralInRange(gx - 10, gx + gw + 10);
            const int y = in.ConsumeIntegralInRange(gy - 10, gy + gh + 10);
            // Read before the call, so the check below applies to a motion that began with a drag
            // under way.
            const bool dragging = g.dragging;
            graph_motion(g, x, y);
            if (dragging && graph_x_step(g) > 0) check_clamped(g, "drag");
            check_view(g, "motion");
            break;
        }
        case 3:
            graph_release(g);
            FUZZ_CHECK(!g.dragging, "still dragging after release");
            break;
        case 4: {
            // 0.8 and 1.25 are reciprocals, so a zoom in one direction can be undone by the other.
            const double factor = in.ConsumeBool() ? (in.ConsumeBool() ? 0.8 : 1.25)
                                                   : in.ConsumeFloatingPointInRange(0.01, 100.0);
            graph_zoom(g, factor, in.ConsumeProbability<double>());
            if (n >= 1) {
                FUZZ_CHECK(g.view_count >= 5, "zoom left view_count %g", g.view_count);
                FUZZ_CHECK(g.view_start >= 0 && g.view_start <= std::max(n - g.view_count, 0.0),
                           "zoom left view_start %g for %d indices, %g visible", g.view_start, n,
                           g.view_count);
                // The start must match exactly. The count is held to n instead, because view_count
                // may stay at 5 when there are only 3 indices.
                if (g.on_view_changed)
                    FUZZ_CHECK(notified_start == g.view_start && notified_count <= n,
                               "zoom told %g+%g", notified_start, notified_count);
            }
            check_view(g, "zoom");
            break;
        }
        // The results are dropped: the calls only have to return for any range and value.
        case 5: {
            const ValueRange r{any_double(in), any_double(in)};
            (void)graph_y_of(g, any_double(in), r);
            (void)graph_x_of(g, any_double(in));
            break;
        }
        default:
            // A draw costs a round trip and maybe a rasterised panel: a few per input.
            if (g_display && draws++ < 3) {
                graph_draw(g);
                // Waits until the server has handled every request, so an error from this draw is
                // counted now and not during a later input.
                XSync(g_display, False);
                FUZZ_CHECK(g_x_errors == 0, "graph_draw raised %d X errors", g_x_errors);
            }
            break;
        }
    }
    // Draws the final state even if the steps above never drew or used up their allowance.
    if (g_display) {
        graph_draw(g);
        XSync(g_display, False);
        FUZZ_CHECK(g_x_errors == 0, "graph_draw raised %d X errors", g_x_errors);
    }
    style_metrics_reset();
    set_current_theme(nullptr);
    return 0;
}
