/*
 * Tests the list view's record, geometry, input and drawing. Most tests run without a display, on
 * lists whose font-free measures make row slots, paging steps and cell shortening plain
 * arithmetic. Keys move the selection and pull the view after it, while the wheel and clicks on
 * the scroll bar's track move the view and leave the selection alone. The drawing tests then check
 * on an X window that rows, headers and icons appear where that same geometry puts them, by
 * sampling pixels and scanning for known colours.
 */
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "tests/widgets_x.h"
#include "toolkit/widgets/list_view.h"

namespace {

// No display, no font: 8 pixels per byte. 920 x 230 as in the main window.
ListView plain_list(int rows, int width = 920, int height = 230)
{
    ListView l;
    list_create(l, nullptr, 0, 0, nullptr, nullptr, 0, 0, width, height);
    // Creation fills in demonstration rows; they must go so that row indices match the names. The
    // three demonstration columns stay.
    list_clear_rows(l);
    for (int i = 0; i < rows; ++i) list_add_row(l, {"row" + std::to_string(i), "x"});
    return l;
}

}  // namespace

TEST(ListRecord, DemonstrationContent)
{
    // A new list comes with sample columns and rows and with row 0 selected, so callers that want
    // their own content have to clear it first.
    ListView l;
    list_create(l, nullptr, 0, 0, nullptr, nullptr, 0, 0, 300, 200);
    EXPECT_EQ(l.base.class_name, "TListView");
    EXPECT_EQ(l.base.text, "TListView");
    EXPECT_EQ(l.view_mode, ListViewMode::Details);
    ASSERT_EQ(l.columns.size(), 3u);
    EXPECT_EQ(l.columns[1].name, "Size");
    EXPECT_EQ(l.columns[2].width, 110);
    ASSERT_EQ(l.rows.size(), 6u);
    EXPECT_EQ(l.rows[3], (ListRow{"delta.zip", "1.2 MB", "Archive"}));
    EXPECT_EQ(l.rows[4][1], "-");
    EXPECT_EQ(l.selected, 0);
    EXPECT_EQ(l.selection_rgb, (Rgb{180, 205, 240}));
    list_clear_columns(l);
    EXPECT_TRUE(l.columns.empty());
}

TEST(ListGeometry, VisibleRows)
{
    // In Details mode 24 pixels go to the header and margins and each row takes 18: (230 - 24) /
    // 18 gives 11, height 42 just fits one, and 24 fits none. The other two modes have no header
    // and use rows of 20 and 30 pixels.
    struct Case {
        int32_t mode;
        int height, want;
    } cases[] = {
        {ListViewMode::Details, 230, 11}, {ListViewMode::List, 230, 11},
        {ListViewMode::LargeList, 230, 7}, {ListViewMode::Details, 24, 0},
        {ListViewMode::Details, 42, 1},
    };
    for (const Case& c : cases) {
        ListView l = plain_list(0, 920, c.height);
        l.view_mode = c.mode;
        EXPECT_EQ(list_visible_rows(l), c.want) << c.mode << " " << c.height;
    }
    EXPECT_EQ(list_icons_per_line(plain_list(0, 920)), 11);
    // A grid cell is 78 pixels wide, so 50 has no room for a whole one. The result is raised to 1,
    // so stepping by a grid line still moves.
    EXPECT_EQ(list_icons_per_line(plain_list(0, 50)), 1);
}

TEST(ListInput, PressSelects)
{
    // A row is found as first_visible + (y - top) / pitch. The third case gives (75 - 22) / 18 =
    // 2. With first_visible 5, slot 8 would be row 13, past the 12 rows, so nothing is selected.
    // Icons use column + line * 11, so the first cell of the second line is 11, and x past column
    // 10 belongs to no cell rather than to the next line.
    struct Case {
        int32_t mode;
        int first_visible, x, y;
        int want;  // -1: nothing selected (stays at 99)
        const char* what;
    } cases[] = {
        {ListViewMode::Details, 0, 50, 10, -1, "header"},
        {ListViewMode::Details, 0, 50, 20 + 2 + 5, 0, "first row"},
        {ListViewMode::Details, 0, 50, 20 + 2 + 2 * 18 + 17, 2, "third row, bottom pixel"},
        {ListViewMode::Details, 3, 50, 20 + 2 + 5, 3, "scrolled"},
        {ListViewMode::Details, 5, 50, 20 + 2 + 8 * 18, -1, "below the last row"},
        {ListViewMode::List, 0, 50, 2 + 20 * 4 + 3, 4, "list"},
        {ListViewMode::LargeList, 1, 50, 2 + 30 * 2 + 3, 3, "large list"},
        {ListViewMode::Icons, 0, 4 + 78 * 2 + 10, 4 + 5, 2, "icon in the first line"},
        {ListViewMode::Icons, 0, 4 + 10, 4 + 66 + 5, 11, "icon in the second line"},
        {ListViewMode::Icons, 0, 4 + 78 * 11 + 5, 10, -1, "right of the last column"},
    };
    for (const Case& c : cases) {
        ListView l = plain_list(12);
        l.view_mode = c.mode;
        l.first_visible = c.first_visible;
        // A value that no press on 12 rows can produce, so an untouched selection shows up
        // clearly.
        l.selected = 99;
        int selects = 0;
        l.on_select = [&] { ++selects; };
        // A press on the header or on empty space is still consumed and takes the focus; it just
        // selects nothing and calls no handler.
        EXPECT_TRUE(list_press(l, c.x, c.y, 1)) << c.what;
        EXPECT_TRUE(l.base.focused) << c.what;
        EXPECT_EQ(l.selected, c.want < 0 ? 99 : c.want) << c.what;
        EXPECT_EQ(selects, c.want < 0 ? 0 : 1) << c.what;
        EXPECT_EQ(l.first_visible, c.first_visible) << c.what << ": a press never scrolls";
    }
    ListView l = plain_list(3);
    EXPECT_FALSE(list_press(l, 50, 30, 3));
    // The right edge, 920, still belongs to the list; 921 is the first pixel outside.
    EXPECT_FALSE(list_press(l, 921, 30, 1));
    EXPECT_FALSE(l.base.focused);
    l.base.enabled = false;
    EXPECT_FALSE(list_press(l, 50, 30, 1));
}

TEST(ListInput, KeysMoveAndScroll)
{
    ListView l = plain_list(20);
    EXPECT_FALSE(list_key(l, XK_Down)) << "no focus";
    l.base.focused = true;
    int selects = 0;
    l.on_select = [&] { ++selects; };
    // Row 10 is the last of the 11 in view, so one step down must scroll. The new top is 11 - 11 +
    // 1 = 1, the smallest move that shows row 11.
    l.selected = 10;
    EXPECT_TRUE(list_key(l, XK_Down));
    EXPECT_EQ(l.selected, 11);
    EXPECT_EQ(l.first_visible, 1) << "11 rows fit in 230 px";
    EXPECT_TRUE(list_key(l, XK_Right));
    EXPECT_EQ(l.first_visible, 2);
    l.selected = 19;
    EXPECT_TRUE(list_key(l, XK_Down));
    EXPECT_EQ(l.selected, 19) << "stays on the last row";
    // Assigning selected doesn't scroll; the view catches up at the next key, here to 19 - 11 + 1
    // = 9, although the selection itself can't move.
    EXPECT_EQ(l.first_visible, 9);
    l.selected = 0;
    EXPECT_TRUE(list_key(l, XK_Up));
    EXPECT_EQ(l.selected, 0);
    EXPECT_EQ(l.first_visible, 0);
    EXPECT_TRUE(list_key(l, XK_Left));
    EXPECT_EQ(l.selected, 0);
    // All five handled keys count, including those at the first and last row that left the
    // selection where it was.
    EXPECT_EQ(selects, 5);
    EXPECT_FALSE(list_key(l, XK_Return));

    l.selected = 57;  // beyond the rows: the keys clamp
    EXPECT_TRUE(list_key(l, XK_Down));
    EXPECT_EQ(l.selected, 19);

    // With no rows there is nothing to select, so the key is passed back as unhandled even though
    // the list has the focus.
    ListView empty = plain_list(0);
    empty.base.focused = true;
    EXPECT_FALSE(list_key(empty, XK_Down));
    l.base.enabled = false;
    EXPECT_FALSE(list_key(l, XK_Up));
}

// From row 10 of 41 with 11 rows in view; the view follows the selection.
TEST(ListInput, PagingKeys)
{
    // A page is 10 rows, one less than fits, so one row of the old page stays in sight. Page Down
    // goes from 10 to 20 and sets the top to 20 - 10 = 10; End selects row 40 with the top at 30.
    // XK_Next is another name for the Page Down keysym.
    struct Case {
        KeySym key;
        int selected, first_visible;
    } cases[] = {
        {XK_Page_Down, 20, 10}, {XK_Page_Up, 0, 0}, {XK_Home, 0, 0}, {XK_End, 40, 30}, {XK_Next, 20, 10},
    };
    for (const Case& c : cases) {
        ListView l = plain_list(41);
        l.base.focused = true;
        l.selected = 10;
        // Row 10 lies within the view 5..15, so a changed top comes from the key and not from a
        // selection that was out of sight.
        l.first_visible = 5;
        EXPECT_TRUE(list_key(l, c.key)) << c.key;
        EXPECT_EQ(l.selected, c.selected) << c.key;
        EXPECT_EQ(l.first_visible, c.first_visible) << c.key;
    }
    ListView l = plain_list(41);
    l.base.focused = true;
    // The selection runs 10, 20, 30, 40, and the fifth press would give 50 but is held at 40.
    for (int i = 0; i < 5; ++i) list_key(l, XK_Page_Down);
    EXPECT_EQ(l.selected, 40) << "paging stops at the last row";
    EXPECT_EQ(l.first_visible, 30);
}

// The wheel moves the view by three rows, within the rows, and leaves the selection.
TEST(ListInput, WheelScrollsTheView)
{
    ListView l = plain_list(41);
    // X reports the wheel as buttons: 5 scrolls down and 4 scrolls up.
    EXPECT_TRUE(list_press(l, 100, 100, 5));
    EXPECT_EQ(l.first_visible, 3);
    EXPECT_EQ(l.selected, 0);
    // Twenty more steps would reach 63; the top is held at 41 - 11 = 30.
    for (int i = 0; i < 20; ++i) list_press(l, 100, 100, 5);
    EXPECT_EQ(l.first_visible, 30) << "the last row is at the bottom, no further";
    EXPECT_EQ(list_last_first_visible(l), 30);
    EXPECT_TRUE(list_press(l, 100, 100, 4));
    EXPECT_EQ(l.first_visible, 27);
    EXPECT_FALSE(list_press(l, 100, 400, 5)) << "outside";

    ListView few = plain_list(5);
    EXPECT_TRUE(list_press(few, 100, 100, 5)) << "the list's own even when nothing moves";
    EXPECT_EQ(few.first_visible, 0);
}

TEST(ListScrollBar, ShownOnlyWhileRowsAreOutOfSight)
{
    // Exactly 11 rows fit at this height, so nothing is hidden and no bar is needed.
    EXPECT_FALSE(list_scroll_bar(plain_list(11)).shown);
    ListView l = plain_list(44);
    ListScrollBar b = list_scroll_bar(l);
    ASSERT_TRUE(b.shown);
    EXPECT_EQ(b.left, 920 - 2 - kListScrollBarWidth);
    EXPECT_EQ(b.top, 22);
    EXPECT_EQ(b.bottom, 228);
    EXPECT_EQ(b.thumb_top, b.top);
    // The track is 228 - 22 = 206 pixels long and 11 of 44 rows are in view, so the thumb is 51
    // pixels after integer division.
    EXPECT_EQ(b.thumb_bottom - b.thumb_top, 206 * 11 / 44) << "the visible quarter";
    l.first_visible = list_last_first_visible(l);
    b = list_scroll_bar(l);
    EXPECT_EQ(b.thumb_bottom, b.bottom);

    // A click on the track above or below the thumb pages the view.
    l.first_visible = 0;
    // b was measured with the view at the end, but the track's edges don't depend on the position,
    // so it still serves for aiming. With the top back at row 0 the thumb ends near 73, so this
    // point is below it.
    EXPECT_TRUE(list_press(l, b.left + 5, b.bottom - 2, 1));
    EXPECT_EQ(l.first_visible, 10);
    EXPECT_EQ(l.selected, 0);
    EXPECT_TRUE(list_press(l, b.left + 5, b.top + 1, 1));
    EXPECT_EQ(l.first_visible, 0);

    ListView many = plain_list(4096);
    b = list_scroll_bar(many);
    // In proportion the thumb would be 206 * 11 / 4096, which is 0 in whole pixels, hence the
    // lower limit of 16.
    EXPECT_EQ(b.thumb_bottom - b.thumb_top, 16) << "a thumb that can still be seen";
}

TEST(ListInput, IconsStepByAGridLine)
{
    ListView l = plain_list(30);
    l.view_mode = ListViewMode::Icons;
    l.base.focused = true;
    // Eleven icons fit on a line, so Down goes from 3 to 14 and 25; the next step would be 36 and
    // stops at the last icon, 29. Up then subtracts 11 from that, giving 18 and not the column it
    // came from. Left and Right move by one.
    l.selected = 3;
    EXPECT_TRUE(list_key(l, XK_Down));
    EXPECT_EQ(l.selected, 14);
    EXPECT_TRUE(list_key(l, XK_Down));
    EXPECT_EQ(l.selected, 25);
    EXPECT_TRUE(list_key(l, XK_Down));
    EXPECT_EQ(l.selected, 29);
    EXPECT_TRUE(list_key(l, XK_Up));
    EXPECT_EQ(l.selected, 18);
    EXPECT_TRUE(list_key(l, XK_Right));
    EXPECT_EQ(l.selected, 19);
    EXPECT_TRUE(list_key(l, XK_Left));
    EXPECT_EQ(l.selected, 18);
    EXPECT_EQ(l.first_visible, 0) << "the grid does not scroll";
}

TEST(ListCells, Shortening)
{
    // The room is the column width less 8. Text that fits is kept whole; otherwise bytes are cut
    // from the end until the rest plus ".." fits: room 32 leaves two letters, 16 + 16. With room 8
    // no letter is left beside the dots, and with 7 the cell stays blank.
    struct Case {
        int column_width;
        std::string text, want;
    } cases[] = {
        {320, std::string(39, 'a'), std::string(39, 'a')},         // 312 px fits 312
        {320, std::string(40, 'a'), std::string(37, 'a') + ".."},  // 296 + 16
        {15, "abc", ""},                                           // room 7: nothing
        {16, "a", "a"},
        {16, "abc", ".."},                                         // nothing is left
        {40, "abcdefgh", "ab.."},  // 32 px of room
        {40, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list_cell_text(nullptr, c.text, c.column_width - 8), c.want)
            << c.column_width << " " << c.text;
}

// ---- drawing on the private X server

class ListDraw : public WidgetWindow {
protected:
    // Face, line and text repeat the window fixture's style colours. Selection and grid are the
    // list's own defaults without a theme, {180, 205, 240} and {215, 215, 215}.
    static constexpr uint32_t kFace = 0xe1e1e1, kLine = 0x3c3c3c, kText = 0x141414,
                              kSelection = 0xb4cdf0, kGrid = 0xd7d7d7, kBg = 0xffffff;

    void SetUp() override
    {
        // Set before the base SetUp, which opens the window; the lists here are wider than the
        // default 400 pixels.
        win_width = 600;
        win_height = 300;
        WidgetWindow::SetUp();
    }

    ListView make(int x, int y, int w, int h)
    {
        ListView l;
        list_create(l, dpy, screen, win, gc, &ctx, x, y, w, h);
        return l;
    }
};

TEST_F(ListDraw, HeaderRowsSelectionAndShortening)
{
    // Put the window background to the test: the list paints its own.
    XSetWindowBackground(dpy, win, 0x000080);
    // A new background shows only after the window is repainted, so the clear is what puts the
    // blue there.
    XClearWindow(dpy, win);
    ListView l = make(10, 10, 500, 230);
    // Columns then start at x = 12, 132, 147 and 207, and the last ends at 287. The sample points
    // below are built from these offsets.
    list_clear_columns(l);
    list_add_column(l, "NAME", 120);
    list_add_column(l, "N", 15);  // no room for any cell text
    list_add_column(l, "LONG", 60);
    list_add_column(l, "LAST", 80);
    list_clear_rows(l);
    list_add_row(l, {"first", "hidden", "abcdefghijklmnopqrstuvwxyz", "x", "fifth"});
    list_add_row(l, {"second", "hidden", "short"});
    l.selected = 1;
    list_draw(l);

    EXPECT_EQ(pixel(10, 100), kLine) << "frame";
    EXPECT_EQ(pixel(509, 100), kLine) << "frame right at width - 1";
    EXPECT_EQ(pixel(400, 200), kBg);
    // Header boxes: face inside, frame lines around, one per column.
    EXPECT_EQ(pixel(12 + 100, 10 + 10), kFace);
    EXPECT_EQ(pixel(12 + 60, 11), kLine);
    EXPECT_EQ(pixel(12 + 120, 10 + 10), kLine) << "box edge between columns";
    EXPECT_GT(scan(12, 11, 120, 19, kText).count, 0) << "column name";

    // Rows begin below the 20 pixel header and a 2 pixel margin, at y = 32, and follow every 18
    // pixels.
    const int row0 = 10 + 20 + 2, row1 = row0 + 18;
    EXPECT_EQ(pixel(13, row1 + 2), kSelection);
    EXPECT_EQ(pixel(13, row0 + 2), kBg);
    EXPECT_EQ(pixel(300, row1 + 18), kGrid) << "separator";

    // The narrow column shows nothing; the 60 px column ends its cell in ".." within 52 px.
    EXPECT_EQ(scan(12 + 120, row0, 15, 36, kText).count, 0);
    const std::string shown = list_cell_text(font(), "abcdefghijklmnopqrstuvwxyz", 52);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 2), "..");
    EXPECT_LE(text_width(font(), shown), 52);
    const InkBox cell = scan(12 + 135, row0, 60, 18, kText);
    ASSERT_GT(cell.count, 0);
    EXPECT_GE(cell.x1, 12 + 135 + 5);
    EXPECT_LE(cell.x2, 12 + 135 + 5 + 52);
    // The last dot's ink must reach into the final character cell. Together with the upper limit
    // this shows that the dots were drawn, and not cut off by the column.
    EXPECT_GE(cell.x2, 12 + 135 + 5 + text_width(font(), shown) - text_width(font(), ".") - 1);
    // Four columns: the fifth cell is not shown.
    EXPECT_GT(scan(12 + 195, row0, 80, 18, kText).count, 0);
    EXPECT_EQ(scan(12 + 275, row0, 220, 36, kText).count, 0);
}

TEST_F(ListDraw, ScrolledRowsAndDisabledText)
{
    ListView l = make(10, 10, 300, 100);  // (100 - 24) / 18 = 4 rows
    list_clear_rows(l);
    for (int i = 0; i < 10; ++i) list_add_row(l, {"r" + std::to_string(i)});
    // Drawing takes the top row as it is set: rows 8 and 9 fill slots 0 and 1, and the two slots
    // left have no row and must stay blank.
    l.first_visible = 8;
    l.selected = 9;
    list_draw(l);
    const int row0 = 32;
    EXPECT_EQ(pixel(13, row0 + 18 + 2), kSelection) << "row 9 in slot 1";
    EXPECT_EQ(scan(12, row0 + 36, 200, 36, kText).count, 0) << "no row 10";

    l.base.enabled = false;
    // No clear is needed in between, since the list paints its own background over the dark text.
    list_draw(l);
    EXPECT_EQ(scan(12, row0, 200, 36, kText).count, 0);
    EXPECT_GT(scan(12, row0, 200, 36, 0x8c8c8c).count, 0);
}

TEST_F(ListDraw, ListAndIconArrangements)
{
    // Keeps the six demonstration rows, so in the icon grid with 5 cells a line the sixth falls
    // onto a second line.
    ListView l = make(10, 10, 400, 130);
    l.view_mode = ListViewMode::List;
    l.selected = 2;
    list_draw(l);
    // Without a header the rows start 2 pixels below the top, at y = 12, so row 2 of 20 pixels
    // each begins at 52.
    EXPECT_EQ(pixel(13, 12 + 40 + 1), kSelection);
    EXPECT_EQ(pixel(10 + 6 + 7, 12 + 3 + 7), kFace) << "icon box";
    EXPECT_GT(scan(10 + 26, 12, 100, 20, kText).count, 0) << "first cell";

    XClearWindow(dpy, win);
    l.view_mode = ListViewMode::Icons;
    l.selected = 1;
    list_draw(l);
    // 400 px: 5 cells a line; 130 px high: only the first grid line fits (80 + 66 > 140).
    EXPECT_EQ(pixel(10 + 78 + 4 + 2, 14 + 50), kSelection);
    // The middle of the first 74 pixel cell, in the icon area above the caption, which starts 38
    // pixels down.
    EXPECT_EQ(pixel(10 + 4 + 37, 14 + 20), kFace);
    InkBox captions = scan(10, 14 + 38, 400, 24, kText);
    ASSERT_GT(captions.count, 0);
    EXPECT_EQ(scan(10, 14 + 66, 400, 60, kText).count, 0) << "second line does not fit";
    // "alpha.txt" is 54 px or so: centred in the 74 px cell.
    const int cw = text_width(font(), "alpha.txt");
    const InkBox first = scan(14, 14 + 38, 74, 24, kText);
    // Centring puts the text at half of the space left over in the cell, and its ink may not leave
    // the measured width on either side.
    EXPECT_GE(first.x1, 14 + (74 - cw) / 2);
    EXPECT_LE(first.x2, 14 + (74 - cw) / 2 + cw);
}
