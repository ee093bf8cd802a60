// The header every widget record starts with, the shared hit test and the small helpers all
// widget kinds draw through. Widgets are plain records driven by free operations; none owns the
// display, window, GC or context it points to.
#pragma once
#include <string>

#include <X11/Xlib.h>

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
};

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
