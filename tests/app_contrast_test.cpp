// Every theme readable, judged from the window's own pixels: the texts against what they sit
// on, the selected row against the others, and every caption seen whole.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <X11/Xlib.h>

#include "app/options.h"
#include "app/window.h"
#include "tests/window_test_util.h"
#include "app/x_handles.h"
#include "app/publish.h"
#include "tests/session_test_util.h"
#include "tests/support/contrast.h"
#include "tests/support/xserver.h"
#include "toolkit/render/theme.h"

namespace {

MainWindowUi& ui() { return main_window_ui(); }

// Lower bounds for the ratios checked below: this one for a text against its ground, the next for
// a marked row's ground against a plain row's.
constexpr double kTextContrast = 4.5;
constexpr double kSelectionContrast = 1.5;

// GoogleTest accepts only letters, digits and underscores in a parameterized test's name, so
// "github-dark" becomes "github_dark".
std::string theme_param_name(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

const char* const kThemeNames[] = {"github-dark", "one-dark",       "dracula",        "monokai",
                                   "tokyo-night", "catppuccin-mocha", "nord",         "solarized-dark",
                                   "gruvbox-dark", "github-light",  "catppuccin-latte", "solarized-light"};

// The pixels a string takes in a font, drawn alone.
long string_ink_pixels(Display* dpy, XFontStruct* font, const std::string& text)
{
    // Two pixels of margin on each side keep the glyphs clear of the pixmap's edges.
    const int w = XTextWidth(font, text.data(), int(text.size())) + 4, h = font->ascent + font->descent + 4;
    const Pixmap p = XCreatePixmap(dpy, DefaultRootWindow(dpy), unsigned(w), unsigned(h),
                                   unsigned(DefaultDepth(dpy, DefaultScreen(dpy))));
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    // A new pixmap's contents are undefined, so it is filled with black before the white text is
    // drawn.
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, p, gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(dpy, gc, 0xffffff);
    XSetFont(dpy, gc, font->fid);
    XDrawString(dpy, p, gc, 2, 2 + font->ascent, text.data(), int(text.size()));
    const Capture c = capture_grab(dpy, p, w, h);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, p);
    return ink_pixel_count(c, Box{0, 0, w, h});
}

// An inset is taken off both sides: insets of 10 and 9 make the box 20 narrower and 18 lower.
Box widget_box(const Widget& w, int inset_x = 0, int inset_y = 0)
{
    return Box{w.left + inset_x, w.top + inset_y, w.right - w.left - 2 * inset_x, w.bottom - w.top - 2 * inset_y};
}

struct FixtureZone {
    const char* name;
    long mdeg, rise;  // the first reading and the rise per tick
};
// "heading" gains 1.5 C a tick, 45 C/min at 2 s a tick. After six ticks it reads 69 C, so 95 C is
// about 0.6 minutes away. MarkedRowsStandOutFromTheOthers relies on this order of the zones.
const FixtureZone kZones[] = {{"past", 96000, 0}, {"heading", 60000, 1500}, {"steady", 40000, 0}, {"cool", 35000, 0}};

// The top of row `row` of the list as it is scrolled.
int row_top(const ListView& l, int row) { return l.base.top + l.header_height + 2 + (row - l.first_visible) * l.row_height; }

// Leaves out the scroll bar's strip and one pixel at the top and bottom, so that neighbouring rows
// do not count.
Box row_box(const ListView& l, int row)
{
    return Box{l.base.left + 8, row_top(l, row) + 1, l.base.right - l.base.left - 12 - kListScrollBarWidth, l.row_height - 2};
}

// Each test gets a fresh window in one theme, fed from a fake sysfs tree. SetUp takes a single
// picture of it, and the tests judge that picture using the widgets' current geometry.
class ThemeContrast : public ::testing::TestWithParam<const char*> {
protected:
    FakeSys sys;
    Capture shot;

    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        unsetenv("FERNKIT_ROUNDED");
        monitor_reset_global();
        ASSERT_TRUE(fake_sys_create(sys));
        // Past its limit, heading there within the warning time, and two steady zones.
        for (int i = 0; i < 4; ++i) {
            fake_sys_write(sys, thermal_type(i), kZones[i].name + std::string("\n"));
            fake_sys_write(sys, thermal_temp(i), std::to_string(kZones[i].mdeg) + "\n");
        }
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        // The theme is set before the window opens and draws.
        theme_use(theme_find(GetParam()));
        main_window_open(dpy, CommonOptions{});
        XEvent ev;
        // Blocks until the server reports the window exposed; anything drawn before it is mapped
        // would be lost.
        XWindowEvent(dpy, main_window, ExposureMask, &ev);
        capture_stdout([&] {
            publish(start_tracking_from(sys.root.c_str()));
            // Six ticks: a warning needs 10 s of samples.
            for (int tick = 1; tick <= 6; ++tick) {
                // The new readings must be in the files before sample_tick reads them.
                for (int i = 0; i < 4; ++i)
                    fake_sys_write(sys, thermal_temp(i), std::to_string(kZones[i].mdeg + kZones[i].rise * tick) + "\n");
                publish(sample_tick());
            }
        });
        // The selection on the last row, so that the flagged rows show their tones.
        ui().zone_list.selected = int(ui().zone_list.rows.size()) - 1;
        // The selection was set directly in the list's field, so the window is drawn again, and
        // XSync makes the server finish that drawing before the capture.
        redraw_all();
        XSync(main_display, False);
        shot = capture_grab(main_display, main_window, 960, 680);
        ASSERT_EQ(shot.width, 960);
    }

    // Also runs when SetUp stopped early, so the window is closed only if a display was opened.
    void TearDown() override
    {
        monitor_reset_global();
        if (main_display) close_main_window();
        main_window = 0;
        theme_use(nullptr);
        fake_sys_remove(sys);
    }

    // Ink is required as well as contrast, because a text that was never drawn has no colour to
    // judge. Both checks let the test go on, so one run reports every failing text.
    void expect_text(const char* what, Box box)
    {
        const TextInk t = text_ink_measure(shot, box);
        EXPECT_GT(t.ink_pixels, 0) << what << ": no text seen";
        EXPECT_GE(t.ratio, kTextContrast) << what << ": ink " << rgb_hex(t.ink) << " on " << rgb_hex(t.worst_background) << " (mostly "
                                       << rgb_hex(t.background) << ")";
    }
};

TEST_P(ThemeContrast, TextsStandOutFromWhatTheySitOn)
{
    const Label* labels[] = {&ui().title_label, &ui().activity_label, &ui().overview_label, &ui().interval_caption,
                             &ui().throttle_caption, &ui().summary_label};
    for (const Label* l : labels) expect_text(l->base.text.c_str(), widget_box(l->base));
    const Widget* controls[] = {&ui().interval_entry.base, &ui().throttle_entry.base, &ui().refresh_button.base,
                                &ui().stop_button.base,    &ui().example_button.base, &ui().selftest_button.base};
    // The inset keeps the control's border out of the measurement.
    for (const Widget* w : controls) expect_text(w->text.c_str(), widget_box(*w, 10, 9));

    const ListView& l = ui().zone_list;
    int x = l.base.left + 2;
    for (const ListColumn& c : l.columns) {
        // Each header cell is trimmed by 3 pixels on both sides, while x advances by the full
        // column width.
        expect_text(c.name.c_str(), Box{x + 3, l.base.top + 4, c.width - 6, l.header_height - 6});
        x += c.width;
    }
    for (int row = 0; row < int(l.rows.size()); ++row) expect_text(l.rows[size_t(row)][0].c_str(), row_box(l, row));

    const Graph& g = ui().zone_graph;
    // The strip left of the plot, ending 2 pixels before it so that the plot's edge is not taken
    // for text.
    expect_text("value axis", Box{g.base.left + 4, graph_plot_top(g), graph_plot_left(g) - g.base.left - 6,
                                  graph_plot_height(g)});
    const int legend_x = graph_plot_left(g) + graph_plot_width(g) + 26;
    // Legend entries are 15 pixels apart and each box is 14 high, so entries do not overlap: entry
    // 2 starts 31 pixels below the plot's top.
    for (size_t k = 0; k < g.series.size(); ++k)
        expect_text(g.series[k].name.c_str(), Box{legend_x, graph_plot_top(g) + 12 + 15 * int(k) - 11, 200, 14});
    expect_text(ui().headline_label.base.text.c_str(), widget_box(ui().headline_label.base));
}

// The selected row and the flagged ones (past the limit, within the warning time) against a
// plain row.
TEST_P(ThemeContrast, MarkedRowsStandOutFromTheOthers)
{
    const ListView& l = ui().zone_list;
    // The rows are picked by index below, so a different count or order stops the test here.
    ASSERT_EQ(l.rows.size(), 4u);
    ASSERT_EQ(l.rows[0][0], "past");
    ASSERT_EQ(l.rows[1][0], "heading");
    ASSERT_EQ(l.selected, 3);
    // "steady" is neither flagged nor selected; the row's commonest colour stands for its ground,
    // not its text.
    const uint32_t plain = modal_color(shot, row_box(l, 2));
    for (int row : {0, 1, 3}) {
        const uint32_t marked = modal_color(shot, row_box(l, row));
        EXPECT_GE(contrast_ratio(marked, plain), kSelectionContrast)
            << l.rows[size_t(row)][0] << ": " << rgb_hex(marked) << " against " << rgb_hex(plain);
    }
}

// A caption cut off by its widget shows fewer ink pixels than the same string drawn alone in the
// same font. Core X fonts paint each pixel fully or not at all, so the two counts can be equal
// whatever the theme's colours.
TEST_P(ThemeContrast, CaptionsAreSeenWhole)
{
    const Label* labels[] = {&ui().title_label, &ui().activity_label, &ui().headline_label, &ui().overview_label,
                             &ui().interval_caption, &ui().throttle_caption, &ui().summary_label};
    for (const Label* l : labels) {
        XFontStruct* font = widget_style(l->base).font;
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(text_ink_measure(shot, widget_box(l->base)).ink_pixels,
                  string_ink_pixels(main_display, font, l->base.text))
            << '"' << l->base.text << '"';
    }
}

// Runs the three tests once for each name in kThemeNames; a theme missing from that list is not
// tested.
INSTANTIATE_TEST_SUITE_P(AllThemes, ThemeContrast, ::testing::ValuesIn(kThemeNames), theme_param_name);

}  // namespace
