// The rasteriser on plain buffers: tile geometry, worked pixels, the interior shortcut, the
// compositing arithmetic and the tile cache. No display needed.
#include <gtest/gtest.h>

#include "toolkit/render/raster.h"

namespace {

constexpr Rgb kTopRgb{250, 120, 60}, kBottomRgb{190, 95, 47}, kBorderRgb{10, 20, 30};

PanelParams box_params(int w, int h, int radius, double alpha)
{
    PanelParams p;
    p.width = w;
    p.height = h;
    p.radius = std::min(radius, std::min(w, h) / 2);
    p.border_width = 1;
    p.shadow_offset_y = 6;
    p.shadow_blur = 16;
    p.shadow_alpha = alpha;
    p.top_rgb = kTopRgb;
    p.bottom_rgb = kBottomRgb;
    p.border_rgb = kBorderRgb;
    p.shadow_base_rgb = Rgb{13, 17, 23};
    return p;
}

uint32_t tile_at(const PanelTile& t, int px, int py)
{
    return t.pixels[size_t(py + t.margin) * size_t(t.tile_width) + size_t(px + t.margin)];
}

class RasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        style_metrics_reset();
        panel_cache_clear();
    }
};

}  // namespace

TEST_F(RasterTest, WorkedExampleBelowAndOnTheBottomEdge)
{
    const PanelTile t = rasterise_tile(box_params(100, 34, 8, 0.45));
    EXPECT_EQ(t.margin, 24);
    EXPECT_EQ(t.tile_width, 148);
    EXPECT_EQ(t.tile_height, 82);
    // Just outside the bottom edge: only the shadow, smoothstep(0.84375) x 0.45 -> 107.
    EXPECT_EQ(tile_at(t, 50, 34), 107u << 24);
    // The last row: half way from the bottom colour to the border.
    EXPECT_EQ(tile_at(t, 50, 33), 0xff000000u | 100u << 16 | 58u << 8 | 39u);
    // Interior row colours: top row is blended into the border, the second row is the gradient.
    EXPECT_EQ(tile_at(t, 50, 1), 0xff000000u | uint32_t(round_half_away(250 - 60 / 33.0)) << 16 |
                                     uint32_t(round_half_away(120 - 25 / 33.0)) << 8 |
                                     uint32_t(round_half_away(60 - 13 / 33.0)));
    // Far outside corner and above the box (the shadow falls downward): transparent.
    EXPECT_EQ(tile_at(t, -24, -24), 0u);
    EXPECT_EQ(tile_at(t, 50, -20), 0u);
}

TEST_F(RasterTest, RadiusMarginAndParamsFromMetrics)
{
    // A 3x3 box with radius 8 is limited to 1.
    const PanelParams p = panel_params(3, 3, 8, kTopRgb, kBottomRgb, kBorderRgb, 1.0);
    EXPECT_EQ(p.radius, 1);
    EXPECT_DOUBLE_EQ(p.shadow_alpha, 0.45);
    EXPECT_EQ(p.shadow_base_rgb, (Rgb{13, 17, 23}));
    EXPECT_EQ(panel_margin(p), 24);

    // Strength 0: margin 2, the box alone inside a 2-pixel transparent frame.
    const PanelTile t = rasterise_tile(panel_params(20, 10, 4, kTopRgb, kBottomRgb, kBorderRgb, 0.0));
    EXPECT_EQ(t.margin, 2);
    EXPECT_EQ(t.tile_width, 24);
    EXPECT_EQ(t.tile_height, 14);
    for (int j = 0; j < t.tile_height; ++j)
        for (int i = 0; i < t.tile_width; ++i) {
            const int px = i - 2, py = j - 2;
            const uint32_t v = t.pixels[size_t(j) * 24 + size_t(i)];
            if (px < 0 || px >= 20 || py < 0 || py >= 10) {
                EXPECT_EQ(v, 0u) << px << "," << py;
            } else if (px >= 4 && px < 16) {  // straight edges away from the corners are covered
                EXPECT_EQ(v >> 24, 255u) << px << "," << py;
            }
        }
}

TEST_F(RasterTest, InteriorShortcutMatchesFullComputation)
{
    struct Case { int w, h, r, bw; double alpha; };
    const Case cases[] = {
        {100, 34, 8, 1, 0.45}, {920, 190, 17, 1, 0.45}, {3, 3, 1, 1, 0.45}, {40, 40, 20, 1, 0.2},
        {57, 23, 0, 1, 0.0},   {64, 30, 6, 3, 0.9},    {30, 12, 2, 0, 0.45}, {11, 50, 5, 1, 1.4},
    };
    for (const Case& c : cases) {
        PanelParams p = box_params(c.w, c.h, c.r, c.alpha);
        p.border_width = c.bw;
        const PanelTile fast = rasterise_tile(p, true);
        const PanelTile full = rasterise_tile(p, false);
        ASSERT_EQ(fast.pixels.size(), full.pixels.size());
        size_t diffs = 0;
        for (size_t k = 0; k < fast.pixels.size(); ++k) diffs += fast.pixels[k] != full.pixels[k];
        EXPECT_EQ(diffs, 0u) << c.w << "x" << c.h << " r" << c.r << " bw" << c.bw;
    }
}

TEST_F(RasterTest, OpaqueTileOverShadowBase)
{
    const PanelParams p = box_params(100, 34, 8, 0.45);
    const OpaqueTile o = rasterise_opaque_tile(p);
    const PanelTile t = rasterise_tile(p);
    ASSERT_EQ(o.tile_width, t.tile_width);
    ASSERT_EQ(o.tile_height, t.tile_height);
    auto at = [&](int px, int py) {
        return o.pixels[size_t(py + 24) * size_t(o.tile_width) + size_t(px + 24)];
    };
    // No shadow above: the base itself. Below the edge: the base darkened by 0.4205 of itself.
    EXPECT_EQ(at(50, -20), 0x0d1117u);
    const double shadow = 0.45 * 0.934387207031250;  // smoothstep(0.84375)
    auto dark = [&](int c) { return uint32_t(round_half_away(c - c * shadow)); };
    EXPECT_EQ(at(50, 34), dark(13) << 16 | dark(17) << 8 | dark(23));
    // Covered pixels are the box colour, the interior the row colour, all without alpha.
    EXPECT_EQ(at(50, 33), 100u << 16 | 58u << 8 | 39u);
    EXPECT_EQ(at(50, 10), tile_at(t, 50, 10) & 0xffffffu);
    for (uint32_t v : o.pixels) ASSERT_EQ(v >> 24, 0u);
}

TEST_F(RasterTest, Div255IsExactFloorEverywhere)
{
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(div255(v), v / 255) << v;
}

TEST_F(RasterTest, BlendEqualsTheFormulaForEveryChannelValue)
{
    // Every tile value x alpha x background value, through each channel position.
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t t = 0; t < 256; ++t)
            for (uint32_t b = 0; b < 256; ++b) {
                const uint32_t want = a == 0 ? b : (t * a + b * (255 - a)) / 255;
                const uint32_t shift = (t + b + a) % 3 * 8;
                const uint32_t got = blend_pixel(a << 24 | t << shift, b << shift);
                if (got != want << shift)
                    FAIL() << "t=" << t << " a=" << a << " b=" << b << " got " << std::hex << got;
            }
}

TEST_F(RasterTest, CompositeMatchesPerPixelBlendWithClipping)
{
    const PanelTile t = rasterise_tile(box_params(60, 30, 8, 0.45));
    // Background: a pattern, so a wrong pixel or a shifted row shows.
    const int w = 50, h = 30, tx = 30, ty = 45;  // a window onto the tile's lower right part
    const size_t stride = 64;
    std::vector<uint32_t> buf(stride * size_t(h)), want;
    for (size_t k = 0; k < buf.size(); ++k) buf[k] = uint32_t(k * 2654435761u) & 0xffffffu;
    want = buf;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t& d = want[size_t(y) * stride + size_t(x)];
            d = blend_pixel(t.pixels[size_t(ty + y) * size_t(t.tile_width) + size_t(tx + x)], d);
        }
    composite_tile(t, tx, ty, w, h, buf.data(), stride);
    EXPECT_EQ(buf, want);  // includes the untouched columns beyond w
}

TEST_F(RasterTest, SpansDescribeEveryRow)
{
    const PanelTile t = rasterise_tile(box_params(80, 40, 10, 0.45));
    for (int j = 0; j < t.tile_height; ++j) {
        const uint32_t* row = t.pixels.data() + size_t(j) * size_t(t.tile_width);
        for (int i = 0; i < t.tile_width; ++i) {
            const uint32_t a = row[i] >> 24;
            if (i < t.ink_begin[size_t(j)] || i >= t.ink_end[size_t(j)]) {
                ASSERT_EQ(a, 0u);
            }
            if (i >= t.opaque_begin[size_t(j)] && i < t.opaque_end[size_t(j)]) {
                ASSERT_EQ(a, 255u);
            }
        }
    }
    // The middle row of the box is one run of alpha 255 across its width.
    const size_t mid = size_t(t.margin + 20);
    EXPECT_EQ(t.opaque_begin[mid], t.margin);
    EXPECT_EQ(t.opaque_end[mid], t.margin + 80);
}
