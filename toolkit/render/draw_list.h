// A widget's drawing kept as a list of core X operations, each with the bounds of every pixel it
// may touch and a key that is equal only for operations that draw equal pixels. Played whole it
// draws what the widget always drew; played under a clip it draws exactly that part of it, since
// core X draws the same pixels whatever the clip. Two lists compared give where they differ:
// everything else of the two frames is equal, so a redraw of those rectangles alone shows the new
// list. Operations that draw through other means (rounded boxes) enter as calls with the
// caller's key and bounds.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "toolkit/render/raster.h"

struct DrawOp {
    enum Kind : uint8_t { Fill, Rectangle, Line, Lines, Text, Call };
    uint8_t kind = Fill;
    uint8_t line_style = LineSolid;
    uint16_t line_width = 1;
    unsigned long pixel = 0;
    XFontStruct* font = nullptr;  // Text
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // Fill, Rectangle: x, y, width, height; Line: the ends; Text: x, baseline
    uint32_t from = 0, count = 0;        // Lines: points; Text: bytes; Call: the call's index
    TileRect ink;
    uint64_t key = 0;
};

struct DrawList {
    std::vector<DrawOp> ops;
    std::vector<XPoint> points;
    std::string bytes;
    std::vector<std::function<void(Drawable)>> calls;
    // What the next operations are drawn with.
    unsigned long pixel = 0;
    int line_width = 1;
    int line_style = LineSolid;
};

void draw_list_clear(DrawList& l);
void draw_list_pixel(DrawList& l, unsigned long pixel);
void draw_list_line_width(DrawList& l, int width);
void draw_list_line_style(DrawList& l, int style);  // LineSolid or LineOnOffDash

void draw_list_fill(DrawList& l, int x, int y, int width, int height);
void draw_list_rectangle(DrawList& l, int x, int y, int width, int height);  // XDrawRectangle's outline
void draw_list_line(DrawList& l, int x0, int y0, int x1, int y1);
void draw_list_lines(DrawList& l, const XPoint* points, int n);  // one joined polyline
// XDrawString; nothing without a font or text.
void draw_list_text(DrawList& l, XFontStruct* font, int x, int baseline, const char* text, size_t n);
// The same, one operation per word (split at spaces) at the place the whole text puts it: the
// same pixels, and a word that changes leaves the others alone.
void draw_list_words(DrawList& l, XFontStruct* font, int x, int baseline, const std::string& text);
// Anything else: `draw(drawable)` touches no pixel outside `ink`, and `key` is equal only where
// it draws equal pixels over equal pixels. It leaves the GC's clip alone.
void draw_list_call(DrawList& l, const TileRect& ink, uint64_t key, std::function<void(Drawable)> draw);

// Appends `more`'s operations to `l`, as if recorded there.
void draw_list_append(DrawList& l, const DrawList& more);

// Draws the operations that meet one of the `n` rectangles (all of them when n is 0), in their
// order, into `d` through `gc`, whose clip the caller has set. Leaves the GC at line width 1,
// solid.
void draw_list_play(const DrawList& l, Display* dpy, Drawable d, GC gc, const TileRect* within, int n);

// Where the pixels of `was` and `now`, each drawn over the same pixels, may differ: at most `max`
// rectangles into `out`, their count returned. Operations common to both in the same order draw
// alike; the bounds of all others are the difference.
int draw_list_damage(const DrawList& was, const DrawList& now, TileRect* out, int max);
// The same for a drawing in layers, each pair a layer's lists, the layers played in turn.
int draw_list_damage(const DrawList* const* was, const DrawList* const* now, int layers, TileRect* out, int max);

// The bounds of every operation.
TileRect draw_list_bounds(const DrawList& l);
