// Rows of text cells: a details table with a header and fixed-width columns, a plain or large
// list of first cells, or an icon grid. One row is selected by pointer or arrow keys; the list
// and table arrangements scroll by whole rows to keep it in sight. No sorting, no scroll bar.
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
    Rgb grid_rgb{215, 215, 215};
    Rgb disabled_text_rgb{140, 140, 140};
    std::function<void()> on_select;  // after the pointer or a key set the selection
};

void list_create(ListView& l, Display* display, int screen, Window window, GC gc,
                 WindowContext* context, int x, int y, int width, int height);
void list_add_column(ListView& l, const std::string& name, int width);
void list_add_row(ListView& l, const ListRow& cells);
// After clearing the rows the caller resets selected and first_visible.
void list_clear_columns(ListView& l);
void list_clear_rows(ListView& l);

// Rows that fit in the list and details arrangements; cells per grid line in Icons.
int list_visible_rows(const ListView& l);
int list_icons_per_line(const ListView& l);

bool list_press(ListView& l, int x, int y, int button_number);
bool list_key(ListView& l, KeySym key);
void list_ensure_visible(ListView& l);
void list_draw(ListView& l);
// Changes whenever list_draw would draw other pixels.
uint64_t list_signature(const ListView& l);

// A details cell for `room` pixels: whole when it fits, else cut byte by byte and ended in "..";
// empty when room is 7 or less.
std::string list_cell_text(XFontStruct* font, const std::string& text, int room);
