// The six drawing operations the widgets use: rounded (rasterised) when the rounded style is
// active and the rasteriser accepts, plain X drawing otherwise. They report nothing.
// Boxes are corners: fills cover x1 <= x < x2, y1 <= y < y2.
#pragma once
#include <string>

#include <X11/Xlib.h>

#include "toolkit/render/style.h"

// The caller sets the GC foreground to rgb's pixel first; the plain fallback fills with it.
void fill_panel(Display* dpy, Drawable d, GC gc, const Style& style, Rgb rgb, bool use_rounded,
                double shadow_strength, int x1, int y1, int x2, int y2, bool white_means_face);
void draw_box(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2, int y2);
void fill_rounded(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2, int y2);
void draw_rounded_frame(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                        int y2);
void draw_button_face(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                      int y2);
void draw_button_label(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                       int y2, const std::string& text);

// Set by every fill_panel: true when the rasteriser drew that panel (and its border).
// The graph reads it after drawing its contents and clears it.
bool panel_border_drawn();
void clear_panel_border_drawn();

// Derived box colours.
Rgb lighter(Rgb c);  // c + (255 - c) * lighten_factor, per channel, rounded
Rgb darker(Rgb c);   // c - c * darken_factor
Rgb shaded(Rgb c);   // c - c * 0.22
