// The display going wrong under the built program: its X server killed at random moments of a
// logging run (PYRO_XKILL_RUNS runs), and 16-bit and 30-bit screens, where the rounded look of
// a theme must give way to the plain one.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/reliability/fault_util.h"
#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"
#include "toolkit/render/theme.h"

namespace {

void kill_server(XvfbServer& server)
{
    if (server.pid <= 0) return;
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

// Raw pixel values of the window, read on its own server.
struct WindowPixels {
    int width = 0, height = 0;
    std::vector<unsigned long> px;
    unsigned long at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

WindowPixels read_window(Display* dpy, Window w)
{
    WindowPixels p;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, w, &wa)) return p;
    XImage* img = XGetImage(dpy, w, 0, 0, unsigned(wa.width), unsigned(wa.height), AllPlanes, ZPixmap);
    if (!img) return p;
    p.width = wa.width;
    p.height = wa.height;
    p.px.resize(size_t(p.width) * size_t(p.height));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.px[size_t(y) * size_t(p.width) + size_t(x)] = XGetPixel(img, x, y);
    XDestroyImage(img);
    return p;
}

// Pixels of a band that differ from the window background (its bottom right corner).
int inked_pixels(const WindowPixels& p, int x1, int y1, int x2, int y2)
{
    const unsigned long background = p.at(p.width - 2, p.height - 2);
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) n += p.at(x, y) != background;
    return n;
}

// A channel of a raw pixel through its mask: the value and its number of bits.
struct Channel {
    unsigned long value;
    int bits;
};

Channel channel(unsigned long px, unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    int bits = 0;
    for (unsigned long m = mask; m & 1; m >>= 1) ++bits;
    return Channel{(px >> shift) & mask, bits};
}

// 0xRRGGBB of a raw TrueColor pixel, each channel cut to its top 8 bits.
uint32_t pixel_rgb(const Visual* v, unsigned long px)
{
    uint32_t rgb = 0;
    for (unsigned long mask : {v->red_mask, v->green_mask, v->blue_mask}) {
        const Channel c = channel(px, mask);
        rgb = rgb << 8 | uint32_t(c.bits >= 8 ? c.value >> (c.bits - 8) : c.value << (8 - c.bits));
    }
    return rgb;
}

// Whether every channel of a pixel of a deeper visual is what the server makes of an 8-bit
// colour request: c << 8 (alloc_color) or c * 257 (the window background) cut to the channel's
// bits. Whatever a drawing composed by other means (or garbled) is rarely so.
bool from_8bit_colours(const Visual* v, unsigned long px)
{
    for (unsigned long mask : {v->red_mask, v->green_mask, v->blue_mask}) {
        const Channel c = channel(px, mask);
        if (c.bits <= 8) continue;
        const unsigned long c8 = c.value >> (c.bits - 8);
        if (c.value != (c8 << 8) >> (16 - c.bits) && c.value != (c8 * 257) >> (16 - c.bits)) return false;
    }
    return true;
}

// The graph's box in the window.
constexpr struct {
    int x1, y1, x2, y2;
} kGraph{20, 100, 940, 290};

struct ThemedRun {
    int depth = 0;
    int shadow = -1;   // inked pixels just below the button row: the rounded look's soft shadow
    int buttons = -1;  // inked pixels of the button row itself
    uint32_t graph_rgb = 0;  // the commonest colour inside the graph, as 0xRRGGBB
    int foreign = -1;  // pixels of the window no 8-bit colour request gives (0 at 24 bits and below)
    WindowPixels pixels;
    RunResult result;
    std::string error;
};

// pyrolark with a theme (which asks for the rounded look) on a fresh server of that depth:
// the window's pixels after it has drawn, then a close request.
// `before`, when given, runs on the test's own connection before the program starts.
ThemedRun run_themed(const char* screen, const std::function<void(Display*)>& before = {})
{
    ThemedRun out;
    XvfbServer server;
    if (!xvfb_start(server, out.error, screen)) return out;
    Display* dpy = XOpenDisplay(server.display_name.c_str());
    if (dpy && before) before(dpy);
    Child c;
    Job job;
    job.args = {"--theme", kThemes[0].name};
    job.env = {{"DISPLAY", server.display_name}};
    job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};
    if (dpy && child_spawn(c, job)) {
        out.depth = DefaultDepth(dpy, DefaultScreen(dpy));
        Window w = wait_for_child_window(dpy, c, 30);
        // The first frame is drawn before the first event is read; the tracking line or the
        // no-sensor line comes after it.
        if (w && child_wait_output(c, "pyrolark: ", 30)) {
            child_pump(c, 0.5);
            const WindowPixels& p = out.pixels = read_window(dpy, w);
            out.shadow = inked_pixels(p, 345, 580, 900, 596);
            out.buttons = inked_pixels(p, 380, 545, 935, 580);
            const Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
            std::map<uint32_t, int> graph_colours;
            for (int y = kGraph.y1; y < kGraph.y2; ++y)
                for (int x = kGraph.x1; x < kGraph.x2; ++x) ++graph_colours[pixel_rgb(v, p.at(x, y))];
            out.graph_rgb = std::max_element(graph_colours.begin(), graph_colours.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
            out.foreign = 0;
            for (unsigned long px : p.px) out.foreign += !from_8bit_colours(v, px);
            send_close_request(dpy, w);
        } else {
            out.error = "no window or no report: " + c.err;
        }
        out.result = child_finish(c, 30);
    } else {
        out.error = "no connection or no child";
    }
    if (dpy) XCloseDisplay(dpy);
    xvfb_stop(server);
    return out;
}

}  // namespace

// Ended by the X library's I/O error handler, the program must still have closed its log.
TEST(FaultDisplay, ServerKilledMidRunEndsTheProgramAndClosesTheLog)
{
    REQUIRE_X_DISPLAY();
    const int runs = env_count("PYRO_XKILL_RUNS", 8);
    std::mt19937 rng(unsigned(env_count("PYRO_FAULT_SEED", 20261222)));
    const std::string dir = make_temp_dir("pyro-fault-x-");
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const std::string log = dir + "/run" + std::to_string(i) + ".csv";
        const char* interval = rng() % 2 ? "0.01" : "0.2";
        const double delay_s = double(rng() % 600) / 1000.0;
        SCOPED_TRACE("run " + std::to_string(i) + ", interval " + interval + ", killed after " +
                     std::to_string(int(delay_s * 1000)) + " ms");
        XvfbServer server;
        std::string error;
        ASSERT_TRUE(xvfb_start(server, error)) << error;
        Job job;
        job.args = {"--logging", log, "--interval", interval};
        job.env = {{"DISPLAY", server.display_name},
                    // Xlib ends the process from inside its I/O error path; the connection's
                    // own memory is never freed there.
                    asan_options_with("detect_leaks=0")};
        job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};
        Child c;
        ASSERT_TRUE(child_spawn(c, job));
        const bool logging = wait_for_lines(c, log, ",sample,", 1, 30);
        if (logging) child_pump(c, delay_s);
        kill_server(server);
        const RunResult r = child_finish(c, 30);
        const std::string why = log_fault(read_file(log));
        const bool ok = logging && !r.timed_out && r.term_signal == 0 && r.exit_status == 1 && why.empty();
        failures += !ok;
        EXPECT_TRUE(logging) << r.err;
        EXPECT_FALSE(r.timed_out) << "still running 30 s after its server died";
        EXPECT_EQ(r.term_signal, 0) << r.err;
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_EQ(why, "") << read_file(log);
    }
    remove_tree(dir);
    print_figure("fault-xserver-killed", "runs=%d failures=%d", runs, failures);
}

// What a screen whose visual the rasteriser declines must show: the buttons drawn, without the
// rounded look's shadow, and the program ended by the close request as usual.
void expect_plain_look(const ThemedRun& run)
{
    EXPECT_GT(run.buttons, 1000) << "the buttons were not drawn";
    EXPECT_EQ(run.shadow, 0) << "shadow pixels drawn";
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.term_signal, 0);
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
}

int plain_look_failures(const ThemedRun& run)
{
    return int(run.buttons <= 1000 || run.shadow != 0 || run.result.timed_out || run.result.exit_status != 0 ||
               !run.result.err.empty());
}

// The rasteriser needs 24 bits or more: on a 16-bit screen the theme's rounded look falls back
// to plain drawing, without a shadow, and the program runs and ends as usual. The same run on
// a 24-bit screen shows the shadow, so the probe is known to see it.
TEST(FaultDisplay, SixteenBitScreenRunsWithThePlainLook)
{
    REQUIRE_X_DISPLAY();
    const ThemedRun deep = run_themed("1280x1024x24");
    ASSERT_EQ(deep.error, "");
    ASSERT_EQ(deep.depth, 24);
    EXPECT_GT(deep.shadow, 100) << "no shadow under the buttons on the 24-bit screen";

    const ThemedRun shallow = run_themed("1280x1024x16");
    ASSERT_EQ(shallow.error, "");
    ASSERT_EQ(shallow.depth, 16);
    expect_plain_look(shallow);
    print_figure("fault-16bit", "runs=1 failures=%d shadow_pixels_24bit=%d shadow_pixels_16bit=%d",
                 plain_look_failures(shallow), deep.shadow, shallow.shadow);
}

// Deeper is not enough: with 10 bits per channel the rasteriser's 0x00RRGGBB pixels would be
// read as other colours (the graph teal instead of the theme's, cyan halos round the boxes).
// The plain look is drawn instead: the graph's interior in the theme's background, and every
// pixel of the window a colour the program asked for.
TEST(FaultDisplay, ThirtyBitScreenRunsWithThePlainLook)
{
    REQUIRE_X_DISPLAY();
    const ThemedRun deep = run_themed("1280x1024x30");
    ASSERT_EQ(deep.error, "");
    ASSERT_EQ(deep.depth, 30);
    expect_plain_look(deep);
    const uint32_t theme_background = kThemes[0].colors_hex[kBackground];
    EXPECT_EQ(deep.graph_rgb, theme_background)
        << std::hex << "graph interior 0x" << deep.graph_rgb << ", theme background 0x" << theme_background;
    EXPECT_EQ(deep.foreign, 0) << "pixels in no colour the program asked for";
    print_figure("fault-30bit", "runs=1 failures=%d graph_rgb=%06x theme_rgb=%06x foreign_pixels=%d",
                 int(plain_look_failures(deep) || deep.graph_rgb != theme_background || deep.foreign != 0),
                 unsigned(deep.graph_rgb), unsigned(theme_background), deep.foreign);
}

// An 8-bit PseudoColor screen whose colormap another client has taken to the last cell (all of
// them black): the theme cannot get its colours, and the window takes the plain look in the
// colours the map has. Every widget shows its text apart from its ground, none is one block.
TEST(FaultDisplay, FullEightBitColormapKeepsEveryWidgetReadable)
{
    REQUIRE_X_DISPLAY();
    int hogged = 0;
    bool full = false;
    const ThemedRun run = run_themed("1280x1024x8", [&](Display* dpy) {
        Colormap map = DefaultColormap(dpy, DefaultScreen(dpy));
        for (unsigned n = 256; n > 0;) {
            unsigned long pixels[256];
            if (!XAllocColorCells(dpy, map, False, nullptr, 0, pixels, n)) {
                n /= 2;
                continue;
            }
            for (unsigned i = 0; i < n; ++i) {
                XColor black{};
                black.pixel = pixels[i];
                black.flags = DoRed | DoGreen | DoBlue;
                XStoreColor(dpy, map, &black);
            }
            hogged += int(n);
        }
        XColor odd = {};
        odd.red = 0x1234, odd.green = 0x5678, odd.blue = 0x9abc;
        odd.flags = DoRed | DoGreen | DoBlue;
        full = !XAllocColor(dpy, map, &odd);
        XSync(dpy, False);  // the connection stays open, and the cells taken, for the run
    });
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.depth, 8);
    ASSERT_TRUE(full) << "the colormap was not filled by " << hogged << " cells";
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    struct Box {
        const char* what;
        int x1, y1, x2, y2;
    } boxes[] = {
        {"graph", 22, 102, 938, 288},        {"list", 22, 302, 938, 528},
        {"interval entry", 107, 547, 163, 577}, {"throttle entry", 277, 547, 333, 577},
        {"Refresh", 347, 547, 443, 577},     {"Stop", 457, 547, 533, 577},
        {"Show example data", 547, 547, 723, 577}, {"Run selftest", 737, 547, 898, 577},
    };
    int failures = 0;
    for (const Box& b : boxes) {
        std::map<unsigned long, int> count;
        for (int y = b.y1; y < b.y2; ++y)
            for (int x = b.x1; x < b.x2; ++x) ++count[run.pixels.at(x, y)];
        // The ground is the commonest pixel; the text (and lines) must be a good many others.
        int ground = 0;
        for (const auto& [px, n] : count) ground = std::max(ground, n);
        const int area = (b.x2 - b.x1) * (b.y2 - b.y1);
        const bool readable = count.size() >= 2 && area - ground >= 20;
        EXPECT_TRUE(readable) << b.what << ": " << count.size() << " pixel values, " << area - ground
                              << " pixels apart from its ground";
        failures += !readable;
    }
    print_figure("fault-full-8bit-colormap", "runs=1 failures=%d hogged_cells=%d", failures, hogged);
}
