// Where the main window's widgets go at a given window size, from one table of items in reading
// order. X-free arithmetic, so the rules can be tested at any size without a server.
//
// The items form lines: an item that is not `next_to` the one before starts a new line, `gap`
// pixels below the line before it (the first visible line sits kLayoutTop below the window's
// top). Items `next_to` the one before follow it `gap` pixels to its right and wrap to a further
// line when the window is too narrow; a `glued` item never parts from the one before it (a
// caption and its entry). An item of width 0 fills the line.
//
// Heights: at the natural size every item has its own height and the window's spare height goes
// to the items that `grow`, in proportion to their weights; the bottom margin stays. Below it,
// the bottom margin narrows to kLayoutBottomMin first, then the growing items shrink towards
// their min_height. When even that does not fit, whole lines give way, lowest give_way rank
// first (0: never); an item wider than the window gives way on its own.
#pragma once
#include <vector>

struct LayoutItem {
    int gap = 0;           // above a new line, or left of an item next to the one before
    bool next_to = false;  // in the line of the item before
    bool glued = false;    // wraps together with the item before
    int width = 0;         // natural width; 0 fills the line
    int height = 0;        // natural height
    int min_height = 0;    // a growing item shrinks to this before lines give way
    int grow = 0;          // weight for spare height; 0 keeps the natural height
    int give_way = 0;      // rank in which its line gives way: 1 first, 0 never
};

struct LayoutBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool shown = false;  // false: given way; the box is empty
};

constexpr int kLayoutSide = 20;       // left and right margins
constexpr int kLayoutTop = 12;        // above the first line
constexpr int kLayoutBottom = 52;     // below the last line at the natural size and above
constexpr int kLayoutBottomMin = 12;  // what the bottom margin narrows to first
constexpr int kLayoutLineGap = 6;     // between the wrapped lines of one row of controls

// One box per item, in the table's order, for a window of width x height pixels. Every shown
// box lies inside the window and no two shown boxes overlap.
std::vector<LayoutBox> layout_boxes(const std::vector<LayoutItem>& items, int width, int height);

// The smallest window that shows every item at its natural width with the growing items at
// their minimum heights.
struct LayoutSize {
    int width = 0, height = 0;
};
LayoutSize layout_full_size(const std::vector<LayoutItem>& items);
