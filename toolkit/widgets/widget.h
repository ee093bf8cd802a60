// The header every widget record starts with, the shared hit test and the small helpers all
// widget kinds draw through. Widgets are plain records driven by free operations; none owns the
// display, window, GC or context it points to.
#pragma once
#include <cstdint>
#include <string>

#include <X11/Xlib.h>

#include "toolkit/render/draw_list.h"
#include "toolkit/render/raster.h"
#include "toolkit/render/style.h"
#include "toolkit/render/theme.h"

struct Widget {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;                  // shared by all widgets of the window
    WindowContext* context = nullptr;  // styles, and the display/screen colours are allocated on
    int left = 0, top = 0;
    int right = 0, bottom = 0;        // left + width, top + height; hit tests include both edges
    std::string class_name;           // kind tag; nothing in the toolkit reads it
    std::string text;
    std::string style_name;           // empty: the context's current style
    bool visible = true;              // false: draws nothing, input answers false
    bool enabled = true;              // false: input ignored, disabled colours
    bool focused = false;             // set by a handled press; the window keeps it on one widget
    // The caller's key for what lies beneath the widget in the frame being drawn, handed to its
    // rounded boxes (render_rounded_rect): equal keys, equal pixels beneath. 0 outside a kept frame.
    uint64_t beneath = 0;
};

// A digest of what a widget shows: widgets whose digests are equal draw the same pixels over the
// same pixels. 64-bit multiply-xorshift mixing; not for anything that needs a secure hash.
struct Digest {
    uint64_t value = 0x6a09e667f3bcc908ull;
};
inline void digest_add(Digest& d, uint64_t v)
{
    d.value = (d.value ^ v) * 0x9e3779b97f4a7c15ull;
    d.value ^= d.value >> 29;
}
void digest_add(Digest& d, double v);
void digest_add(Digest& d, const std::string& s);
void digest_add(Digest& d, Rgb c);
// Bounds, text, style, flags and the context's current style: what every kind draws from.
// Without the text for a kind that digests only the part of it that it shows.
void digest_widget(Digest& d, const Widget& w, bool with_text = true);

// Where a widget may draw: the rectangle [x0, x1) x [y0, y1) of its edges, both inclusive,
// grown by the pixel a two-pixel outline reaches past them and, with `boxes`, by the reach of its
// rounded boxes' shadows (rounded_box_reach) while the rounded look is on. Nothing but those
// shadows lies outside its edges.
TileRect widget_area(const Widget& w, bool boxes);

// The common part of every <kind>_create.
void widget_init(Widget& w, Display* display, int screen, Window window, GC gc,
                 WindowContext* context, int x, int y, int width, int height,
                 const char* class_name, const char* text);

// Inclusive rectangle; while the rounded style is active the cut-off corners are outside.
bool widget_contains(const Widget& w, int x, int y);

// A private copy of the widget's style; a zeroed style (no font) without a context.
Style widget_style(const Widget& w);

// An RGB triple as a pixel of the context's display and screen.
unsigned long widget_pixel(const Widget& w, Rgb c);

// XDrawString of text at (x, baseline) in pixel, only with a font and a non-empty text.
void widget_draw_text(const Widget& w, const Style& s, unsigned long pixel, int x, int baseline,
                      const std::string& text);

// The two-pixel frame around the widget's box in `ring` (a focus ring, or a warning), in the
// rounded outline of its style.
void widget_draw_ring(const Widget& w, const Style& s, Rgb ring);
// widget_draw_ring as an operation of a draw list.
void widget_record_ring(DrawList& l, const Widget& w, const Style& s, Rgb ring);
// Plays a widget's recorded list straight onto its window, then empties it: its calls refer
// to the widget.
void widget_play(const Widget& w, DrawList& l);
