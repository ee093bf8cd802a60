/*
 * Paints panels, boxes, frames and button captions into an X drawable, trying the rasteriser first
 * and falling back to core X fills, lines and arcs. A box takes up to three steps: one rasterised
 * attempt with full shadow, then fill_rounded, then draw_rounded_frame, which needs the fill's
 * answer to know whether a border is already there. The GC is shared state: foreground and font
 * stay as the last call left them, while the line width is put back to 1. Some plain fills use the
 * foreground the GC already holds, so the caller's colour has to be set beforehand.
 */
#include "toolkit/render/draw.h"

#include <algorithm>

#include "toolkit/render/raster.h"

namespace {

int style_font_height(const Style& s) { return font_height(s.font); }

// Rounded down, also below zero (a caption wider than its button); C++20 shifts are arithmetic.
int floor_half(int v) { return v >> 1; }

void set_line_width(Display* dpy, GC gc, int width)
{
    XGCValues v;
    v.line_width = width;
    XChangeGC(dpy, gc, GCLineWidth, &v);
}

void fill_rect(Display* dpy, Drawable d, GC gc, int x1, int y1, int x2, int y2)
{
    // An empty or inverted box must stop here, since a negative size cast to unsigned would become
    // a huge one.
    if (x2 <= x1 || y2 <= y1) return;
    XFillRectangle(dpy, d, gc, x1, y1, unsigned(x2 - x1), unsigned(y2 - y1));
}

}  // namespace

Rgb lighter(Rgb c)
{
    // The factor is the share of the distance to white that is covered: at 0.5 a channel of 100
    // becomes 177.5, rounded to 178.
    const double f = style_metrics().lighten_factor;
    return Rgb{round_half_away(c.r + (255 - c.r) * f), round_half_away(c.g + (255 - c.g) * f),
               round_half_away(c.b + (255 - c.b) * f)};
}

Rgb darker(Rgb c)
{
    const double f = style_metrics().darken_factor;
    return Rgb{round_half_away(c.r - c.r * f), round_half_away(c.g - c.g * f),
               round_half_away(c.b - c.b * f)};
}

Rgb shaded(Rgb c)
{
    // A channel of 200 loses 44 and becomes 156.
    return Rgb{round_half_away(c.r - c.r * 0.22), round_half_away(c.g - c.g * 0.22),
               round_half_away(c.b - c.b * 0.22)};
}

bool fill_panel(Display* dpy, Drawable d, GC gc, const Style& style, Rgb rgb, bool use_rounded,
                double shadow_strength, int x1, int y1, int x2, int y2, bool white_means_face,
                uint64_t beneath)
{
    Rgb c = rgb;
    const bool rounded = rounded_style_active();
    if (white_means_face) {
        if (!style_metrics().rounded) {
            fill_rect(dpy, d, gc, x1, y1, x2, y2);
            return false;
        }
        // Only exact white is swapped for the face colour. The swap reaches the rasteriser alone;
        // the plain fill at the end still uses the GC foreground.
        if (rounded && use_rounded && style.has_rgb && c == Rgb{255, 255, 255}) c = style.face_rgb;
    }
    if (rounded && use_rounded) {
        // The border is derived from c after any swap when the style carries no RGB colours.
        const Rgb border = style.has_rgb ? style.line_rgb : shaded(c);
        const int radius = corner_radius(x2 - x1, y2 - y1, style_font_height(style));
        if (render_rounded_rect(dpy, d, gc, x1, y1, x2, y2, radius, lighter(c), darker(c), border,
                                shadow_strength, beneath))
            return true;
    }
    fill_rect(dpy, d, gc, x1, y1, x2, y2);
    return false;
}

// The style's face as a rasterised box: a gradient from its lighter to its darker face colour,
// bordered in its line colour. False when the rounded look is off or the rasteriser declines.
static bool rasterise_style_box(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1,
                                int x2, int y2, int radius, double shadow_strength, uint64_t beneath)
{
    return rounded_style_active() && style.has_rgb &&
           render_rounded_rect(dpy, d, gc, x1, y1, x2, y2, radius, lighter(style.face_rgb),
                               darker(style.face_rgb), style.line_rgb, shadow_strength, beneath);
}

// A box with a full shadow, or the plain rounded fill and frame.
static void draw_shadowed_box(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1,
                              int x2, int y2, int radius, uint64_t beneath)
{
    // When this attempt is declined, fill_rounded makes its own with corner_radius and half the
    // shadow, whatever radius was passed here. Its result decides whether a thin frame is still
    // drawn.
    if (rasterise_style_box(dpy, d, gc, style, x1, y1, x2, y2, radius, 1.0, beneath)) return;
    const bool border = fill_rounded(dpy, d, gc, style, x1, y1, x2, y2, beneath);
    draw_rounded_frame(dpy, d, gc, style, x1, y1, x2, y2, border);
}

void draw_box(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2, int y2,
              uint64_t beneath)
{
    draw_shadowed_box(dpy, d, gc, style, x1, y1, x2, y2,
                      corner_radius(x2 - x1, y2 - y1, style_font_height(style)), beneath);
}

bool fill_rounded(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                  int y2, uint64_t beneath)
{
    const int w = x2 - x1, h = y2 - y1;
    if (rasterise_style_box(dpy, d, gc, style, x1, y1, x2, y2,
                            corner_radius(w, h, style_font_height(style)), 0.5, beneath))
        return true;

    const int ar = style.arc_radius;
    // The strict test keeps both bar sizes below positive: a box 10 high with radius 5 fails it
    // and is filled square.
    if (ar > 0 && 2 * ar < std::min(w, h)) {
        const unsigned dia = unsigned(2 * ar);
        XSetForeground(dpy, gc, style.face_pixel);
        // Two crossing bars leave the four corners open, and quarter discs close them. A 40 by 20
        // box with radius 6 gets bars of 28 by 20 and 40 by 8, and discs 12 across.
        XFillRectangle(dpy, d, gc, x1 + ar, y1, unsigned(w - 2 * ar), unsigned(h));
        XFillRectangle(dpy, d, gc, x1, y1 + ar, unsigned(w), unsigned(h - 2 * ar));
        // X counts angles in 1/64 degree, counter-clockwise from three o'clock, so a start of 90 *
        // 64 is the top left quarter.
        XFillArc(dpy, d, gc, x1, y1, dia, dia, 90 * 64, 90 * 64);
        XFillArc(dpy, d, gc, x2 - 2 * ar, y1, dia, dia, 0, 90 * 64);
        XFillArc(dpy, d, gc, x2 - 2 * ar, y2 - 2 * ar, dia, dia, 270 * 64, 90 * 64);
        XFillArc(dpy, d, gc, x1, y2 - 2 * ar, dia, dia, 180 * 64, 90 * 64);
        return false;
    }
    fill_rect(dpy, d, gc, x1, y1, x2, y2);  // whatever foreground the GC holds
    return false;
}

void draw_rounded_frame(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                        int y2, bool border_by_fill)
{
    // The rasteriser's one-pixel border stands for a thin frame.
    if (border_by_fill && (style.line_width == 0 || style.line_width == 1)) return;

    const int w = x2 - x1, h = y2 - y1;
    XSetForeground(dpy, gc, style.line_pixel);
    set_line_width(dpy, gc, style.line_width);
    const int ar = style.arc_radius;
    if (ar <= 0) {
        // X outlines reach x1 + w and y1 + h inclusive, so the right and bottom edges lie on x2
        // and y2, just past the filled pixels. Negative sizes are clamped to 0 before the unsigned
        // cast.
        XDrawRectangle(dpy, d, gc, x1, y1, unsigned(std::max(w, 0)), unsigned(std::max(h, 0)));
    } else {
        const unsigned dia = unsigned(2 * ar);
        XDrawLine(dpy, d, gc, x1 + ar, y1, x2 - ar, y1);
        XDrawLine(dpy, d, gc, x2, y1 + ar, x2, y2 - ar);
        XDrawLine(dpy, d, gc, x1, y1 + ar, x1, y2 - ar);
        XDrawLine(dpy, d, gc, x1 + ar, y2, x2 - ar, y2);
        XDrawArc(dpy, d, gc, x1, y1, dia, dia, 90 * 64, 90 * 64);
        XDrawArc(dpy, d, gc, x2 - 2 * ar, y1, dia, dia, 0, 90 * 64);
        XDrawArc(dpy, d, gc, x2 - 2 * ar, y2 - 2 * ar, dia, dia, 270 * 64, 90 * 64);
        XDrawArc(dpy, d, gc, x1, y2 - 2 * ar, dia, dia, 180 * 64, 90 * 64);
    }
    // A focus ring is drawn 2 wide; the shared GC goes back to 1 so the next drawing does not
    // depend on what was drawn before it.
    if (style.line_width != 1) set_line_width(dpy, gc, 1);
}

void draw_button_face(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                      int y2, uint64_t beneath)
{
    // Differs from draw_box only in taking its radius from control_radius.
    draw_shadowed_box(dpy, d, gc, style, x1, y1, x2, y2,
                      control_radius(x2 - x1, y2 - y1, style_font_height(style)), beneath);
}

void draw_button_label(Display* dpy, Drawable d, GC gc, const Style& style, int x1, int y1, int x2,
                       int y2, const std::string& text)
{
    if (!style.font || text.empty()) return;
    const int w = x2 - x1, h = y2 - y1;
    const int inset =
        rounded_style_active() ? std::max(2, text_inset(style_font_height(style))) : 2;
    // The text is fitted to the width left between both insets, and nothing is drawn if no text
    // remains.
    const std::string shown = fit_text(style, text, w - 2 * inset);
    if (shown.empty()) return;
    XSetFont(dpy, gc, style.font->fid);
    XSetForeground(dpy, gc, style.text_pixel);
    const int m = text_width(style.font, shown);
    // Centred, but never closer to the left edge than the inset: width 80 with text 30 wide starts
    // at x1 + 25.
    const int x = x1 + std::max(inset, floor_half(w - m));
    // Centres ascent plus descent in the height: with height 24, ascent 11 and descent 3 the
    // baseline is y1 + 16, leaving 5 pixels above and below.
    const int baseline = y1 + floor_half(h + style.font->ascent - style.font->descent);
    XDrawString(dpy, d, gc, x, baseline, shown.data(), int(shown.size()));
}
