#include "toolkit/render/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <X11/Xlibint.h>  // XESetCloseDisplay
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#undef min  // Xlibint.h's macros
#undef max

#include "toolkit/render/x_trap.h"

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

using PanelCache = std::unordered_map<PanelParams, PanelRing, PanelParamsHash>;
constexpr size_t kPanelCacheBound = 1024;
uint64_t g_tiles_rasterised = 0;
uint64_t g_read_backs = 0, g_pixels_read = 0;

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

// Tile pixel (i, j) in full, no shortcut: 0xAARRGGBB, straight alpha.
inline uint32_t tile_pixel(const PanelParams& p, const TileGeometry& g, int i, int j)
{
    const double qx = g.qx[size_t(i)], qy = g.qy[size_t(j)];
    const double d = rounded_distance(qx, qy, g.r);
    const double a = std::min(0.5 - d, 1.0);
    // Fully covered: no shadow shows and A == 1, so the colour is exact as it is.
    if (a == 1.0) {
        const Rgb c = border_blend(p, g.row_rgb[size_t(j)], d);
        return 0xff000000u | pack_rgb(c.r, c.g, c.b);
    }
    double shadow = 0.0;
    if (p.shadow_alpha > 0.0 && a < 1.0)
        shadow = p.shadow_alpha * smoothstep_shadow(rounded_distance(qx, g.qys[size_t(j)], g.r), g.blur);
    if (a <= 0.0) return shadow > 0.0 ? uint32_t(round_half_away(255.0 * shadow)) << 24 : 0u;
    // The box over its own black shadow, un-premultiplied: A = shadow(1 - a) + a.
    const double A = shadow * (1.0 - a) + a;
    const Rgb c = border_blend(p, g.row_rgb[size_t(j)], d);
    return uint32_t(round_half_away(255.0 * A)) << 24 |
           pack_rgb(round_half_away(c.r * a / A), round_half_away(c.g * a / A),
                    round_half_away(c.b * a / A));
}

// One tile row into out[0, tile width).
void rasterise_row(const PanelParams& p, const TileGeometry& g, int j, uint32_t* out,
                   bool interior_shortcut)
{
    const int py = j - g.margin;
    const Rgb row = g.row_rgb[size_t(j)];
    const uint32_t row_pixel = 0xff000000u | pack_rgb(row.r, row.g, row.b);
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
        out[i] = tile_pixel(p, g, i, j);
    }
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

const PanelRing& cached_ring(const PanelParams& p)
{
    PanelCache& cache = panel_cache();
    auto it = cache.find(p);
    if (it != cache.end()) return it->second;
    PanelRing ring = rasterise_ring(p);
    ++g_tiles_rasterised;
    if (cache.size() > kPanelCacheBound) cache.clear();
    return cache.emplace(p, std::move(ring)).first->second;
}

// True when every pixel of row j in [x0, x1) is the same opaque value.
bool row_is_one_opaque_colour(const PanelParams& p, const TileGeometry& g, int j, int x0, int x1)
{
    const uint32_t v = tile_pixel(p, g, x0, j);
    if ((v >> 24) != 255) return false;
    for (int i = x0 + 1; i < x1; ++i)
        if (tile_pixel(p, g, i, j) != v) return false;
    return true;
}

XImage* read_back(Display* dpy, Drawable d, int x, int y, int w, int h)
{
    ++g_read_backs;
    g_pixels_read += uint64_t(w) * uint64_t(h);
    // An area partly off the screen fails with BadMatch, which would otherwise end the process.
    XRequestTrap trap;
    x_trap_begin(trap, X_GetImage);
    XImage* img = XGetImage(dpy, d, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (x_trap_end(trap) && img) {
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
    for (int j = 0; j < g.th; ++j)
        rasterise_row(p, g, j, t.pixels.data() + size_t(j) * size_t(g.tw), interior_shortcut);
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

PanelRing rasterise_ring(const PanelParams& p)
{
    const TileGeometry g = tile_geometry(p);
    PanelRing r;
    r.params = p;
    r.margin = g.margin;
    r.tile_width = g.tw;
    r.tile_height = g.th;

    // The interior: the shortcut rectangle, grown by whole rows and then whole columns while
    // each row stays one opaque colour (the border rows of a straight edge do, too).
    int x0 = g.margin + g.inner_x0 + 1, x1 = g.margin + g.inner_x1;
    int y0 = g.margin + g.inner_y0 + 1, y1 = g.margin + g.inner_y1;
    if (x0 < x1 && y0 < y1) {
        while (y0 > 0 && row_is_one_opaque_colour(p, g, y0 - 1, x0, x1)) --y0;
        while (y1 < g.th && row_is_one_opaque_colour(p, g, y1, x0, x1)) ++y1;
        r.interior_rgb.resize(size_t(y1 - y0));
        for (int j = y0; j < y1; ++j) r.interior_rgb[size_t(j - y0)] = tile_pixel(p, g, x0, j);
        auto column_fits = [&](int i) {
            for (int j = y0; j < y1; ++j)
                if (tile_pixel(p, g, i, j) != r.interior_rgb[size_t(j - y0)]) return false;
            return true;
        };
        while (x0 > 0 && column_fits(x0 - 1)) --x0;
        while (x1 < g.tw && column_fits(x1)) ++x1;
        for (uint32_t& c : r.interior_rgb) c &= 0xffffffu;
        r.interior = TileRect{x0, y0, x1, y1};
    }

    // The ring, one row at a time: only the inked columns, and of interior rows only what lies
    // outside the interior.
    std::vector<uint32_t> row(size_t(g.tw));
    r.row_begin.assign(size_t(g.th), 0);
    r.row_end.assign(size_t(g.th), 0);
    r.row_offset.assign(size_t(g.th), 0);
    r.ink.x0 = g.tw;
    r.ink.y0 = g.th;
    for (int j = 0; j < g.th; ++j) {
        rasterise_row(p, g, j, row.data(), true);
        int lo = 0, hi = g.tw;
        while (lo < hi && (row[size_t(lo)] >> 24) == 0) ++lo;
        while (hi > lo && (row[size_t(hi - 1)] >> 24) == 0) --hi;
        r.row_begin[size_t(j)] = lo;
        r.row_end[size_t(j)] = hi;
        r.row_offset[size_t(j)] = uint32_t(r.pixels.size());
        if (lo == hi) continue;
        r.ink.x0 = std::min(r.ink.x0, lo);
        r.ink.x1 = std::max(r.ink.x1, hi);
        r.ink.y0 = std::min(r.ink.y0, j);
        r.ink.y1 = j + 1;
        if (j >= r.interior.y0 && j < r.interior.y1) {
            r.pixels.insert(r.pixels.end(), row.begin() + lo, row.begin() + r.interior.x0);
            r.pixels.insert(r.pixels.end(), row.begin() + r.interior.x1, row.begin() + hi);
        } else {
            r.pixels.insert(r.pixels.end(), row.begin() + lo, row.begin() + hi);
        }
    }
    if (r.ink.y0 >= r.ink.y1) r.ink = TileRect{};
    r.pixels.shrink_to_fit();
    return r;
}

uint32_t ring_pixel(const PanelRing& r, int i, int j)
{
    const int lo = r.row_begin[size_t(j)], hi = r.row_end[size_t(j)];
    if (i < lo || i >= hi) return 0;
    const size_t at = r.row_offset[size_t(j)];
    if (j < r.interior.y0 || j >= r.interior.y1 || i < r.interior.x0) return r.pixels[at + size_t(i - lo)];
    if (i < r.interior.x1) return 0xff000000u | r.interior_rgb[size_t(j - r.interior.y0)];
    return r.pixels[at + size_t(r.interior.x0 - lo) + size_t(i - r.interior.x1)];
}

void blend_span(const uint32_t* src, uint32_t* dst, size_t n)
{
    size_t k = 0;
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes: t*A + b*(255 - A) <= 65025 fits, and
    // floor(v / 255) = (x + (x >> 8)) >> 8 with x = v + 1 holds exactly up to there.
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), c255 = _mm_set1_epi16(255);
    const __m128i rgb_mask = _mm_set1_epi32(0x00ffffff);
    auto blend_half = [&](__m128i t, __m128i b) {
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xff), 0xff);
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(t, a), _mm_mullo_epi16(b, _mm_sub_epi16(c255, a)));
        const __m128i x = _mm_add_epi16(v, one);
        return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    };
    for (; k + 4 <= n; k += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + k));
        const __m128i lo = blend_half(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = blend_half(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
        const __m128i out = _mm_and_si128(_mm_packus_epi16(lo, hi), rgb_mask);
        // Alpha 0 keeps the background whole, as blend_pixel does.
        const __m128i keep = _mm_cmpeq_epi32(_mm_srli_epi32(t, 24), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_or_si128(_mm_and_si128(keep, b), _mm_andnot_si128(keep, out)));
    }
#endif
    for (; k < n; ++k) dst[k] = blend_pixel(src[k], dst[k]);
}

void composite_ring(const PanelRing& r, int tx, int ty, int w, int h, uint32_t* dst,
                    size_t dst_stride_px, bool with_interior)
{
    for (int y = 0; y < h; ++y) {
        const int j = ty + y;
        const int lo = std::max(tx, r.row_begin[size_t(j)]);
        const int hi = std::min(tx + w, r.row_end[size_t(j)]);
        if (lo >= hi) continue;
        const uint32_t* src = r.pixels.data() + r.row_offset[size_t(j)];
        uint32_t* out = dst + size_t(y) * dst_stride_px;  // column i at out[i - tx]
        const int begin = r.row_begin[size_t(j)];
        if (j < r.interior.y0 || j >= r.interior.y1) {
            blend_span(src + (lo - begin), out + (lo - tx), hi - lo);
            continue;
        }
        // Left of the interior, the interior, right of it: stored without the middle.
        const int l1 = std::min(hi, r.interior.x0);
        if (lo < l1) blend_span(src + (lo - begin), out + (lo - tx), l1 - lo);
        const int m0 = std::max(lo, r.interior.x0), m1 = std::min(hi, r.interior.x1);
        if (with_interior && m0 < m1)
            std::fill(out + (m0 - tx), out + (m1 - tx), r.interior_rgb[size_t(j - r.interior.y0)]);
        const int r0 = std::max(lo, r.interior.x1);
        if (r0 < hi) blend_span(src + (r.interior.x0 - begin) + (r0 - r.interior.x1), out + (r0 - tx), hi - r0);
    }
}

namespace {

// The drawable's size, asked once per frame (see raster_frame_begin) or once per box.
struct RasterFrame {
    bool open = false, asked = false, ok = false;
    bool keeps = false;  // a kept frame on the screen's default depth
    Display* dpy = nullptr;
    Drawable drawable = 0;
    int width = 0, height = 0;
    std::vector<TileRect> fresh;  // drawable coordinates; empty: all of it
} g_frame;

bool drawable_size(Display* dpy, Drawable d, int* width, int* height)
{
    const bool in_frame = g_frame.open && g_frame.dpy == dpy && g_frame.drawable == d;
    if (!in_frame || !g_frame.asked) {
        Window root;
        int gx, gy;
        unsigned gw = 0, gh = 0, border, depth;
        const bool ok = XGetGeometry(dpy, d, &root, &gx, &gy, &gw, &gh, &border, &depth);
        if (!in_frame) {
            *width = int(gw);
            *height = int(gh);
            return ok;
        }
        g_frame.asked = true;
        g_frame.ok = ok;
        g_frame.width = int(gw);
        g_frame.height = int(gh);
    }
    *width = g_frame.width;
    *height = g_frame.height;
    return g_frame.ok;
}

TileRect rect_meet(const TileRect& a, const TileRect& b)
{
    return TileRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                    std::min(a.y1, b.y1)};
}

// What of `clip` lies outside `inner` (inside it): at most four disjoint bands, full-width
// above and below, and beside it on its rows.
int ring_bands(const TileRect& clip, const TileRect& inner, TileRect out[4])
{
    int n = 0;
    const TileRect bands[4] = {
        {clip.x0, clip.y0, clip.x1, inner.y0},
        {clip.x0, inner.y1, clip.x1, clip.y1},
        {clip.x0, inner.y0, inner.x0, inner.y1},
        {inner.x1, inner.y0, clip.x1, inner.y1},
    };
    for (const TileRect& b : bands)
        if (!b.empty()) out[n++] = b;
    return n;
}

// A read-back image composited in place (or through a copy where the layout differs) and put
// back; the parts in `puts` only, each at its own place. False only when XCreateImage fails.
bool composite_and_put(Display* dpy, Drawable d, GC gc, const PanelRing& ring, XImage* img,
                       const TileRect& area, int ox, int oy, bool with_interior,
                       const TileRect* puts, int n_puts)
{
    uint32_t* data;
    size_t stride;
    std::vector<uint32_t> copy;
    const bool direct = direct_layout(img);
    if (direct) {
        data = reinterpret_cast<uint32_t*>(img->data);
        stride = size_t(img->bytes_per_line) / 4;
    } else {
        copy.resize(size_t(area.width()) * size_t(area.height()));
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                copy[size_t(y) * size_t(area.width()) + size_t(x)] =
                    uint32_t(XGetPixel(img, x, y)) & 0xffffffu;
        XDestroyImage(img);
        img = nullptr;
        data = copy.data();
        stride = size_t(area.width());
    }
    for (int k = 0; k < n_puts; ++k) {
        const TileRect& b = puts[k];
        composite_ring(ring, b.x0, b.y0, b.width(), b.height(),
                       data + size_t(b.y0 - area.y0) * stride + size_t(b.x0 - area.x0), stride,
                       with_interior);
    }
    if (!direct) {
        const int scr = DefaultScreen(dpy);
        img = XCreateImage(dpy, DefaultVisual(dpy, scr), unsigned(DefaultDepth(dpy, scr)), ZPixmap,
                           0, reinterpret_cast<char*>(data), unsigned(area.width()),
                           unsigned(area.height()), 32, 0);
        if (!img) return false;
        img->byte_order = LSBFirst;
    }
    for (int k = 0; k < n_puts; ++k) {
        const TileRect& b = puts[k];
        XPutImage(dpy, d, gc, img, b.x0 - area.x0, b.y0 - area.y0, ox + b.x0, oy + b.y0,
                  unsigned(b.width()), unsigned(b.height()));
    }
    if (!direct) img->data = nullptr;  // the copy is ours
    XDestroyImage(img);
    return true;
}

// The interior, one XFillRectangle per run of rows of one colour; on these 8-8-8 TrueColor
// visuals the pixel is the 0xRRGGBB the put images carry. The GC keeps its foreground.
void fill_interior(Display* dpy, Drawable d, GC gc, const PanelRing& ring, const TileRect& in,
                   int ox, int oy)
{
    XGCValues saved;
    XGetGCValues(dpy, gc, GCForeground, &saved);
    for (int j = in.y0; j < in.y1;) {
        const uint32_t c = ring.interior_rgb[size_t(j - ring.interior.y0)];
        int k = j + 1;
        while (k < in.y1 && ring.interior_rgb[size_t(k - ring.interior.y0)] == c) ++k;
        XSetForeground(dpy, gc, c);
        XFillRectangle(dpy, d, gc, ox + in.x0, oy + j, unsigned(in.width()), unsigned(k - j));
        j = k;
    }
    XSetForeground(dpy, gc, saved.foreground);
}

// Painting the interior costs two small requests per run of rows of one colour (a foreground
// change and a fill); sending its pixels costs four bytes each way through the server. A run
// pays once it covers about this many pixels, so a large panel is painted and a button's face,
// whose gradient changes colour nearly every row, is sent.
constexpr long kFillRunPixels = 512;
// Reading back the bands around the interior instead of the whole rectangle costs up to three
// more round trips (tens of microseconds each) and saves a few nanoseconds per interior pixel
// not read: it pays from a few tens of thousands of pixels on.
constexpr long kSplitMinPixels = 32768;

// Runs of interior rows of one colour among rows [y0, y1).
long interior_runs(const PanelRing& r, int y0, int y1)
{
    long runs = 0;
    for (int j = y0; j < y1; ++j)
        runs += j == y0 || r.interior_rgb[size_t(j - r.interior.y0)] != r.interior_rgb[size_t(j - 1 - r.interior.y0)];
    return runs;
}

// Nothing could be read back: the whole tile, opaque over the theme's shadow base, unclipped.
bool put_opaque_tile(Display* dpy, Drawable d, GC gc, const PanelParams& p, int ox, int oy)
{
    OpaqueTile opaque = rasterise_opaque_tile(p);
    return put_buffer(dpy, d, gc, opaque.pixels.data(), opaque.tile_width, opaque.tile_height, ox, oy);
}

bool gc_fills_solid(Display* dpy, GC gc)
{
    XGCValues v;
    return XGetGCValues(dpy, gc, GCFillStyle, &v) && v.fill_style == FillSolid;
}

// On a visual the rasteriser accepts.
bool server_layout_direct(Display* dpy)
{
    const int scr = DefaultScreen(dpy);
    if (ImageByteOrder(dpy) != LSBFirst) return false;
    int n = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(dpy, &n);
    bool bpp32 = false;
    for (int k = 0; k < n; ++k)
        if (formats[k].depth == DefaultDepth(dpy, scr)) bpp32 = formats[k].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return bpp32;
}

// ---- Kept boxes ----

struct KeptKey {
    PanelParams params;
    int32_t x1 = 0, y1 = 0;
    uint64_t beneath = 0;
    bool operator==(const KeptKey&) const = default;
};

struct KeptKeyHash {
    size_t operator()(const KeptKey& k) const noexcept
    {
        uint64_t h = PanelParamsHash{}(k.params);
        for (uint64_t v : {uint64_t(uint32_t(k.x1)) | uint64_t(uint32_t(k.y1)) << 32, k.beneath}) {
            h ^= v;
            h *= 1099511628211ull;
        }
        return size_t(h);
    }
};

// A finished box on the server: its composited ink rectangle, placed at (x, y) of the drawable.
struct KeptBox {
    Pixmap pixmap = None;
    int x = 0, y = 0, width = 0, height = 0;
};

// The kept boxes of one drawable of one connection. Their pixmaps die with the connection,
// whose address may come back with the next one: the close hook forgets them.
struct KeptStore {
    Display* dpy = nullptr;
    Drawable drawable = 0;
    int width = 0, height = 0, depth = 0;
    uint64_t look = 0;
    GC gc = nullptr;  // for images put into the pixmaps
    std::unordered_map<KeptKey, KeptBox, KeptKeyHash> boxes;
};

// A bound on server memory: the boxes of a few frames' worth of states.
constexpr size_t kKeptBound = 256;
KeptStore g_kept;
uint64_t g_kept_copies = 0;

void kept_free_boxes()
{
    for (auto& [key, box] : g_kept.boxes) XFreePixmap(g_kept.dpy, box.pixmap);
    g_kept.boxes.clear();
}

int kept_forget_connection(Display* dpy, XExtCodes*)
{
    if (dpy == g_kept.dpy) {
        if (g_kept.gc) XFreeGC(dpy, g_kept.gc);
        g_kept = KeptStore{};
    }
    return 0;
}

// The store for this frame, emptied where the frame differs from the one it kept boxes for.
void kept_store_for(Display* dpy, Drawable d, int width, int height, int depth, uint64_t look)
{
    if (g_kept.dpy != dpy) {
        if (g_kept.dpy) {
            kept_free_boxes();
            if (g_kept.gc) XFreeGC(g_kept.dpy, g_kept.gc);
        }
        g_kept = KeptStore{};
        g_kept.dpy = dpy;
        if (XExtCodes* codes = XAddExtension(dpy)) XESetCloseDisplay(dpy, codes->extension, kept_forget_connection);
    }
    if (g_kept.drawable != d || g_kept.width != width || g_kept.height != height ||
        g_kept.depth != depth || g_kept.look != look) {
        kept_free_boxes();
        g_kept.drawable = d;
        g_kept.width = width;
        g_kept.height = height;
        g_kept.depth = depth;
        g_kept.look = look;
    }
}

bool in_fresh_part(const TileRect& r)
{
    if (g_frame.fresh.empty()) return true;
    for (const TileRect& f : g_frame.fresh)
        if (r.x0 >= f.x0 && r.y0 >= f.y0 && r.x1 <= f.x1 && r.y1 <= f.y1) return true;
    return false;
}

// Copies of parts of a kept box through the caller's GC (its clip applies), asking for no
// NoExpose event. `parts` in tile coordinates, within the box's kept rectangle `area`.
void kept_copy(Display* dpy, Drawable d, GC gc, const KeptBox& box, const TileRect& area,
               const TileRect* parts, int n)
{
    XGCValues v;
    const bool exposures = XGetGCValues(dpy, gc, GCGraphicsExposures, &v) && v.graphics_exposures;
    if (exposures) XSetGraphicsExposures(dpy, gc, False);
    for (int k = 0; k < n; ++k) {
        const TileRect& b = parts[k];
        XCopyArea(dpy, box.pixmap, d, gc, b.x0 - area.x0, b.y0 - area.y0, unsigned(b.width()),
                  unsigned(b.height()), box.x + b.x0 - area.x0, box.y + b.y0 - area.y0);
    }
    if (exposures) XSetGraphicsExposures(dpy, gc, True);
    ++g_kept_copies;
}

// A kept box again: a large interior of few colours painted with rectangles, which the server
// fills faster than it copies, and only the ring around it copied; else one copy. In a frame that
// draws only its fresh parts anew, nothing outside them may change: only what meets them is sent.
void kept_show(Display* dpy, Drawable d, GC gc, const KeptBox& box, const PanelRing& ring,
               const TileRect& area, int ox, int oy)
{
    auto show = [&](const TileRect& part) {
        const TileRect inner = rect_meet(part, ring.interior);
        const bool fill = inner.area() >= kSplitMinPixels &&
                          inner.area() >= interior_runs(ring, inner.y0, inner.y1) * kFillRunPixels &&
                          gc_fills_solid(dpy, gc);
        if (!fill) {
            kept_copy(dpy, d, gc, box, area, &part, 1);
            return;
        }
        TileRect bands[4];
        kept_copy(dpy, d, gc, box, area, bands, ring_bands(part, inner, bands));
        fill_interior(dpy, d, gc, ring, inner, ox, oy);
    };
    if (g_frame.fresh.empty()) {
        show(area);
        return;
    }
    for (const TileRect& f : g_frame.fresh) {
        const TileRect part = rect_meet(area, TileRect{f.x0 - ox, f.y0 - oy, f.x1 - ox, f.y1 - oy});
        if (!part.empty()) show(part);
    }
}

// Composites the box once over what the drawable shows beneath `area` (tile coordinates, on the
// drawable), keeps the result and copies it in. False, with nothing drawn, when the read-back or
// the pixmap fails: the caller then composites as usual.
bool keep_box(Display* dpy, Drawable d, GC gc, const KeptKey& key, const PanelRing& ring,
              const TileRect& area, int ox, int oy)
{
    XImage* img = read_back(dpy, d, ox + area.x0, oy + area.y0, area.width(), area.height());
    if (!img) return false;
    // A pixmap refused for want of memory is known only after a round trip, as in the frame's.
    XRequestTrap trap;
    x_trap_begin(trap, X_CreatePixmap);
    const Pixmap pixmap = XCreatePixmap(dpy, d, unsigned(area.width()), unsigned(area.height()),
                                        unsigned(g_kept.depth));
    XSync(dpy, False);
    if (x_trap_end(trap)) {  // no resource to free
        XDestroyImage(img);
        return false;
    }
    if (!g_kept.gc) {
        XGCValues v;
        v.graphics_exposures = False;
        g_kept.gc = XCreateGC(dpy, pixmap, GCGraphicsExposures, &v);
    }
    if (!composite_and_put(dpy, pixmap, g_kept.gc, ring, img, area, -area.x0, -area.y0, true, &area, 1)) {
        XFreePixmap(dpy, pixmap);
        return false;
    }
    if (g_kept.boxes.size() >= kKeptBound) kept_free_boxes();
    const KeptBox box{pixmap, ox + area.x0, oy + area.y0, area.width(), area.height()};
    g_kept.boxes.emplace(key, box);
    kept_copy(dpy, d, gc, box, area, &area, 1);
    return true;
}

}  // namespace

bool raster_visual_supported(Display* dpy)
{
    const int scr = DefaultScreen(dpy);
    const Visual* vis = DefaultVisual(dpy, scr);
    return vis->c_class == TrueColor && DefaultDepth(dpy, scr) >= 24 && vis->red_mask == 0xff0000 &&
           vis->green_mask == 0xff00 && vis->blue_mask == 0xff;
}

void raster_frame_begin(Display* dpy, Drawable d)
{
    g_frame = RasterFrame{};
    g_frame.open = true;
    g_frame.dpy = dpy;
    g_frame.drawable = d;
}

void raster_frame_begin(Display* dpy, Drawable d, int width, int height)
{
    raster_frame_begin(dpy, d);
    g_frame.asked = true;
    g_frame.ok = true;
    g_frame.width = width;
    g_frame.height = height;
}

void raster_frame_begin(Display* dpy, Drawable d, int width, int height, const KeptFrame& keep)
{
    raster_frame_begin(dpy, d, width, height);
    if (keep.depth != DefaultDepth(dpy, DefaultScreen(dpy))) return;
    kept_store_for(dpy, d, width, height, keep.depth, keep.look);
    g_frame.keeps = true;
    g_frame.fresh = keep.fresh;
}

void raster_frame_end() { g_frame = RasterFrame{}; }

BoxReach rounded_box_reach()
{
    constexpr int kSide = 64;
    const PanelRing& ring = cached_ring(panel_params(kSide, kSide, 0, Rgb{}, Rgb{}, Rgb{}, 1.0));
    if (ring.ink.empty()) return BoxReach{};
    const int m = ring.margin;
    return BoxReach{std::max(0, m - ring.ink.x0), std::max(0, m - ring.ink.y0),
                    std::max(0, ring.ink.x1 - (m + kSide)), std::max(0, ring.ink.y1 - (m + kSide))};
}

bool render_rounded_rect(Display* dpy, Drawable d, GC gc, int x1, int y1, int x2, int y2,
                         int radius, Rgb top_rgb, Rgb bottom_rgb, Rgb border_rgb,
                         double shadow_strength, uint64_t beneath)
{
    const int w = x2 - x1, h = y2 - y1;
    if (w <= 2 || h <= 2) return false;
    if (!raster_visual_supported(dpy)) return false;

    const PanelParams p = panel_params(w, h, radius, top_rgb, bottom_rgb, border_rgb, shadow_strength);
    const PanelRing& ring = cached_ring(p);

    int dw, dh;
    if (!drawable_size(dpy, d, &dw, &dh)) return false;

    // Tile coordinates from here on: the part on the drawable, then of that the inked part
    // (transparent pixels leave the drawable as it is).
    const int ox = x1 - ring.margin, oy = y1 - ring.margin;
    const TileRect on_drawable{std::max(0, -ox), std::max(0, -oy), std::min(ring.tile_width, dw - ox),
                               std::min(ring.tile_height, dh - oy)};
    if (on_drawable.empty()) return true;
    const TileRect clip = rect_meet(on_drawable, ring.ink);
    if (clip.empty()) return true;

    if (g_frame.keeps && g_frame.dpy == dpy && g_frame.drawable == d) {
        const KeptKey key{p, x1, y1, beneath};
        const auto kept = g_kept.boxes.find(key);
        if (kept != g_kept.boxes.end()) {
            kept_show(dpy, d, gc, kept->second, ring, clip, ox, oy);
            return true;
        }
        const TileRect on_frame{ox + clip.x0, oy + clip.y0, ox + clip.x1, oy + clip.y1};
        if (in_fresh_part(on_frame) && keep_box(dpy, d, gc, key, ring, clip, ox, oy)) return true;
    }

    TileRect inner = rect_meet(clip, ring.interior);
    const bool fill = !inner.empty() &&
                      inner.area() >= interior_runs(ring, inner.y0, inner.y1) * kFillRunPixels &&
                      gc_fills_solid(dpy, gc);
    if (!fill) inner = TileRect{};
    TileRect bands[4];
    const int n_bands = fill ? ring_bands(clip, inner, bands) : 0;

    if (fill && inner.area() >= kSplitMinPixels && server_layout_direct(dpy)) {
        // Only the ring travels: each band read back, blended and put on its own.
        for (int k = 0; k < n_bands; ++k) {
            const TileRect& b = bands[k];
            XImage* img = read_back(dpy, d, ox + b.x0, oy + b.y0, b.width(), b.height());
            if (!img) return put_opaque_tile(dpy, d, gc, p, ox, oy);  // covers the bands put already
            composite_and_put(dpy, d, gc, ring, img, b, ox, oy, false, &b, 1);
        }
        fill_interior(dpy, d, gc, ring, inner, ox, oy);
        return true;
    }

    XImage* img = read_back(dpy, d, ox + clip.x0, oy + clip.y0, clip.width(), clip.height());
    if (!img) return put_opaque_tile(dpy, d, gc, p, ox, oy);
    if (!fill) return composite_and_put(dpy, d, gc, ring, img, clip, ox, oy, true, &clip, 1);
    if (!composite_and_put(dpy, d, gc, ring, img, clip, ox, oy, false, bands, n_bands)) return false;
    fill_interior(dpy, d, gc, ring, inner, ox, oy);
    return true;
}

size_t panel_cache_size() { return panel_cache().size(); }
void panel_cache_clear() { panel_cache().clear(); }
uint64_t panel_tiles_rasterised() { return g_tiles_rasterised; }
uint64_t panel_read_backs() { return g_read_backs; }
uint64_t panel_pixels_read() { return g_pixels_read; }
size_t kept_box_count() { return g_kept.boxes.size(); }
uint64_t kept_box_copies() { return g_kept_copies; }

void kept_boxes_clear()
{
    if (g_kept.dpy) kept_free_boxes();
}
