/*
 * Checks the text entry in two layers. The first tests build entries without a display or font, so
 * caret, scroll and origin values can be worked out by hand from 8 pixels a byte; they send
 * presses, drags and keys and read the record's fields. The EntryDraw tests work with a real
 * window, drawing entries and reading pixels back, or looking up a key event. Tests write caret,
 * anchor and options straight into the record, and the order counts: entry_set_text places caret,
 * anchor and scroll, so a test that wants others sets them afterwards.
 */
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <string>

#include "tests/widgets_x.h"
#include "toolkit/widgets/entry.h"

namespace {

// No display and no font: every byte is 8 pixels wide and the inset is 8.
TextEntry plain_entry(const std::string& text, int width = 100)
{
    TextEntry e;
    entry_create(e, nullptr, 0, 0, nullptr, nullptr, 0, 0, width, 34);
    entry_set_text(e, text);
    // entry_key refuses keys without focus, so the editing tests need an entry that starts
    // focused.
    e.base.focused = true;
    return e;
}

}  // namespace

TEST(EntryRecord, Defaults)
{
    TextEntry e;
    entry_create(e, nullptr, 0, 0, nullptr, nullptr, 0, 0, 100, 34);
    EXPECT_EQ(e.base.class_name, "GtkEntry");
    EXPECT_EQ(e.base.text, "Sample text");
    // The caret and the anchor start together behind the last of the 11 bytes of "Sample text", so
    // nothing is selected.
    EXPECT_EQ(e.caret, 11);
    EXPECT_EQ(e.anchor, 11);
    EXPECT_EQ(e.placeholder, "Type here...");
    EXPECT_EQ(e.bg_rgb, (Rgb{255, 255, 255}));
    EXPECT_EQ(e.caret_rgb, (Rgb{20, 20, 20}));
    EXPECT_FALSE(e.base.focused);
    EXPECT_EQ(entry_inset(), 8);
    // The inset is taken off both sides: 100 - 2 * 8 = 84.
    EXPECT_EQ(entry_inner_width(e), 84);
}

TEST(EntryPointer, PressPlacesTheCaret)
{
    // A press picks the character boundary nearest to x - 8. At x 12 that is 4 pixels, half of the
    // first character, and the tie stays at 0; at x 13 it is 5 pixels and index 1 is nearer. At x
    // 99 it is 91 pixels, past the 48 of the text, which gives the end.
    struct Case {
        int x;
        int want;
        const char* what;
    } cases[] = {
        {0, 0, "left of the first character"},
        {8, 0, "at the origin"},
        {11, 0, "nearer the start of 'a'"},
        {12, 0, "exact tie goes to the earlier index"},
        {13, 1, "past half-way"},
        {24, 2, "on a boundary"},
        {99, 6, "far right: the end"},
    };
    for (const Case& c : cases) {
        TextEntry e = plain_entry("abcdef");
        // Focus is cleared so that the check below shows the press itself taking it.
        e.base.focused = false;
        ASSERT_TRUE(entry_press(e, c.x, 10, 1)) << c.what;
        EXPECT_EQ(e.caret, c.want) << c.what;
        EXPECT_EQ(e.anchor, c.want) << c.what;
        EXPECT_TRUE(e.base.focused && e.dragging && e.caret_visible) << c.what;
    }

    TextEntry e = plain_entry("abcdef");
    EXPECT_FALSE(entry_press(e, 101, 10, 1)) << "outside";
    EXPECT_FALSE(entry_press(e, 20, 10, 3)) << "other button";
    e.base.enabled = false;
    EXPECT_FALSE(entry_press(e, 20, 10, 1)) << "disabled";
    e.base.enabled = true;

    ASSERT_TRUE(entry_press(e, 16, 10, 1));  // index 1
    // A drag moves the caret only; the anchor stays where the press put it, and the two span the
    // selection.
    entry_drag(e, 40);                        // index 4
    EXPECT_EQ(e.anchor, 1);
    EXPECT_EQ(e.caret, 4);
    entry_release(e);
    EXPECT_FALSE(e.dragging);

    // With this option a press selects the whole text wherever it lands; x 30 alone would have put
    // both ends near index 3.
    e.select_all_on_click = true;
    ASSERT_TRUE(entry_press(e, 30, 10, 1));
    EXPECT_EQ(e.anchor, 0);
    EXPECT_EQ(e.caret, 6);
}

TEST(EntryKeys, EditingTable)
{
    // Rows with caret and anchor apart start with a selection, in either direction. Left and Right
    // then collapse it to its lower or upper end instead of moving by one, and an edit removes it
    // first: "abcdef" with 1 and 5 loses "bcde", and the typed z gives "azf". A key that has
    // nothing to do, such as Left at 0, still counts as handled but reports no change. For typed
    // bytes the first one decides whether the key is handled; later unprintable ones are just
    // skipped.
    struct Case {
        const char* text;
        int caret, anchor;
        KeySym key;
        const char* chars;
        bool handled;
        const char* want_text;
        int want_caret, want_anchor;
        int want_changes;
        const char* what;
    } cases[] = {
        {"abcdef", 4, 4, XK_Left, "", true, "abcdef", 3, 3, 0, "left"},
        {"abcdef", 0, 0, XK_Left, "", true, "abcdef", 0, 0, 0, "left at 0"},
        {"abcdef", 4, 1, XK_Left, "", true, "abcdef", 1, 1, 0, "left to the lower end"},
        {"abcdef", 1, 4, XK_Left, "", true, "abcdef", 1, 1, 0, "left, caret already low"},
        {"abcdef", 4, 1, XK_Right, "", true, "abcdef", 4, 4, 0, "right to the upper end"},
        {"abcdef", 1, 4, XK_Right, "", true, "abcdef", 4, 4, 0, "right from a low caret"},
        {"abcdef", 6, 6, XK_Right, "", true, "abcdef", 6, 6, 0, "right at the end"},
        {"abcdef", 3, 1, XK_Home, "", true, "abcdef", 0, 0, 0, "home"},
        {"abcdef", 3, 1, XK_End, "", true, "abcdef", 6, 6, 0, "end"},
        {"abcdef", 0, 0, XK_BackSpace, "", true, "abcdef", 0, 0, 0, "backspace at 0"},
        {"abcdef", 3, 3, XK_BackSpace, "", true, "abdef", 2, 2, 1, "backspace"},
        {"abcdef", 1, 4, XK_BackSpace, "", true, "aef", 1, 1, 1, "backspace a selection"},
        {"abcdef", 6, 6, XK_Delete, "", true, "abcdef", 6, 6, 0, "delete at the end"},
        {"abcdef", 3, 3, XK_Delete, "", true, "abcef", 3, 3, 1, "delete"},
        {"abcdef", 5, 2, XK_Delete, "", true, "abf", 2, 2, 1, "delete a selection"},
        {"abcdef", 2, 2, XK_x, "x", true, "abxcdef", 3, 3, 1, "type"},
        {"abcdef", 1, 5, XK_z, "z", true, "azf", 2, 2, 1, "typing replaces the selection"},
        {"ab", 1, 1, XK_a, "a\tb~", true, "aab~b", 4, 4, 1, "bytes outside 32..126 skipped"},
        {"ab", 1, 1, XK_Tab, "\t", false, "ab", 1, 1, 0, "non-printable first byte"},
        {"ab", 1, 1, XK_F1, "", false, "ab", 1, 1, 0, "no bytes"},
        {"ab", 1, 1, XK_F1, nullptr, false, "ab", 1, 1, 0, "null bytes"},
        {"ab", 0, 2, XK_Shift_L, "", false, "ab", 0, 2, 0, "modifier: not handled, selection kept"},
    };
    for (const Case& c : cases) {
        TextEntry e = plain_entry(c.text);
        e.caret = c.caret;
        e.anchor = c.anchor;
        int changes = 0;
        // Hooked up after the text is in place, so only the key under test is counted.
        e.on_change = [&] { ++changes; };
        EXPECT_EQ(entry_key(e, c.key, c.chars), c.handled) << c.what;
        EXPECT_EQ(e.base.text, c.want_text) << c.what;
        EXPECT_EQ(e.caret, c.want_caret) << c.what;
        EXPECT_EQ(e.anchor, c.want_anchor) << c.what;
        EXPECT_EQ(changes, c.want_changes) << c.what;
    }
}

TEST(EntryKeys, FiltersAndLimits)
{
    // The filters run byte by byte while the limit is on the resulting text: from "12a34" with
    // digits only and a maximum of 3, the a is passed over without using up room, 3 fills the text
    // and 4 is dropped. A maximum of 0 means no limit.
    struct Case {
        bool digits;
        int max_length, case_mode;
        const char* start;
        const char* chars;
        const char* want;
        const char* what;
    } cases[] = {
        {true, 3, 0, "", "12a34", "123", "letter skipped, last digit dropped at the limit"},
        {true, 0, 0, "", "x", "", "all filtered: still handled"},
        {false, 4, 0, "abcd", "e", "abcd", "full"},
        {false, 0, 1, "", "aB1z", "AB1Z", "upper case"},
        {false, 0, 2, "", "aB1Z", "ab1z", "lower case"},
        {false, 0, 7, "", "aB", "aB", "other case modes change nothing"},
    };
    for (const Case& c : cases) {
        TextEntry e = plain_entry(c.start);
        e.digits_only = c.digits;
        e.max_length = c.max_length;
        e.case_mode = c.case_mode;
        int changes = 0;
        e.on_change = [&] { ++changes; };
        // The same keysym serves each row, because the bytes, not the keysym, decide what is
        // inserted.
        EXPECT_TRUE(entry_key(e, XK_a, c.chars)) << c.what;
        EXPECT_EQ(e.base.text, c.want) << c.what;
        EXPECT_EQ(e.caret, int(e.base.text.size())) << c.what;
        // One key gives one on_change call, however many bytes it brings and even when the filters
        // let none through.
        EXPECT_EQ(changes, 1) << c.what;
    }
}

TEST(EntryKeys, ReturnFocusAndEditable)
{
    TextEntry e = plain_entry("abc");
    int activations = 0, changes = 0;
    e.on_activate = [&] { ++activations; };
    e.on_change = [&] { ++changes; };
    // Both Enter keys activate and leave the text alone. The later call with empty bytes shows
    // that the keysym decides, not the "\r".
    EXPECT_TRUE(entry_key(e, XK_Return, "\r"));
    EXPECT_TRUE(entry_key(e, XK_KP_Enter, "\r"));
    EXPECT_EQ(activations, 2);

    // A read-only entry still moves its caret and activates, but reports editing keys as not
    // handled, so the caller can tell that they were not used.
    e.editable = false;
    e.caret = e.anchor = 2;
    EXPECT_TRUE(entry_key(e, XK_Left, ""));
    EXPECT_EQ(e.caret, 1);
    EXPECT_TRUE(entry_key(e, XK_Return, ""));
    EXPECT_EQ(activations, 3);
    EXPECT_FALSE(entry_key(e, XK_BackSpace, ""));
    EXPECT_FALSE(entry_key(e, XK_Delete, ""));
    EXPECT_FALSE(entry_key(e, XK_q, "q"));
    EXPECT_EQ(e.base.text, "abc");
    EXPECT_EQ(changes, 0);

    e.editable = true;
    // The caret is hidden by hand: a refused key must leave it hidden, while the handled Home at
    // the end shows it again.
    e.caret_visible = false;
    e.base.focused = false;
    EXPECT_FALSE(entry_key(e, XK_q, "q")) << "no focus";
    EXPECT_FALSE(e.caret_visible);
    e.base.focused = true;
    e.base.enabled = false;
    EXPECT_FALSE(entry_key(e, XK_Left, "")) << "disabled";
    e.base.enabled = true;
    EXPECT_TRUE(entry_key(e, XK_Home, ""));
    EXPECT_TRUE(e.caret_visible);
}

// The widths an entry keeps follow every edit, in the middle as at the end, and a text written
// past the entry (of another length) is measured afresh: 8 pixels a byte without a font.
TEST(EntryText, KeptWidthsFollowEditsAndDirectWrites)
{
    TextEntry e = plain_entry("ab");
    // Written past entry_set_text, so widths kept for the 2 bytes of "ab" no longer fit the 8
    // bytes here. After the x there are 9 bytes, hence 72 pixels.
    e.base.text = "abcdefgh";
    e.caret = e.anchor = 8;
    ASSERT_TRUE(entry_key(e, XK_x, "x"));
    EXPECT_EQ(entry_prefix_width(e, 9), 72);
    // The x is built backwards from index 5: inset 8, then five characters, less whatever is
    // scrolled out.
    EXPECT_EQ(entry_index_at(e, 8 + 8 * 5 - e.scroll_x), 5);

    // Three edits in the middle, traced: "yz" at 2 gives "abyzcdefghx" with the caret at 4, Delete
    // takes the c, and BackSpace takes the z. Each one shifts the widths behind it, which the loop
    // below checks at each index from 0 to 9.
    e.caret = e.anchor = 2;
    ASSERT_TRUE(entry_key(e, XK_y, "yz"));
    ASSERT_TRUE(entry_key(e, XK_Delete, ""));
    ASSERT_TRUE(entry_key(e, XK_BackSpace, ""));
    EXPECT_EQ(e.base.text, "abydefghx");
    for (int i = 0; i <= 9; ++i) EXPECT_EQ(entry_prefix_width(e, i), 8 * i) << i;

    // A long text typed at its end keeps the caret in view at every length.
    TextEntry long_text = plain_entry("");
    for (int i = 1; i <= 20000; ++i) ASSERT_TRUE(entry_key(long_text, XK_1, "1"));
    // The text is 160000 pixels wide, so 159916 are scrolled out and the caret sits exactly at the
    // right end of the 84 visible ones.
    EXPECT_EQ(long_text.scroll_x, 8 * 20000 - entry_inner_width(long_text));
    EXPECT_EQ(entry_index_at(long_text, 8 + entry_inner_width(long_text)), 20000);
}

TEST(EntryText, SetTextFiltersAndScroll)
{
    TextEntry e = plain_entry("");
    e.max_length = 4;
    entry_set_text(e, "abcdefgh");
    EXPECT_EQ(e.base.text, "abcd");
    EXPECT_EQ(e.caret, 4);
    EXPECT_EQ(e.anchor, 4);
    // Four bytes take 32 pixels of the 84, so nothing needs to scroll.
    EXPECT_EQ(e.scroll_x, 0);

    // The options act on the next entry_set_text; changing them does not touch the text already
    // there.
    e.max_length = 0;
    e.digits_only = true;
    e.case_mode = 1;
    entry_set_text(e, "a1b2");
    EXPECT_EQ(e.base.text, "12");
    e.digits_only = false;
    // Unlike entry_key, which skips a tab among typed bytes, setting the text keeps it. The case
    // mode is still 1, hence the capitals.
    entry_set_text(e, "a\tb");
    EXPECT_EQ(e.base.text, "A\tB") << "control bytes pass";

    // 20 bytes = 160 px in an inner width of 84: the caret at the end scrolls 76 px out.
    e.case_mode = 0;
    entry_set_text(e, std::string(20, 'w'));
    EXPECT_EQ(e.scroll_x, 76);
    EXPECT_TRUE(entry_key(e, XK_Home, ""));
    EXPECT_EQ(e.scroll_x, 0);
    EXPECT_TRUE(entry_key(e, XK_End, ""));
    EXPECT_EQ(e.scroll_x, 76);
    // Index 10 lies at 80 pixels, still inside a view that starts at 76; the eleventh step to
    // index 9 is the one that leaves it and pulls the scroll back.
    for (int i = 0; i < 11; ++i) entry_key(e, XK_Left, "");  // caret 9 = 72 px, left of 76
    EXPECT_EQ(e.scroll_x, 72);
    // A press maps through the scroll: x 8 is 72 px into the text, index 9.
    ASSERT_TRUE(entry_press(e, 8, 10, 1));
    EXPECT_EQ(e.caret, 9);

    // A new text restarts from 0 before following the caret.
    e.max_length = 12;
    // The restart shows in the numbers: from the old scroll of 72 the new caret at 96 would
    // already be in view, and the scroll would stay 72 instead of becoming 12.
    entry_set_text(e, std::string(30, 'q'));
    EXPECT_EQ(e.base.text.size(), 12u);
    EXPECT_EQ(e.scroll_x, 96 - 84);
}

TEST(EntryText, AlignmentWhileTheTextFits)
{
    TextEntry e = plain_entry("ab");
    EXPECT_EQ(entry_text_origin_x(e), 8);
    // The two bytes take 16 of the 84 pixels and leave 68 free. Alignment 1 puts half of that in
    // front of the text, and 5 puts all of it there.
    e.align = 1;
    EXPECT_EQ(entry_text_origin_x(e), 8 + (84 - 16) / 2);
    e.align = 5;
    EXPECT_EQ(entry_text_origin_x(e), 8 + 68);
    entry_set_text(e, std::string(12, 'm'));  // 96 px: wider than the field
    // Once the text is wider than the field there is no free space to share out, so alignment is
    // ignored and the origin is the inset again.
    EXPECT_EQ(entry_text_origin_x(e), 8);
    e.align = 1;
    entry_set_text(e, "");
    // An empty text starts at the inset even when centred.
    EXPECT_EQ(entry_text_origin_x(e), 8);
    // Indices outside the text are clamped to its ends, which for an empty text are both 0.
    EXPECT_EQ(entry_prefix_width(e, 3), 0);
    EXPECT_EQ(entry_prefix_width(e, -1), 0);
}

TEST(EntryText, RoundedInset)
{
    RoundedOff restore;
    apply_rounded_preset(theme_find("nord"));
    ASSERT_TRUE(rounded_style_active());
    TextEntry e = plain_entry("ab");
    // entry_inset takes no entry: the inset follows the active style, shared by the whole program.
    // At 14 a side, a width of 100 leaves 72.
    EXPECT_EQ(entry_inset(), 14);
    EXPECT_EQ(entry_inner_width(e), 72);
    EXPECT_EQ(entry_text_origin_x(e), 14);
}

// ---- drawing on the private X server

class EntryDraw : public WidgetWindow {
protected:
    static constexpr uint32_t kWhite = 0xffffff;
    // Reachable after the font cache is destroyed at exit, as kept_font is.
    static inline XFontStruct* kept_proportional_font = nullptr;

    // The entry is not focused here, unlike one from plain_entry; tests that look for a caret or
    // the focus frame set the flag themselves.
    TextEntry make(const std::string& text, int x = 10, int y = 10, int w = 160)
    {
        TextEntry e;
        entry_create(e, dpy, screen, win, gc, &ctx, x, y, w, 34);
        entry_set_text(e, text);
        return e;
    }
};

TEST_F(EntryDraw, CaretSelectionAndFocusFrame)
{
    TextEntry e = make("hello");
    e.base.focused = true;
    e.caret = e.anchor = 2;
    entry_draw(e);
    const int cw = text_width(font(), "h");
    // Window coordinates: the entry's left edge, the inset, then two characters of the font's
    // width.
    const int caret_x = 10 + 8 + 2 * cw;
    // Above and below the glyphs only the caret is dark.
    EXPECT_EQ(pixel(caret_x, 10 + 6), 0x141414u);
    EXPECT_EQ(pixel(caret_x, 44 - 6), 0x141414u);
    EXPECT_EQ(pixel(caret_x + 1, 10 + 6), kWhite);
    EXPECT_EQ(pixel(10, 27), 0x3c78c8u) << "focus frame";
    EXPECT_GT(scan(10, 10, 160, 34, 0x141414).count, 30) << "text";

    e.caret = 4;
    e.anchor = 1;
    entry_draw(e);
    // Scanning the whole window rather than the entry also finds selection colour painted outside
    // it. The band should run from character 1 up to the pixel before character 4, and keep 4 rows
    // clear of the entry's top and bottom.
    InkBox sel = scan(0, 0, win_width, win_height, 0xb4cdf5);
    ASSERT_GT(sel.count, 0);
    EXPECT_EQ(sel.x1, 18 + cw);
    EXPECT_EQ(sel.x2, 18 + 4 * cw - 1);
    EXPECT_EQ(sel.y1, 14);
    EXPECT_EQ(sel.y2, 44 - 4 - 1);

    e.base.focused = false;
    e.hide_selection_unfocused = true;
    // Drawn over the earlier picture, so this draw has to wipe out the selection and the caret as
    // well as leave them undrawn.
    entry_draw(e);
    EXPECT_EQ(scan(0, 0, win_width, win_height, 0xb4cdf5).count, 0);
    EXPECT_EQ(pixel(18 + 4 * cw, 10 + 6), kWhite) << "no caret without focus";
    EXPECT_EQ(pixel(10, 27), 0x3c3c3cu) << "plain frame";
}

TEST_F(EntryDraw, MaskedShowsStarsAtTheRealPositions)
{
    TextEntry masked = make("abc", 10, 10);
    masked.masked = true;
    // Same size and same x as the masked entry, only lower, so the two areas can be compared pixel
    // by pixel.
    TextEntry stars = make("***", 10, 60);
    entry_draw(masked);
    entry_draw(stars);
    XImage* a = XGetImage(dpy, win, 10, 10, 160, 34, AllPlanes, ZPixmap);
    XImage* b = XGetImage(dpy, win, 10, 60, 160, 34, AllPlanes, ZPixmap);
    ASSERT_TRUE(a && b);
    int differ = 0;
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 160; ++x) differ += XGetPixel(a, x, y) != XGetPixel(b, x, y);
    XDestroyImage(a);
    XDestroyImage(b);
    EXPECT_EQ(differ, 0);

    // The stars of the lower entry are still in the window and serve as the measure for the
    // revealed text.
    masked.reveal = true;
    entry_draw(masked);
    EXPECT_NE(scan(10, 10, 160, 34, 0x141414).count, scan(10, 60, 160, 34, 0x141414).count)
        << "revealed: the real characters";
}

TEST_F(EntryDraw, ScrolledTextStaysInsideAndPlaceholderShows)
{
    TextEntry e = make(std::string(40, 'W'), 10, 10, 100);
    e.base.focused = true;
    entry_draw(e);
    InkBox ink = scan(0, 0, win_width, win_height, 0x141414);
    ASSERT_GT(ink.count, 0);
    // Characters reaching into the band [left + 3, right - 3) are drawn whole, so ink may
    // spill a character width at most past it; nothing lands far outside the field.
    const int cw = text_width(font(), "W");
    EXPECT_GE(ink.x1, 10 + 3 - cw);
    EXPECT_LE(ink.x2, 110 - 3 + cw);
    EXPECT_GT(e.scroll_x, 0);

    // Removes the first entry, so that the colours scanned next come from the second one alone.
    XClearWindow(dpy, win);
    TextEntry empty = make("", 10, 60, 160);
    entry_draw(empty);
    EXPECT_GT(scan(10, 60, 160, 34, 0x969696).count, 0) << "placeholder colour";
    empty.placeholder.clear();
    entry_draw(empty);
    EXPECT_EQ(scan(10, 60, 160, 34, 0x969696).count, 0);

    empty.base.enabled = false;
    // Being disabled stops keys and presses, not a text set by the program.
    entry_set_text(empty, "off");
    entry_draw(empty);
    EXPECT_EQ(pixel(30, 63), 0xebebebu) << "disabled background";
    EXPECT_GT(scan(10, 60, 160, 34, 0x8c8c8c).count, 0) << "disabled text";
}

// With a proportional font every position comes from the width of the whole prefix before it:
// the scroll that keeps the caret in view, the caret, the selection and a press's index. None
// of it leaves an entry in the width cache, however long the text.
TEST_F(EntryDraw, ProportionalFontPositionsAndNoCachedPrefixes)
{
    const char* name = proportional_font_name(dpy);
    ASSERT_NE(name, nullptr) << "no proportional core font";
    add_style(ctx, "prop", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6, 1, name);
    XFontStruct* f = find_style(ctx, "prop").font;
    ASSERT_NE(f, nullptr);
    kept_proportional_font = f;
    // With a font of a single width, a position worked out as index times width would pass the
    // checks below too.
    ASSERT_NE(f->min_bounds.width, f->max_bounds.width);
    // Expected widths come straight from Xlib, so they do not depend on the toolkit's measuring
    // and cannot add to the cache being watched.
    const auto width = [&](const std::string& t, int n) { return XTextWidth(f, t.data(), n); };
    const size_t cached = text_width_cache_size();

    std::string text;
    while (text.size() < 3000) text += "Wil1 mM.,;";
    TextEntry e = make("", 10, 10, 160);
    // The style is set before the text, because entry_set_text already measures it to place the
    // scroll.
    e.base.style_name = "prop";
    e.base.focused = true;
    entry_set_text(e, text);
    const int inner = 160 - 16, len = int(text.size());
    EXPECT_EQ(e.scroll_x, width(text, len) - inner);
    entry_draw(e);
    EXPECT_EQ(pixel(18 + inner, 10 + 6), 0x141414u) << "caret at the right of the inner width";

    ASSERT_TRUE(entry_key(e, XK_Home, ""));
    EXPECT_EQ(e.scroll_x, 0);
    e.anchor = 3;
    e.caret = 9;
    entry_draw(e);
    InkBox sel = scan(10, 10, 160, 6, 0xb4cdf5);  // rows above the glyphs
    ASSERT_GT(sel.count, 0);
    EXPECT_EQ(sel.x1, 18 + width(text, 3));
    EXPECT_EQ(sel.x2, 18 + width(text, 9) - 1);
    EXPECT_EQ(pixel(18 + width(text, 9), 10 + 6), 0x141414u) << "caret";

    for (int i : {5, 6, 12}) {
        // The scroll is 0 here, so a boundary's x is 18 plus its prefix width; one pixel more is
        // still nearest to it. Index 5 lies before the wide m and 6 behind it, and 12 is in the
        // second repeat of the text.
        ASSERT_TRUE(entry_press(e, 18 + width(text, i) + 1, 20, 1));
        EXPECT_EQ(e.caret, i);
    }
    ASSERT_TRUE(entry_key(e, XK_End, ""));
    ASSERT_TRUE(entry_key(e, XK_a, "a"));
    entry_draw(e);
    EXPECT_EQ(e.scroll_x, width(text + "a", len + 1) - inner);
    EXPECT_EQ(text_width_cache_size(), cached);
}

TEST_F(EntryDraw, LookupKeyTerminatesInsideItsBuffer)
{
    // Zeroed, so no modifier is held and the key for a gives a lower-case letter.
    XKeyEvent ev{};
    ev.type = KeyPress;
    ev.display = dpy;
    ev.window = win;
    ev.keycode = XKeysymToKeycode(dpy, XK_a);
    // XKeysymToKeycode returns 0 when no key of the server's keyboard carries the keysym.
    ASSERT_NE(ev.keycode, 0u);
    KeyText k = entry_lookup_key(&ev);
    EXPECT_EQ(k.keysym, KeySym(XK_a));
    EXPECT_EQ(k.length, 1);
    EXPECT_STREQ(k.bytes, "a");

    ev.keycode = XKeysymToKeycode(dpy, XK_Left);
    k = entry_lookup_key(&ev);
    // An arrow key has a keysym but no text, so the buffer must still end at its first byte to be
    // usable as a string.
    EXPECT_EQ(k.keysym, KeySym(XK_Left));
    EXPECT_EQ(k.length, 0);
    EXPECT_EQ(k.bytes[0], '\0');
}
