// Rows of text cells: a details table with a header and fixed-width columns, a plain or large
// list of first cells, or an icon grid. One row is selected by pointer or keys; the list and
// table arrangements scroll by whole rows, by the wheel, the keys or a click on the scroll bar
// that they show whenever some rows are out of sight. Rows may carry a tone (a fill and a text
// colour) that flags them. No sorting.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/widgets/widget.h"

struct ListViewMode {
    enum : int32_t { Icons = 0, List = 1, LargeList = 2, Details = 3 };
};

struct ListColumn {
    std::string name;
    int width = 0;
};

// One text per column; fewer cells show blank, extra cells are not shown.
using ListRow = std::vector<std::string>;

// How a flagged row is drawn: its fill, its text, and the mark at its left edge that stays
// when the row is selected.
struct ListTone {
    Rgb fill, text, mark;
};

struct ListView {
    Widget base;
    int32_t view_mode = ListViewMode::Details;  // other values draw as a list
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    int selected = 0;        // always some index, even for an empty list
    int first_visible = 0;   // top row of the list and details arrangements
    int header_height = 20;
    int row_height = 18;     // details pitch; the lists use 20 and 30
    Rgb bg_rgb{255, 255, 255};
    Rgb selection_rgb{180, 205, 240};
    Rgb selection_text_rgb{0, 0, 0};
    bool selection_text = false;       // selected rows use selection_text_rgb, else the style's
    std::vector<ListTone> tones;       // tone k of a row is tones[k - 1]; 0 is plain
    std::vector<int> row_tones;        // per row; missing entries are plain
    Rgb scroll_track_rgb{230, 230, 230};
    Rgb scroll_thumb_rgb{150, 150, 150};
    Rgb grid_rgb{215, 215, 215};
    Rgb disabled_text_rgb{140, 140, 140};
    Rgb focus_rgb{60, 120, 200};      // the ring while it has the keyboard focus
    std::function<void()> on_select;  // after the pointer or a key set the selection
};

void list_create(ListView& l, Display* display, int screen, Window window, GC gc,
                 WindowContext* context, int x, int y, int width, int height);
void list_add_column(ListView& l, const std::string& name, int width);
void list_add_row(ListView& l, const ListRow& cells, int tone = 0);
// After clearing the rows the caller resets selected and first_visible.
void list_clear_columns(ListView& l);
void list_clear_rows(ListView& l);

// Rows that fit in the list and details arrangements; cells per grid line in Icons.
int list_visible_rows(const ListView& l);
int list_icons_per_line(const ListView& l);

// The scroll bar along the right edge, shown while rows are out of sight (list and details
// arrangements); its thumb spans the visible rows' share of the track.
constexpr int kListScrollBarWidth = 12;
struct ListScrollBar {
    bool shown = false;
    int left = 0, top = 0, bottom = 0;  // the track, on the widget's right edge
    int thumb_top = 0, thumb_bottom = 0;
};
ListScrollBar list_scroll_bar(const ListView& l);
// The largest first_visible that still fills the view: rows - visible rows, at least 0.
int list_last_first_visible(const ListView& l);
// Moves the view by `rows` (negative: up), kept within 0 .. list_last_first_visible; the
// selection stays. True when the view moved.
bool list_scroll(ListView& l, int rows);

// Button 1 selects a row, or pages the view from a click on the scroll bar's track; the wheel
// (buttons 4 and 5) scrolls by three rows.
bool list_press(ListView& l, int x, int y, int button_number);
// With focus: arrows move the selection by one (a grid line in Icons), Page Up/Down by a view,
// Home and End to the first and last row, the view following.
bool list_key(ListView& l, KeySym key);
void list_ensure_visible(ListView& l);
void list_draw(ListView& l);
// What list_draw draws, as a list (its calls refer to the view, which must outlive the list).
void list_record(ListView& l, DrawList& list);
// What list_draw paints over opaquely before it draws anything else: its bounds (empty while
// hidden), so whatever lay there before does not show.
TileRect list_opaque_bounds(const ListView& l);
// Changes whenever list_draw would draw other pixels.
uint64_t list_signature(const ListView& l);

// A details cell for `room` pixels: whole when it fits, else cut byte by byte and ended in "..";
// empty when room is 7 or less.
std::string list_cell_text(XFontStruct* font, const std::string& text, int room);
