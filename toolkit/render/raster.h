// Software rounded boxes: a vertical gradient, a one-pixel blended border and a soft drop shadow,
// rasterised into a straight-alpha ARGB tile, cached, and composited over what the window
// already shows (read back, blend, write back). Core X has neither anti-aliasing nor alpha.
//
// In a kept frame (raster_frame_begin with a KeptFrame) a finished box stays on the server as a
// pixmap, and the next frame that draws the same box over the same things copies it there:
// no read-back, no blending, no image sent.
//
// Only the translucent ring of a tile needs what lies beneath it. The opaque interior, whose
// every row is one colour, is painted with rectangles where its rows of one colour are long
// enough to pay, and a large one is not read back either: only the bands around it travel.
// The cache holds tiles in that form (PanelRing); the full tile (PanelTile) is the reference
// the tests compare it with.
//
// Needs a TrueColor root visual of depth 24 or more with 8-8-8 masks; declines elsewhere.
// GUI thread only; the tile cache takes no lock and ignores FERNKIT_NO_CACHE.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

#include "toolkit/render/theme.h"

// Everything a tile depends on; also the tile cache's key (every field takes part).
struct PanelParams {
    int32_t width = 0, height = 0;
    int32_t radius = 0;           // already limited to half the smaller side
    int32_t border_width = 1;
    int32_t shadow_offset_y = 6;
    int32_t shadow_blur = 16;
    double shadow_alpha = 0.0;    // strength x shadow opacity
    Rgb top_rgb, bottom_rgb, border_rgb;
    Rgb shadow_base_rgb;          // only the opaque tile uses it
    bool operator==(const PanelParams&) const = default;
};

struct PanelTile {
    PanelParams params;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, straight alpha, row-major
    int32_t tile_width = 0, tile_height = 0;
    int32_t margin = 0;            // tile pixel (i, j) shows box point (i - margin, j - margin)
    // Per tile row, for the compositor: columns outside [ink_begin, ink_end) are transparent,
    // and [opaque_begin, opaque_end) is a run of alpha 255 (empty when opaque_begin == opaque_end).
    std::vector<int32_t> ink_begin, ink_end, opaque_begin, opaque_end;
};

// The rectangle [x0, x1) x [y0, y1).
struct TileRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    long area() const { return empty() ? 0 : long(width()) * height(); }
};

// A tile as the cache keeps it: the ring of inked pixels around an opaque interior rectangle
// whose rows are each one colour. Tile coordinates throughout.
struct PanelRing {
    PanelParams params;
    int32_t tile_width = 0, tile_height = 0;
    int32_t margin = 0;
    TileRect ink;       // bounds of every pixel with alpha > 0
    TileRect interior;  // may be empty
    std::vector<uint32_t> interior_rgb;  // 0x00RRGGBB of interior row j at [j - interior.y0]
    // Per tile row: the inked columns [row_begin, row_end), stored from pixels[row_offset] on,
    // left to right, skipping the interior's columns on interior rows.
    std::vector<int32_t> row_begin, row_end;
    std::vector<uint32_t> row_offset;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, straight alpha
};

struct OpaqueTile {
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
    int32_t tile_width = 0, tile_height = 0;
};

// |shadow_offset_y| + shadow_blur + 2 with a shadow, else 2.
int panel_margin(const PanelParams& p);

// Fills the shape fields from the requested box and the current StyleMetrics.
PanelParams panel_params(int width, int height, int radius, Rgb top, Rgb bottom, Rgb border,
                         double shadow_strength);

// interior_shortcut false computes every pixel in full: tests compare the two.
PanelTile rasterise_tile(const PanelParams& p, bool interior_shortcut = true);
// Every pixel opaque, composited over shadow_base_rgb: for when nothing can be read back.
OpaqueTile rasterise_opaque_tile(const PanelParams& p);
// The cached form, made row by row without a full tile in memory.
PanelRing rasterise_ring(const PanelParams& p);
// Tile pixel (i, j) of a ring, as rasterise_tile gives it.
uint32_t ring_pixel(const PanelRing& r, int i, int j);

// The root visual is TrueColor with the 8-8-8 masks 0xff0000, 0x00ff00, 0x0000ff that the tiles'
// 0x00RRGGBB pixels and the compositing assume. Elsewhere (16 bits, 10 bits per channel,
// PseudoColor) render_rounded_rect declines and the plain look is drawn.
bool raster_visual_supported(Display* dpy);

// Draws the box x1 <= x < x2, y1 <= y < y2 through the tile cache. True when drawn (or wholly
// outside the drawable); false when nothing was drawn and the caller must draw plainly.
// `beneath` matters only in a kept frame: the caller's key for everything it drew under the
// box's ink since the frame's background, equal only where those pixels are equal.
bool render_rounded_rect(Display* dpy, Drawable d, GC gc, int x1, int y1, int x2, int y2,
                         int radius, Rgb top_rgb, Rgb bottom_rgb, Rgb border_rgb,
                         double shadow_strength, uint64_t beneath = 0);

// How far beyond its box, per side, a rasterised box's ink (its shadow) reaches at full
// strength under the current StyleMetrics: no box draws further out. All zero without a shadow.
struct BoxReach {
    int left = 0, top = 0, right = 0, bottom = 0;
};
BoxReach rounded_box_reach();

// floor(v / 255), exact for every v in [0, 65535].
inline uint32_t div255(uint32_t v) { return ((v + 1) * 257) >> 16; }

// out = (t*A + b*(255 - A)) / 255 per channel, rounded down, A = tile alpha; 0x00RRGGBB.
// A == 255 gives the tile colour, A == 0 leaves b as it is.
inline uint32_t blend_pixel(uint32_t t, uint32_t b)
{
    const uint32_t a = t >> 24;
    if (a == 255) return t & 0xffffffu;
    if (a == 0) return b;
    const uint32_t ia = 255 - a;
    const uint32_t r = div255(((t >> 16) & 0xffu) * a + ((b >> 16) & 0xffu) * ia);
    const uint32_t g = div255(((t >> 8) & 0xffu) * a + ((b >> 8) & 0xffu) * ia);
    const uint32_t bl = div255((t & 0xffu) * a + (b & 0xffu) * ia);
    return (r << 16) | (g << 8) | bl;
}

// dst[k] = blend_pixel(src[k], dst[k]) for k < n, several pixels at a time where the processor
// allows.
void blend_span(const uint32_t* src, uint32_t* dst, size_t n);

// Composites the tile rectangle at (tx, ty), w x h, over a 32-bit 0x??RRGGBB buffer in place
// (row r of the rectangle starts at dst + r * dst_stride_px). The caller has clipped.
void composite_tile(const PanelTile& tile, int tx, int ty, int w, int h, uint32_t* dst,
                    size_t dst_stride_px);

// composite_tile for a ring. with_interior false leaves the interior's pixels in dst untouched
// (they are painted by other means).
void composite_ring(const PanelRing& r, int tx, int ty, int w, int h, uint32_t* dst,
                    size_t dst_stride_px, bool with_interior);

// One redraw of a drawable: boxes drawn into it between these two calls take its size from a
// single XGetGeometry, made by the first of them, instead of one each. A failed query makes
// every box of the frame decline, as it would have declined alone. Boxes drawn elsewhere ask
// as usual. Frames do not nest.
void raster_frame_begin(Display* dpy, Drawable d);
// The same for a drawable whose size the caller knows: no query at all.
void raster_frame_begin(Display* dpy, Drawable d, int width, int height);

// A frame that keeps its finished boxes. The drawable was filled with one background, and of it
// the `fresh` rectangles (all of it when empty) are being drawn anew from that background in
// this frame, the rest keeping the last frame's pixels. A box whose ink lies inside one fresh
// rectangle is composited once over what lies beneath it and kept; a box drawn again at the same
// place with the same parameters, `beneath` and `look` is then copied from the kept pixmap. Any
// other box is composited as usual. Kept boxes go when the drawable, its size, its depth or the
// look changes, with the display, and all at once past a bound.
struct KeptFrame {
    uint64_t look = 0;  // the background and whatever else every box of the frame lies on
    int depth = 0;      // the drawable's; only the screen's default depth keeps boxes
    std::vector<TileRect> fresh;
};
void raster_frame_begin(Display* dpy, Drawable d, int width, int height, const KeptFrame& keep);
void raster_frame_end();

// Cache inspection, for tests and benchmarks.
size_t panel_cache_size();
void panel_cache_clear();
uint64_t panel_tiles_rasterised();  // tiles rasterised through the cache
uint64_t panel_read_backs();        // XGetImage requests made by render_rounded_rect
uint64_t panel_pixels_read();       // and the pixels they asked for
size_t kept_box_count();
uint64_t kept_box_copies();         // boxes copied from a kept pixmap
void kept_boxes_clear();
