#include "toolkit/render/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <X11/Xproto.h>
#include <X11/Xutil.h>

namespace {

struct PanelParamsHash {
    size_t operator()(const PanelParams& p) const noexcept
    {
        // FNV-1a over the fields; 0.0 and -0.0 compare equal, so they must hash alike.
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](uint64_t v) {
            h ^= v;
            h *= 1099511628211ull;
        };
        mix(uint64_t(uint32_t(p.width)) | uint64_t(uint32_t(p.height)) << 32);
        mix(uint64_t(uint32_t(p.radius)) | uint64_t(uint32_t(p.border_width)) << 32);
        mix(uint64_t(uint32_t(p.shadow_offset_y)) | uint64_t(uint32_t(p.shadow_blur)) << 32);
        mix(p.shadow_alpha == 0.0 ? 0 : std::bit_cast<uint64_t>(p.shadow_alpha));
        for (const Rgb& c : {p.top_rgb, p.bottom_rgb, p.border_rgb, p.shadow_base_rgb})
            mix(uint64_t(uint32_t(c.r)) | uint64_t(uint32_t(c.g)) << 21 |
                uint64_t(uint32_t(c.b)) << 42);
        return size_t(h);
    }
};

using PanelCache = std::unordered_map<PanelParams, PanelTile, PanelParamsHash>;
constexpr size_t kPanelCacheBound = 1024;
uint64_t g_tiles_rasterised = 0;

PanelCache& panel_cache()
{
    static PanelCache* cache = [] {
        auto* c = new PanelCache;  // lives to process exit, like every cache here
        c->max_load_factor(1.0f);
        return c;
    }();
    return *cache;
}

// Signed distance from a sample point to a rounded rectangle, negative inside, given the
// per-axis terms q = |p - half| - (half - r). sqrt(x*x) == |x| exactly in IEEE arithmetic, so
// the square root is needed only where both terms are positive (near a corner).
inline double rounded_distance(double qx, double qy, double r)
{
    const double ox = qx > 0.0 ? qx : 0.0;
    const double oy = qy > 0.0 ? qy : 0.0;
    const double outside = (ox > 0.0 && oy > 0.0) ? std::sqrt(ox * ox + oy * oy) : ox + oy;
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

inline double smoothstep_shadow(double ds, double blur)
{
    const double s = 0.5 - ds / blur;
    if (s <= 0.0) return 0.0;
    if (s >= 1.0) return 1.0;
    return s * s * (3.0 - 2.0 * s);
}

inline uint32_t pack_rgb(int r, int g, int b)
{
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// What every pixel computation of both tiles shares: the row colours and the per-axis terms of
// the box and of the shadow, each computed once per column or per row.
struct TileGeometry {
    int margin, tw, th;
    double r, blur;
    std::vector<double> qx;         // per tile column
    std::vector<double> qy, qys;    // per tile row: the box, and the box moved down (shadow)
    std::vector<Rgb> row_rgb;
    int inner_x0, inner_x1, inner_y0, inner_y1;  // the shortcut: x0 < px < x1, y0 < py < y1
};

TileGeometry tile_geometry(const PanelParams& p)
{
    TileGeometry g;
    g.margin = panel_margin(p);
    g.tw = p.width + 2 * g.margin;
    g.th = p.height + 2 * g.margin;
    g.r = p.radius;
    g.blur = p.shadow_blur > 0 ? p.shadow_blur : 1;
    const double hw = p.width / 2.0, hh = p.height / 2.0;
    g.qx.resize(size_t(g.tw));
    for (int i = 0; i < g.tw; ++i) g.qx[size_t(i)] = std::fabs(i - g.margin + 0.5 - hw) - (hw - g.r);
    g.qy.resize(size_t(g.th));
    g.qys.resize(size_t(g.th));
    g.row_rgb.resize(size_t(g.th));
    for (int j = 0; j < g.th; ++j) {
        const int py = j - g.margin;
        g.qy[size_t(j)] = std::fabs(py + 0.5 - hh) - (hh - g.r);
        g.qys[size_t(j)] = std::fabs(py - p.shadow_offset_y + 0.5 - hh) - (hh - g.r);
        double t = p.height < 2 ? 0.0 : double(py) / (p.height - 1);
        t = std::clamp(t, 0.0, 1.0);
        g.row_rgb[size_t(j)] = Rgb{
            round_half_away(p.top_rgb.r + (p.bottom_rgb.r - p.top_rgb.r) * t),
            round_half_away(p.top_rgb.g + (p.bottom_rgb.g - p.top_rgb.g) * t),
            round_half_away(p.top_rgb.b + (p.bottom_rgb.b - p.top_rgb.b) * t)};
    }
    const int edge = std::max(p.radius, p.border_width);
    g.inner_x0 = edge;
    g.inner_x1 = p.width - edge - 1;
    g.inner_y0 = p.border_width;
    g.inner_y1 = p.height - p.border_width - 1;
    return g;
}

inline bool in_shortcut(const TileGeometry& g, int px, int py)
{
    return px > g.inner_x0 && px < g.inner_x1 && py > g.inner_y0 && py < g.inner_y1;
}

// The row colour blended toward the border over the last border_width pixels inside the edge.
inline Rgb border_blend(const PanelParams& p, Rgb c, double d)
{
    if (p.border_width <= 0 || d <= -p.border_width) return c;
    const double u = std::clamp((d + p.border_width) / p.border_width, 0.0, 1.0);
    return Rgb{round_half_away(c.r + (p.border_rgb.r - c.r) * u),
               round_half_away(c.g + (p.border_rgb.g - c.g) * u),
               round_half_away(c.b + (p.border_rgb.b - c.b) * u)};
}

// Per row: where the ink is, and the first run of alpha 255, so the compositor skips the
// transparent ends and copies the covered middle.
void tile_spans(PanelTile& t)
{
    const size_t rows = size_t(t.tile_height);
    t.ink_begin.assign(rows, 0);
    t.ink_end.assign(rows, 0);
    t.opaque_begin.assign(rows, 0);
    t.opaque_end.assign(rows, 0);
    for (int j = 0; j < t.tile_height; ++j) {
        const uint32_t* row = t.pixels.data() + size_t(j) * size_t(t.tile_width);
        int lo = 0, hi = t.tile_width;
        while (lo < hi && (row[lo] >> 24) == 0) ++lo;
        while (hi > lo && (row[hi - 1] >> 24) == 0) --hi;
        int ob = lo;
        while (ob < hi && (row[ob] >> 24) != 255) ++ob;
        int oe = ob;
        while (oe < hi && (row[oe] >> 24) == 255) ++oe;
        t.ink_begin[size_t(j)] = lo;
        t.ink_end[size_t(j)] = hi;
        t.opaque_begin[size_t(j)] = ob;
        t.opaque_end[size_t(j)] = oe;
    }
}

const PanelTile& cached_tile(const PanelParams& p)
{
    PanelCache& cache = panel_cache();
    auto it = cache.find(p);
    if (it != cache.end()) return it->second;
    PanelTile tile = rasterise_tile(p);
    ++g_tiles_rasterised;
    if (cache.size() > kPanelCacheBound) cache.clear();
    return cache.emplace(p, std::move(tile)).first->second;
}

// XGetImage of an area partly off the screen fails with BadMatch; Xlib's default handler would
// end the process. Installed only around that one request; other errors go to the handler that
// was there before.
XErrorHandler g_previous_handler = nullptr;
bool g_get_image_failed = false;

int get_image_error(Display* dpy, XErrorEvent* ev)
{
    if (ev->request_code == X_GetImage) {
        g_get_image_failed = true;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(dpy, ev) : 0;
}

XImage* read_back(Display* dpy, Drawable d, int x, int y, int w, int h)
{
    g_get_image_failed = false;
    g_previous_handler = XSetErrorHandler(get_image_error);
    XImage* img = XGetImage(dpy, d, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    XSetErrorHandler(g_previous_handler);
    g_previous_handler = nullptr;
    if (g_get_image_failed && img) {
        XDestroyImage(img);
        img = nullptr;
    }
    return img;
}

bool direct_layout(const XImage* img)
{
    return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
           img->green_mask == 0xff00 && img->blue_mask == 0xff;
}

// Wraps a 0x00RRGGBB buffer (not copied, not freed) and puts it at (x, y).
bool put_buffer(Display* dpy, Drawable d, GC gc, uint32_t* pixels, int w, int h, int x, int y)
{
    const int scr = DefaultScreen(dpy);
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, scr), unsigned(DefaultDepth(dpy, scr)),
                               ZPixmap, 0, reinterpret_cast<char*>(pixels), unsigned(w),
                               unsigned(h), 32, 0);
    if (!img) return false;
    img->byte_order = LSBFirst;
    XPutImage(dpy, d, gc, img, 0, 0, x, y, unsigned(w), unsigned(h));
    img->data = nullptr;  // the buffer is the caller's
    XDestroyImage(img);
    return true;
}

}  // namespace

int panel_margin(const PanelParams& p)
{
    return p.shadow_alpha > 0.0 ? std::abs(p.shadow_offset_y) + p.shadow_blur + 2 : 2;
}

PanelParams panel_params(int width, int height, int radius, Rgb top, Rgb bottom, Rgb border,
                         double shadow_strength)
{
    const StyleMetrics& m = style_metrics();
    PanelParams p;
    p.width = width;
    p.height = height;
    p.radius = std::min(radius, std::min(width, height) / 2);
    p.border_width = m.border_width;
    p.shadow_offset_y = m.shadow_offset_y;
    p.shadow_blur = m.shadow_blur;
    p.shadow_alpha = shadow_strength * m.shadow_opacity;
    p.top_rgb = top;
    p.bottom_rgb = bottom;
    p.border_rgb = border;
    p.shadow_base_rgb = m.shadow_base_rgb;
    return p;
}

PanelTile rasterise_tile(const PanelParams& p, bool interior_shortcut)
{
    const TileGeometry g = tile_geometry(p);
    PanelTile t;
    t.params = p;
    t.margin = g.margin;
    t.tile_width = g.tw;
    t.tile_height = g.th;
    t.pixels.assign(size_t(g.tw) * size_t(g.th), 0);
    const bool has_shadow = p.shadow_alpha > 0.0;

    for (int j = 0; j < g.th; ++j) {
        const int py = j - g.margin;
        const Rgb row = g.row_rgb[size_t(j)];
        const uint32_t row_pixel = 0xff000000u | pack_rgb(row.r, row.g, row.b);
        const double qy = g.qy[size_t(j)], qys = g.qys[size_t(j)];
        uint32_t* out = t.pixels.data() + size_t(j) * size_t(g.tw);
        const bool row_inner = interior_shortcut && py > g.inner_y0 && py < g.inner_y1;
        for (int i = 0; i < g.tw; ++i) {
            const int px = i - g.margin;
            if (row_inner && px > g.inner_x0 && px < g.inner_x1) {
                // Deep inside: coverage 1, no border, the shadow hidden beneath.
                const int run = g.inner_x1 - px;
                std::fill(out + i, out + i + run, row_pixel);
                i += run - 1;
                continue;
            }
            const double d = rounded_distance(g.qx[size_t(i)], qy, g.r);
            const double a = std::min(0.5 - d, 1.0);
            double shadow = 0.0;
            if (has_shadow && a < 1.0)
                shadow = p.shadow_alpha * smoothstep_shadow(rounded_distance(g.qx[size_t(i)], qys, g.r), g.blur);
            if (a <= 0.0) {
                if (shadow > 0.0) out[i] = uint32_t(round_half_away(255.0 * shadow)) << 24;
                continue;
            }
            // The box over its own black shadow, un-premultiplied: A = shadow(1 - a) + a.
            const double A = shadow * (1.0 - a) + a;
            const Rgb c = border_blend(p, row, d);
            out[i] = uint32_t(round_half_away(255.0 * A)) << 24 |
                     pack_rgb(round_half_away(c.r * a / A), round_half_away(c.g * a / A),
                              round_half_away(c.b * a / A));
        }
    }
    tile_spans(t);
    return t;
}

OpaqueTile rasterise_opaque_tile(const PanelParams& p)
{
    const TileGeometry g = tile_geometry(p);
    OpaqueTile t;
    t.tile_width = g.tw;
    t.tile_height = g.th;
    t.pixels.assign(size_t(g.tw) * size_t(g.th), 0);
    const bool has_shadow = p.shadow_alpha > 0.0;
    const Rgb base = p.shadow_base_rgb;

    for (int j = 0; j < g.th; ++j) {
        const int py = j - g.margin;
        const Rgb row = g.row_rgb[size_t(j)];
        const double qy = g.qy[size_t(j)], qys = g.qys[size_t(j)];
        uint32_t* out = t.pixels.data() + size_t(j) * size_t(g.tw);
        for (int i = 0; i < g.tw; ++i) {
            const int px = i - g.margin;
            if (in_shortcut(g, px, py)) {
                out[i] = pack_rgb(row.r, row.g, row.b);
                continue;
            }
            const double d = rounded_distance(g.qx[size_t(i)], qy, g.r);
            const double a = std::min(0.5 - d, 1.0);
            double shadow = 0.0;
            if (has_shadow && a < 1.0)
                shadow = p.shadow_alpha * smoothstep_shadow(rounded_distance(g.qx[size_t(i)], qys, g.r), g.blur);
            // b' = b - b * shadow: the theme background under the shadow.
            const Rgb under{round_half_away(base.r - base.r * shadow),
                            round_half_away(base.g - base.g * shadow),
                            round_half_away(base.b - base.b * shadow)};
            if (a <= 0.0) {
                out[i] = pack_rgb(under.r, under.g, under.b);
                continue;
            }
            const Rgb c = border_blend(p, row, d);
            out[i] = pack_rgb(round_half_away(under.r + (c.r - under.r) * a),
                              round_half_away(under.g + (c.g - under.g) * a),
                              round_half_away(under.b + (c.b - under.b) * a));
        }
    }
    return t;
}

// d = (t*A + d*(255 - A)) / 255 per channel, rounded down; A = 255 stores t, A = 0 keeps d.
// Per row: the transparent ends are skipped, the covered middle is a plain copy, only the
// rest blends.
void composite_tile(const PanelTile& tile, int tx, int ty, int w, int h, uint32_t* dst,
                    size_t dst_stride_px)
{
    for (int r = 0; r < h; ++r) {
        const size_t j = size_t(ty + r);
        const uint32_t* src = tile.pixels.data() + j * size_t(tile.tile_width);
        uint32_t* out = dst + size_t(r) * dst_stride_px;
        const int x0 = std::max(tx, tile.ink_begin[j]);
        const int x1 = std::min(tx + w, tile.ink_end[j]);
        if (x0 >= x1) continue;
        const int s0 = std::clamp(tile.opaque_begin[j], x0, x1);
        const int s1 = std::clamp(tile.opaque_end[j], s0, x1);
        for (int x = x0; x < s0; ++x) out[x - tx] = blend_pixel(src[x], out[x - tx]);
        for (int x = s0; x < s1; ++x) out[x - tx] = src[x] & 0xffffffu;
        for (int x = s1; x < x1; ++x) out[x - tx] = blend_pixel(src[x], out[x - tx]);
    }
}

bool render_rounded_rect(Display* dpy, Drawable d, GC gc, int x1, int y1, int x2, int y2,
                         int radius, Rgb top_rgb, Rgb bottom_rgb, Rgb border_rgb,
                         double shadow_strength)
{
    const int w = x2 - x1, h = y2 - y1;
    if (w <= 2 || h <= 2) return false;
    const int scr = DefaultScreen(dpy);
    if (DefaultVisual(dpy, scr)->c_class != TrueColor || DefaultDepth(dpy, scr) < 24) return false;

    const PanelParams p = panel_params(w, h, radius, top_rgb, bottom_rgb, border_rgb, shadow_strength);
    const PanelTile& tile = cached_tile(p);

    Window root;
    int gx, gy;
    unsigned gw, gh, border, depth;
    if (!XGetGeometry(dpy, d, &root, &gx, &gy, &gw, &gh, &border, &depth)) return false;

    const int ox = x1 - tile.margin, oy = y1 - tile.margin;
    const int left = std::max(ox, 0), top = std::max(oy, 0);
    const int right = std::min(int(gw), ox + tile.tile_width);
    const int bottom = std::min(int(gh), oy + tile.tile_height);
    if (right <= left || bottom <= top) return true;
    const int cw = right - left, ch = bottom - top;

    XImage* img = read_back(dpy, d, left, top, cw, ch);
    if (!img) {
        OpaqueTile opaque = rasterise_opaque_tile(p);
        return put_buffer(dpy, d, gc, opaque.pixels.data(), opaque.tile_width, opaque.tile_height,
                          ox, oy);
    }
    if (direct_layout(img)) {
        // The read-back already has the output layout: blend in place and put it back.
        composite_tile(tile, left - ox, top - oy, cw, ch, reinterpret_cast<uint32_t*>(img->data),
                       size_t(img->bytes_per_line) / 4);
        XPutImage(dpy, d, gc, img, 0, 0, left, top, unsigned(cw), unsigned(ch));
        XDestroyImage(img);
        return true;
    }
    std::vector<uint32_t> out(size_t(cw) * size_t(ch));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            out[size_t(y) * size_t(cw) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xffffffu;
    XDestroyImage(img);
    composite_tile(tile, left - ox, top - oy, cw, ch, out.data(), size_t(cw));
    return put_buffer(dpy, d, gc, out.data(), cw, ch, left, top);
}

size_t panel_cache_size() { return panel_cache().size(); }
void panel_cache_clear() { panel_cache().clear(); }
uint64_t panel_tiles_rasterised() { return g_tiles_rasterised; }
