/*
 * Tests labels and buttons in two ways: as bare records without a display, and by drawing on an X
 * window and reading the pixels back. The first kind counts on 8 pixels per byte, so line breaks
 * can be worked out by hand, and it calls the press, release and key functions directly. The
 * second kind uses fixtures that tie widgets to the test window and compare the ink of a known
 * colour with the expected geometry. Rounded metrics and the current theme are shared state, so
 * tests that change them must put them back.
 */
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "tests/widgets_x.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/list_view.h"

namespace {

// Records without a display: no font, so every byte measures 8 pixels.
Label plain_label(int width, const std::string& text)
{
    Label l;
    label_create(l, nullptr, 0, 0, nullptr, nullptr, 0, 0, width, 26);
    // Has to follow label_create, which fills in the default text "Label" and would otherwise
    // replace the caller's.
    label_set_text(l, text);
    return l;
}

// Right and bottom become x + width and y + height, so (10, 10, 100, 34) spans 10..110 by 10..44,
// and hit tests count both end pixels as inside.
Button plain_button(int x, int y, int width, int height)
{
    Button b;
    button_create(b, nullptr, 0, 0, nullptr, nullptr, x, y, width, height);
    return b;
}

}  // namespace

TEST(LabelLines, Mnemonics)
{
    // Pairs are taken from the left: in "a&&&b" the first two give one "&" and the third is
    // dropped as the mark for "b". A single "&" at the end marks nothing and vanishes too, so
    // "&&&" leaves just "&".
    struct Case { const char* text; const char* want; } cases[] = {
        {"&File", "File"},         {"Save && Quit", "Save & Quit"}, {"end&", "end"},
        {"a&&&b", "a&b"},          {"&&&", "&"},                    {"no amp", "no amp"},
        {"", ""},                  {"&&", "&"},
    };
    Style none;
    for (const Case& c : cases) {
        Label l = plain_label(400, c.text);
        std::vector<std::string> lines = label_build_lines(l, none);
        // Even the empty string must give one line. The assertion also guards lines[0] below.
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0], c.want) << c.text;
    }
    // With mnemonics off the ampersand is ordinary text and stays.
    Label raw = plain_label(400, "&File");
    raw.mnemonics = false;
    EXPECT_EQ(label_build_lines(raw, none), std::vector<std::string>{"&File"});
}

TEST(LabelLines, Wrapping)
{
    // Room is the width minus twice the inset of 2.
    struct Case {
        // At width 68 the room is 64 pixels, or 8 bytes: "aaa bbb" takes 56 and fits, while adding
        // " ccc" makes 88 and breaks the line. For "abc " the trailing space leaves an empty last
        // word: width 36 gives room 32, just enough for all four bytes, but width 28 gives 24, so
        // the empty word moves to a line of its own.
        int width;
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {68, "aaa bbb ccc", {"aaa bbb", "ccc"}},
        {20, "abcdefghijklmnop", {"abcdefghijklmnop"}},  // never split inside a word
        {20, "", {""}},
        {20, "a  b", {"a ", "b"}},                       // two spaces: an empty word
        {36, "abc ", {"abc "}},
        {28, "abc ", {"abc", ""}},                       // the last line closes even when empty
        {44, "tiny enormousword x", {"tiny", "enormousword", "x"}},
        {404, "one two three", {"one two three"}},
        {60, "&Open the &&door", {"Open", "the", "&door"}},
    };
    Style none;
    for (const Case& c : cases) {
        Label l = plain_label(c.width, c.text);
        l.wrap = true;
        EXPECT_EQ(label_build_lines(l, none), c.want) << c.width << " '" << c.text << "'";
    }
}

TEST(LabelLines, RoundedInsetNarrowsTheRoom)
{
    // Resets the style metrics on every way out, including a failed ASSERT, so the preset applied
    // below can't change the inset in later tests.
    RoundedOff restore;
    Label l = plain_label(96, "aaa bbb ccc");  // room 92 with inset 2, 68 with inset 14
    l.wrap = true;
    Style none;
    // The text measures 11 * 8 = 88 pixels: it fits the room of 92 but not that of 68, so the same
    // label wraps once the preset is on.
    EXPECT_EQ(label_build_lines(l, none), (std::vector<std::string>{"aaa bbb ccc"}));
    apply_rounded_preset(theme_find("nord"));
    ASSERT_TRUE(rounded_style_active());
    EXPECT_EQ(label_inset(none), 14);
    EXPECT_EQ(label_build_lines(l, none), (std::vector<std::string>{"aaa bbb", "ccc"}));
}

TEST(LabelRecord, CreateAndSetText)
{
    Label l = plain_label(100, "x");
    EXPECT_EQ(l.base.class_name, "GtkLabel");
    // A selection holds byte positions in the old text, so setting a new text must drop it; -1 at
    // both ends means none.
    l.sel_start = 0;
    l.sel_end = 1;
    label_set_text(l, "y");
    EXPECT_EQ(l.base.text, "y");
    EXPECT_EQ(l.sel_start, -1);
    EXPECT_EQ(l.sel_end, -1);
    Label fresh;
    label_create(fresh, nullptr, 0, 0, nullptr, nullptr, 5, 6, 70, 20);
    EXPECT_EQ(fresh.base.text, "Label");
    EXPECT_EQ(fresh.base.right, 75);
    EXPECT_EQ(fresh.base.bottom, 26);
    EXPECT_TRUE(fresh.base.visible && fresh.base.enabled && !fresh.base.focused);
}

TEST(ButtonInput, PressAndRelease)
{
    // Shared by all buttons that make() returns: their handlers hold a reference to this counter,
    // so it must outlive them.
    int clicks = 0;
    auto make = [&] {
        Button b = plain_button(10, 10, 100, 34);
        b.on_click = [&] { ++clicks; };
        return b;
    };
    struct Case {
        int x, y, number;
        bool want;
        const char* what;
    } presses[] = {
        {50, 20, 1, true, "inside"},      {110, 44, 1, true, "right and bottom edges"},
        {10, 10, 1, true, "top-left"},    {111, 20, 1, false, "right of the edge"},
        {50, 9, 1, false, "above"},       {50, 20, 3, false, "other button"},
    };
    // A fresh button for each case, because an accepted press leaves it pressed and focused. A
    // refused press must change neither flag.
    for (const Case& c : presses) {
        Button b = make();
        EXPECT_EQ(button_press(b, c.x, c.y, c.number), c.want) << c.what;
        EXPECT_EQ(b.pressed, c.want) << c.what;
        EXPECT_EQ(b.base.focused, c.want) << c.what;
    }

    Button b = make();
    EXPECT_FALSE(button_release(b, 50, 20, 1)) << "nothing pressed";
    ASSERT_TRUE(button_press(b, 50, 20, 1));
    EXPECT_FALSE(button_release(b, 50, 20, 3)) << "another button leaves it pressed";
    EXPECT_TRUE(b.pressed);
    // Once pressed, the button owns the release wherever it lands. Consuming it outside clears the
    // pressed state without a click, which lets the user back out by dragging away.
    EXPECT_TRUE(button_release(b, 300, 300, 1)) << "release outside is consumed";
    EXPECT_FALSE(b.pressed);
    EXPECT_EQ(clicks, 0);

    // The release may land on a different point than the press, as long as it is still inside. The
    // handler runs without a command id, but activated is set only with one.
    ASSERT_TRUE(button_press(b, 50, 20, 1));
    EXPECT_TRUE(button_release(b, 60, 30, 1));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b.activated) << "no command id";

    b.command_id = 7;
    ASSERT_TRUE(button_press(b, 50, 20, 1));
    // Hiding the button between press and release must still end the press, yet run neither the
    // handler nor the command, so the count stays at 1.
    b.base.visible = false;
    EXPECT_TRUE(button_release(b, 50, 20, 1)) << "hidden: consumed without activation";
    EXPECT_EQ(clicks, 1);
    b.base.visible = true;
    ASSERT_TRUE(button_press(b, 50, 20, 1));
    ASSERT_TRUE(button_release(b, 50, 20, 1));
    EXPECT_TRUE(b.activated);
    EXPECT_EQ(b.last_command, 7);
    EXPECT_EQ(clicks, 2);

    // A missing handler has to be skipped on activation, while the release still counts as
    // consumed.
    Button empty = plain_button(0, 0, 10, 10);  // no on_click
    ASSERT_TRUE(button_press(empty, 5, 5, 1));
    EXPECT_TRUE(button_release(empty, 5, 5, 1));
}

TEST(ButtonInput, KeysAndDisabled)
{
    int clicks = 0;
    Button b = plain_button(0, 0, 100, 34);
    b.on_click = [&] { ++clicks; };
    EXPECT_FALSE(button_key(b, XK_Return)) << "no focus yet";
    // Focus is set by hand here; in use an accepted press sets it.
    b.base.focused = true;
    EXPECT_TRUE(button_key(b, XK_Return));
    EXPECT_TRUE(button_key(b, XK_space));
    // Only the main Return key and space activate. The keypad's Enter is a separate keysym and is
    // refused.
    EXPECT_FALSE(button_key(b, XK_KP_Enter));
    EXPECT_FALSE(button_key(b, XK_a));
    EXPECT_EQ(clicks, 2);

    // Focus is still set from above, so the refusals that follow come from the disabled and then
    // the hidden state alone.
    b.base.enabled = false;
    EXPECT_FALSE(button_key(b, XK_Return));
    EXPECT_FALSE(button_press(b, 50, 17, 1));
    EXPECT_FALSE(b.pressed);
    b.base.enabled = true;
    b.base.visible = false;
    EXPECT_FALSE(button_press(b, 50, 17, 1));
    EXPECT_FALSE(button_key(b, XK_Return));
    EXPECT_EQ(clicks, 2);
}

TEST(ButtonInput, RoundedCornersAreOutside)
{
    RoundedOff restore;
    Button b = plain_button(0, 0, 100, 34);
    EXPECT_TRUE(widget_contains(b.base, 0, 0)) << "plain rectangle";
    apply_rounded_preset(theme_find("github-light"));
    ASSERT_TRUE(rounded_style_active());
    // With rounding on, points near the corners of the bounding box fall outside, while the
    // middles of the edges still count, including the last row at y = 34.
    EXPECT_FALSE(widget_contains(b.base, 1, 1));
    EXPECT_FALSE(widget_contains(b.base, 100, 34));
    EXPECT_TRUE(widget_contains(b.base, 0, 17));
    EXPECT_TRUE(widget_contains(b.base, 50, 34));
    EXPECT_FALSE(button_press(b, 1, 1, 1));
    EXPECT_TRUE(button_press(b, 50, 17, 1));
    EXPECT_FALSE(button_release(b, 1, 1, 1) && b.activated);
}

// ---- drawing on the private X server

class LabelDraw : public WidgetWindow {
protected:
    // Scans match this colour exactly, and it equals the text colour {20, 20, 20} that the window
    // fixture gives its only style.
    static constexpr uint32_t kText = 0x141414;  // the default style's text colour

    Label make(int x, int y, int w, int h, const std::string& text)
    {
        Label l;
        label_create(l, dpy, screen, win, gc, &ctx, x, y, w, h);
        label_set_text(l, text);
        return l;
    }
    // Wipes earlier ink back to the window background; without this a later scan would also count
    // what the previous draw left.
    void clear() { XClearWindow(dpy, win); }
};

TEST_F(LabelDraw, AlignmentPlacesTheText)
{
    const std::string text = "HELLO";
    const int tw = text_width(font(), text);
    // Height of one text line: the font's ascent and descent plus 2 pixels of spacing.
    const int a = font()->ascent + font()->descent + 2;
    InkBox at[3];
    const double aligns[3] = {0.0, 0.5, 1.0};
    for (int k = 0; k < 3; ++k) {
        clear();
        Label l = make(10, 10, 300, 40, text);
        l.h_align = aligns[k];
        label_draw(l);
        at[k] = scan(0, 0, win_width, win_height, kText);
        ASSERT_GT(at[k].count, 0) << aligns[k];
    }
    // Ink offsets follow x = left + inset + trunc(free * align).
    EXPECT_GE(at[0].x1, 12);
    // The glyph's own left margin may move the first ink by up to 2 pixels. The next two checks
    // compare differences between draws of the same text, so that margin cancels out and the match
    // can be exact.
    EXPECT_LE(at[0].x1, 12 + 2);
    EXPECT_EQ(at[1].x1 - at[0].x1, int((296 - tw) * 0.5));
    // The free space is 300 - 2 * 2 = 296 less the text width. Right alignment uses all of it,
    // centring half of it, cut to a whole pixel.
    EXPECT_EQ(at[2].x1 - at[0].x1, 296 - tw);
    EXPECT_LE(at[2].x2, 310 - 2);
    // Vertically centred block: baseline at top + trunc((40 - a) / 2) + ascent.
    const int baseline = 10 + (40 - a) / 2 + font()->ascent;
    EXPECT_LE(at[0].y2, baseline + font()->descent - 1);
    EXPECT_GE(at[0].y1, baseline - font()->ascent);
}

TEST_F(LabelDraw, LinesStopAtTheBottomEdge)
{
    const int a = font()->ascent + font()->descent + 2;
    // Tall enough for two and a half lines. The text wraps to at least three, so the third one
    // needs 3 * a and must be left out whole, not clipped.
    Label l = make(10, 20, 60, 2 * a + a / 2, "one two three four five");
    l.wrap = true;
    l.v_align = 0.0;
    ASSERT_GE(label_build_lines(l, ctx.styles[0]).size(), 3u);
    label_draw(l);
    InkBox ink = scan(0, 0, win_width, win_height, kText);
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.y1, 20);
    EXPECT_LT(ink.y2, 20 + 2 * a) << "the third line would cross the bottom";

    // Centred and taller than the label: the first line starts above the top.
    clear();
    // Keeps the default centring. The offset is (height - block) / 2, so a two-line block in a
    // label one line high starts half a line above the top.
    Label tall = make(10, 100, 60, a, "one two three");
    tall.wrap = true;
    label_draw(tall);
    InkBox t = scan(0, 0, win_width, win_height, kText);
    ASSERT_GT(t.count, 0);
    EXPECT_LT(t.y1, 100);
    EXPECT_LE(t.y2, 100 + a);
}

TEST_F(LabelDraw, HighlightAndDisabledColour)
{
    Label l = make(10, 10, 300, 26, "&abcdef");
    l.show_selection = true;
    // Set after make(), because label_set_text clears the selection.
    l.sel_start = 2;   // measured on the raw text: "&a" before it
    l.sel_end = 99;    // cut at the end of the text
    label_draw(l);
    const uint32_t sel = 0xa0bee6;
    InkBox hl = scan(0, 0, win_width, win_height, sel);
    ASSERT_GT(hl.count, 0);
    const int cw = text_width(font(), "a");
    EXPECT_EQ(hl.x1, 12 + 2 * cw);
    // The end 99 is cut to the 7 bytes of "&abcdef", and x2 is the last pixel inside, hence the
    // minus 1. Using one character width for all positions relies on the fixed-width font.
    EXPECT_EQ(hl.x2, 12 + 7 * cw - 1);

    clear();
    l.sel_start = 3;
    l.sel_end = 3;
    label_draw(l);
    EXPECT_EQ(scan(0, 0, win_width, win_height, sel).count, 0) << "empty range";

    clear();
    l.wrap = true;
    l.base.text = "ab cd ef";
    // Moving the right edge is enough to narrow the label to 30 pixels, which forces the text onto
    // several lines. The highlight is drawn only for a single line.
    l.base.right = l.base.left + 30;
    l.sel_start = 0;
    l.sel_end = 2;
    label_draw(l);
    EXPECT_EQ(scan(0, 0, win_width, win_height, sel).count, 0) << "several lines";

    clear();
    Label off = make(10, 10, 300, 26, "Disabled");
    off.base.enabled = false;
    label_draw(off);
    EXPECT_EQ(scan(0, 0, win_width, win_height, kText).count, 0);
    // Greyed text must really be there: the zero count above would also hold if nothing had been
    // drawn.
    EXPECT_GT(scan(0, 0, win_width, win_height, 0x8c8c8c).count, 0);
}

TEST_F(LabelDraw, NoFontDrawsNothing)
{
    // A context without any style has no font to draw with. The label asks for a highlight too, so
    // neither text nor selection may appear.
    WindowContext empty;
    empty.display = dpy;
    empty.screen = screen;
    Label l;
    label_create(l, dpy, screen, win, gc, &empty, 10, 10, 200, 26);
    label_set_text(l, "invisible");
    l.show_selection = true;
    l.sel_start = 0;
    l.sel_end = 3;
    label_draw(l);
    // Passing false makes the scan count pixels that are not white, so a mark of whatever colour
    // would fail the test.
    EXPECT_EQ(scan(0, 0, win_width, win_height, 0xffffff, false).count, 0);
}

class ButtonDraw : public WidgetWindow {
protected:
    Button make(int x, int y, int w, int h, const char* caption)
    {
        Button b;
        button_create(b, dpy, screen, win, gc, &ctx, x, y, w, h);
        b.base.text = caption;
        return b;
    }
};

TEST_F(ButtonDraw, PressedFaceOutlineAndFocusRing)
{
    // Covers x 20..120 and y 20..54. Sample points at x = 30 keep clear of the centred caption,
    // the outline at 21 and the focus ring at 23.
    Button b = make(20, 20, 100, 34, "Go");
    button_draw(b);
    EXPECT_EQ(pixel(30, 37), 0xe1e1e1u) << "face";
    EXPECT_EQ(pixel(23, 37), 0xe1e1e1u) << "no ring before focus";

    // The press both sets the pressed state and takes the focus, so this one call brings out the
    // darker face and the ring.
    ASSERT_TRUE(button_press(b, 50, 30, 1));
    button_draw(b);
    EXPECT_EQ(pixel(30, 37), 0x787878u) << "pressed colour as the face";
    EXPECT_EQ(pixel(23, 37), 0x3c3c3cu) << "focus ring at left + 3";
    EXPECT_EQ(pixel(70, 23), 0x3c3c3cu);
    EXPECT_GT(scan(20, 20, 100, 34, 0x141414).count, 0) << "caption";

    // Drawn again without clearing the window: the normal face has to cover the pressed one by
    // itself.
    button_release(b, 50, 30, 1);
    b.outlined = true;
    button_draw(b);
    EXPECT_EQ(pixel(30, 37), 0xe1e1e1u);
    EXPECT_EQ(pixel(21, 37), 0x3c3c3cu) << "outline at left + 1";
    // Works out as 20 + 1 + 32 = 53, one pixel inside the bottom edge at 54.
    EXPECT_EQ(pixel(70, 53), 0x3c3c3cu) << "outline bottom at top + 1 + (height - 2)";
}

TEST_F(ButtonDraw, DisabledCaption)
{
    Button b = make(20, 20, 100, 34, "Off");
    b.base.enabled = false;
    button_draw(b);
    EXPECT_EQ(scan(20, 20, 100, 34, 0x141414).count, 0);
    EXPECT_GT(scan(20, 20, 100, 34, 0x8c8c8c).count, 0);
}

TEST_F(ButtonDraw, RoundedPressedFaceKeepsThePressedColour)
{
    RoundedOff restore;
    apply_rounded_preset(theme_find("github-light"));
    ASSERT_TRUE(rounded_style_active());
    // The empty caption keeps the sampled centre (70, 37) free of text. Setting pressed directly
    // also leaves the button without focus, so no ring is drawn.
    Button b = make(20, 20, 100, 34, "");
    b.pressed = true;
    button_draw(b);
    // A vertical gradient between lighter and darker of the pressed colour (120).
    const uint32_t mid = pixel(70, 37);
    // Splits the 0xRRGGBB value. The pressed colour is a neutral grey, so the gradient must keep
    // the three channels equal.
    const int r = int(mid >> 16), g = int((mid >> 8) & 0xff), bl = int(mid & 0xff);
    EXPECT_EQ(r, g);
    EXPECT_EQ(g, bl);
    EXPECT_GE(r, 113);
    EXPECT_LE(r, 130);
    EXPECT_NE(pixel(20, 20), mid) << "the cut-off corner is not face";
}

// Constructors copy the current theme's slots; without a theme they keep their own greys.
TEST(WidgetThemes, ConstructorsCopyTheCurrentTheme)
{
    const Theme* nord = theme_find("nord");
    // Checked before the theme is made current, so an early return here leaves the shared theme
    // untouched.
    ASSERT_NE(nord, nullptr);
    set_current_theme(nord);
    Label l;
    label_create(l, nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    TextEntry e;
    entry_create(e, nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    Graph g;
    graph_create(g, nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    ListView v;
    list_create(v, nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    // Cleared before the checks: the widgets must hold their own copies of the colours, and the
    // lists and graphs created further down must see no theme.
    set_current_theme(nullptr);

    EXPECT_EQ(l.disabled_text_rgb, nord->color(kMuted));
    EXPECT_EQ(l.selection_rgb, (Rgb{160, 190, 230})) << "not from the theme";
    EXPECT_EQ(e.bg_rgb, nord->color(kBackground));
    EXPECT_EQ(e.disabled_bg_rgb, nord->color(kSurface));
    EXPECT_EQ(e.focus_border_rgb, nord->color(kAccent));
    EXPECT_EQ(e.selection_rgb, nord->color(kSelection));
    EXPECT_EQ(e.placeholder_rgb, nord->color(kMuted));
    EXPECT_EQ(e.caret_rgb, nord->color(kForeground));
    EXPECT_EQ(g.bg_rgb, nord->color(kBackground));
    EXPECT_EQ(g.grid_rgb, nord->color(kBorder));
    EXPECT_EQ(g.axis_rgb, nord->color(kMuted));
    EXPECT_EQ(v.bg_rgb, nord->color(kBackground));
    EXPECT_EQ(v.grid_rgb, nord->color(kBorder));
    EXPECT_EQ(v.disabled_text_rgb, nord->color(kMuted));
    EXPECT_EQ(v.selection_rgb, (Rgb{180, 205, 240}));

    // Created with no theme current, so the grid colours fall back to fixed greys, and the list's
    // differs from the graph's.
    ListView plain;
    list_create(plain, nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    EXPECT_EQ(plain.grid_rgb, (Rgb{215, 215, 215}));
    Graph plain_graph;
    graph_create(plain_graph, nullptr, 0, 0, nullptr, nullptr, 0, 0, 10, 10);
    EXPECT_EQ(plain_graph.grid_rgb, (Rgb{225, 225, 225}));
}
