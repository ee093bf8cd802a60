// The cached form of a tile (the ring around an opaque interior) against the full tile, its
// compositing against the full-tile composite, and the several-at-a-time blend against
// blend_pixel. No display needed.
#include <gtest/gtest.h>

#include "toolkit/render/raster.h"

namespace {

PanelParams box_params(int w, int h, int radius, double alpha, int border_width = 1)
{
    PanelParams p;
    p.width = w;
    p.height = h;
    p.radius = std::min(radius, std::min(w, h) / 2);
    p.border_width = border_width;
    p.shadow_offset_y = 6;
    p.shadow_blur = 16;
    p.shadow_alpha = alpha;
    p.top_rgb = Rgb{250, 120, 60};
    p.bottom_rgb = Rgb{190, 95, 47};
    p.border_rgb = Rgb{10, 20, 30};
    p.shadow_base_rgb = Rgb{13, 17, 23};
    return p;
}

struct Case {
    int w, h, r, bw;
    double alpha;
};

// The graph panel and a button of the nord look, and the odd shapes of the shortcut test.
const Case kCases[] = {
    {920, 190, 18, 1, 0.45}, {100, 34, 8, 1, 0.45}, {3, 3, 1, 1, 0.45},  {40, 40, 20, 1, 0.2},
    {57, 23, 0, 1, 0.0},     {64, 30, 6, 3, 0.9},   {30, 12, 2, 0, 0.45}, {11, 50, 5, 1, 1.4},
    {240, 19, 6, 1, 0.45},   {200, 60, 12, 1, 0.18},
};

std::string name_of(const Case& c)
{
    return std::to_string(c.w) + "x" + std::to_string(c.h) + " r" + std::to_string(c.r) + " bw" +
           std::to_string(c.bw) + " a" + std::to_string(c.alpha);
}

// A background where every pixel differs from its neighbours, so a shifted row shows.
std::vector<uint32_t> pattern(size_t n, uint32_t top_byte)
{
    std::vector<uint32_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = (uint32_t(k * 2654435761u) & 0xffffffu) | top_byte;
    return v;
}

}  // namespace

TEST(RingTest, SamePixelsAsTheFullTile)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(name_of(c));
        const PanelParams p = box_params(c.w, c.h, c.r, c.alpha, c.bw);
        const PanelTile full = rasterise_tile(p, false);
        const PanelRing ring = rasterise_ring(p);
        ASSERT_EQ(ring.tile_width, full.tile_width);
        ASSERT_EQ(ring.tile_height, full.tile_height);
        ASSERT_EQ(ring.margin, full.margin);
        ASSERT_EQ(ring.interior_rgb.size(), size_t(ring.interior.y1 - ring.interior.y0));

        size_t diffs = 0, stored = 0;
        int ink_x0 = full.tile_width, ink_y0 = full.tile_height, ink_x1 = 0, ink_y1 = 0;
        for (int j = 0; j < full.tile_height; ++j) {
            for (int i = 0; i < full.tile_width; ++i) {
                const uint32_t want = full.pixels[size_t(j) * size_t(full.tile_width) + size_t(i)];
                if (ring_pixel(ring, i, j) != want && diffs++ < 3)
                    ADD_FAILURE() << "pixel " << i << "," << j;
                if (want >> 24) {
                    ink_x0 = std::min(ink_x0, i), ink_x1 = std::max(ink_x1, i + 1);
                    ink_y0 = std::min(ink_y0, j), ink_y1 = std::max(ink_y1, j + 1);
                }
            }
            const bool interior_row = j >= ring.interior.y0 && j < ring.interior.y1;
            stored += size_t(ring.row_end[size_t(j)] - ring.row_begin[size_t(j)]) -
                      (interior_row ? size_t(ring.interior.x1 - ring.interior.x0) : 0);
        }
        EXPECT_EQ(diffs, 0u);
        // The bounds are tight, and the interior's pixels are not stored.
        EXPECT_EQ(ring.ink.x0, ink_x0);
        EXPECT_EQ(ring.ink.y0, ink_y0);
        EXPECT_EQ(ring.ink.x1, ink_x1);
        EXPECT_EQ(ring.ink.y1, ink_y1);
        EXPECT_EQ(ring.pixels.size(), stored);
    }
}

TEST(RingTest, InteriorCoversAtLeastTheShortcut)
{
    // 100 x 34, radius 8, border 1: the shortcut is 8 < px < 91, 1 < py < 32. The straight
    // parts of the top and bottom border rows are one colour each, so the interior takes them:
    // half way from the top colour (and from the bottom colour) to the border.
    const PanelRing ring = rasterise_ring(box_params(100, 34, 8, 0.45));
    const int m = ring.margin;
    EXPECT_LE(ring.interior.x0, m + 9);
    EXPECT_GE(ring.interior.x1, m + 91);
    EXPECT_EQ(ring.interior.y0, m);
    EXPECT_EQ(ring.interior.y1, m + 34);
    EXPECT_EQ(ring.interior_rgb.front(), 0x82462du);  // 130,70,45
    EXPECT_EQ(ring.interior_rgb.back(), 0x643a27u);   // 100,58,39

    // The graph panel: a ring of a few percent of the tile.
    const PanelRing big = rasterise_ring(box_params(920, 190, 18, 0.45));
    EXPECT_LT(big.pixels.size() * 10, size_t(big.tile_width) * size_t(big.tile_height));

    // Too small for any interior: everything is stored.
    const PanelRing tiny = rasterise_ring(box_params(3, 3, 1, 0.45));
    EXPECT_EQ(tiny.interior.y0, tiny.interior.y1);
    EXPECT_TRUE(tiny.interior_rgb.empty());
}

TEST(RingTest, CompositeMatchesTheFullTileComposite)
{
    const PanelParams p = box_params(200, 60, 12, 0.45);
    const PanelTile full = rasterise_tile(p);
    const PanelRing ring = rasterise_ring(p);
    // Windows onto the tile: all of it, a corner, one cutting through the interior, one row,
    // one column, one inside the interior alone.
    const struct { int tx, ty, w, h; } windows[] = {
        {0, 0, full.tile_width, full.tile_height},
        {0, 0, 40, 30},
        {100, 20, 120, 60},
        {5, 50, 230, 1},
        {130, 0, 1, full.tile_height},
        {60, 35, 50, 20},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(std::to_string(w.tx) + "," + std::to_string(w.ty) + " " + std::to_string(w.w) +
                     "x" + std::to_string(w.h));
        const size_t stride = size_t(w.w) + 3;
        const std::vector<uint32_t> bg = pattern(stride * size_t(w.h), 0);
        std::vector<uint32_t> want = bg, got = bg, bare = bg;
        composite_tile(full, w.tx, w.ty, w.w, w.h, want.data(), stride);
        composite_ring(ring, w.tx, w.ty, w.w, w.h, got.data(), stride, true);
        EXPECT_EQ(got, want);

        // Without the interior: the same outside it, the background left inside it.
        composite_ring(ring, w.tx, w.ty, w.w, w.h, bare.data(), stride, false);
        size_t diffs = 0;
        for (int y = 0; y < w.h; ++y)
            for (int x = 0; x < w.w; ++x) {
                const int i = w.tx + x, j = w.ty + y;
                const bool inside = i >= ring.interior.x0 && i < ring.interior.x1 && j >= ring.interior.y0 && j < ring.interior.y1;
                const size_t k = size_t(y) * stride + size_t(x);
                diffs += bare[k] != (inside ? bg[k] : want[k]);
            }
        EXPECT_EQ(diffs, 0u);
    }
}

TEST(RingTest, SpanBlendEqualsBlendPixelForEveryValue)
{
    // Every tile value x alpha x background value in each channel position, at lengths and
    // offsets that leave tails; the background's unused top byte is set, as a read-back may
    // leave it, and alpha 0 must keep it.
    std::vector<uint32_t> src(256 + 7), dst(256 + 7), want(256 + 7);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t shift = (a + b) % 3 * 8;
            const uint32_t top = (a & 1) ? 0x5a000000u : 0;
            for (uint32_t t = 0; t < 256; ++t) {
                src[t] = a << 24 | t << shift | (t ^ 0x35u) << ((shift + 8) % 24);
                dst[t] = top | b << shift | (b ^ 0xc3u) << ((shift + 16) % 24);
            }
            const size_t offset = b % 4, n = 256 - (a % 5);
            for (size_t k = 0; k < n; ++k) want[offset + k] = blend_pixel(src[offset + k], dst[offset + k]);
            blend_span(src.data() + offset, dst.data() + offset, n);
            for (size_t k = 0; k < n; ++k)
                if (dst[offset + k] != want[offset + k])
                    FAIL() << "a=" << a << " b=" << b << " k=" << k << " got " << std::hex
                           << dst[offset + k] << " want " << want[offset + k];
        }
}
