// The six drawing operations the widgets use: rounded (rasterised) when the rounded style is
// active and the rasteriser accepts, plain X drawing otherwise. The fills say whether the
// rasteriser drew the box with its one-pixel border, so the caller can leave a thin outline out.
// Boxes are corners: fills cover x1 <= x < x2, y1 <= y < y2.
// `beneath` keys what the caller drew under a rasterised box in a kept frame (render_rounded_rect).
#pragma once
#include <cstdint>
#include <string>

#include <X11/Xlib.h>

#include "toolkit/render/style.h"

// The caller sets the GC foreground to rgb's pixel first; the plain fallback fills with it.
// True when the rasteriser drew the panel and its border.
bool fill_panel(Display* dpy, Drawable d, GC gc, const Style& style, Rgb rgb, bool use_rounded,
                double shadow_strength, int x1, int y1, int x2, int y2, bool white_means_face,
                uint64_t beneath = 0);
void draw_box(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2, int y2,
              uint64_t beneath = 0);
// True when the rasteriser drew the fill and its one-pixel border.
bool fill_rounded(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2, int y2,
                  uint64_t beneath = 0);
// border_by_fill: what fill_rounded answered for the same box; a frame of line width 0 or 1 is
// then left to the rasterised border.
void draw_rounded_frame(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                        int y2, bool border_by_fill = false);
void draw_button_face(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                      int y2, uint64_t beneath = 0);
void draw_button_label(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                       int y2, const std::string& text);

// Derived box colours.
Rgb lighter(Rgb c);  // c + (255 - c) * lighten_factor, per channel, rounded
Rgb darker(Rgb c);   // c - c * darken_factor
Rgb shaded(Rgb c);   // c - c * 0.22
