// The rounded box rasteriser without a display, on random boxes, borders, shadows and colours.
// The cached form must be the full tile pixel for pixel: the interior shortcut against every
// pixel computed in full, the ring (ring_pixel) against the tile, and both compositors over
// the same background (any high byte) against each other, for the whole tile and for a random
// part of it. Also blend_span against blend_pixel, and the spans the compositor trusts.
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/render/raster.h"

namespace {

Rgb any_rgb(FuzzedDataProvider& in)
{
    return Rgb{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()};
}

// Mostly small boxes, whose tiles have every part (corners, border, interior, shadow) in few
// pixels; now and then a long one, where the interior's rows and the ring's bands are long.
PanelParams any_params(FuzzedDataProvider& in)
{
    PanelParams p;
    const bool large = in.ConsumeIntegralInRange(0, 255) == 0;
    p.width = in.ConsumeIntegralInRange(0, large ? 240 : 16);
    p.height = in.ConsumeIntegralInRange(0, large ? 30 : 16);
    p.radius = in.ConsumeIntegralInRange(0, std::min(p.width, p.height) / 2);
    p.border_width = in.ConsumeIntegralInRange(0, 3);
    if (in.ConsumeIntegralInRange(0, 3) != 0) {
        p.shadow_offset_y = in.ConsumeIntegralInRange(-4, 4);
        p.shadow_blur = in.ConsumeIntegralInRange(0, large ? 3 : 6);
        p.shadow_alpha = in.ConsumeProbability<double>();
    } else {
        p.shadow_offset_y = 0;
        p.shadow_blur = 0;
        p.shadow_alpha = 0;
    }
    p.top_rgb = any_rgb(in);
    p.bottom_rgb = in.ConsumeBool() ? p.top_rgb : any_rgb(in);
    p.border_rgb = any_rgb(in);
    p.shadow_base_rgb = any_rgb(in);
    return p;
}

void check_spans(const PanelTile& t)
{
    for (int j = 0; j < t.tile_height; ++j) {
        const uint32_t* row = t.pixels.data() + size_t(j) * size_t(t.tile_width);
        const int ib = t.ink_begin[size_t(j)], ie = t.ink_end[size_t(j)];
        const int ob = t.opaque_begin[size_t(j)], oe = t.opaque_end[size_t(j)];
        for (int i = 0; i < t.tile_width; ++i) {
            const uint32_t a = row[i] >> 24;
            if (i < ib || i >= ie) FUZZ_CHECK(a == 0, "pixel (%d, %d) alpha %u outside the ink", i, j, a);
            if (i >= ob && i < oe) FUZZ_CHECK(a == 255, "pixel (%d, %d) alpha %u in the opaque run", i, j, a);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const PanelParams p = any_params(in);

    // The reference: every pixel computed in full.
    const PanelTile tile = rasterise_tile(p, false);
    const int tw = tile.tile_width, th = tile.tile_height;
    FUZZ_CHECK(tile.margin == panel_margin(p) && tw >= p.width && th >= p.height &&
                   tile.pixels.size() == size_t(tw) * size_t(th),
               "tile %dx%d margin %d for a %dx%d box", tw, th, tile.margin, p.width, p.height);
    check_spans(tile);
    // The interior shortcut only serves the tests' own tiles: one input in four is enough.
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        const PanelTile quick = rasterise_tile(p, true);
        FUZZ_CHECK(quick.tile_width == tw && quick.tile_height == th, "shortcut tile %dx%d", quick.tile_width,
                   quick.tile_height);
        for (size_t k = 0; k < tile.pixels.size(); ++k)
            FUZZ_CHECK(quick.pixels[k] == tile.pixels[k], "shortcut pixel (%zu, %zu) %08x, in full %08x",
                       k % size_t(tw), k / size_t(tw), quick.pixels[k], tile.pixels[k]);
    }

    const PanelRing ring = rasterise_ring(p);
    FUZZ_CHECK(ring.tile_width == tw && ring.tile_height == th && ring.margin == tile.margin, "ring %dx%d",
               ring.tile_width, ring.tile_height);
    for (int j = 0; j < th; ++j)
        for (int i = 0; i < tw; ++i) {
            const uint32_t want = tile.pixels[size_t(j) * size_t(tw) + size_t(i)];
            const uint32_t got = ring_pixel(ring, i, j);
            FUZZ_CHECK(got == want, "ring pixel (%d, %d) %08x, tile %08x", i, j, got, want);
            const bool inside = i >= ring.ink.x0 && i < ring.ink.x1 && j >= ring.ink.y0 && j < ring.ink.y1;
            if (want >> 24) FUZZ_CHECK(inside, "inked pixel (%d, %d) outside the ink bounds", i, j);
        }

    // The compositors over one background, for the whole tile or a random part of it.
    const size_t n = size_t(tw) * size_t(th);
    std::vector<uint32_t> back(n);
    const uint32_t seed = in.ConsumeIntegral<uint32_t>();
    for (size_t k = 0; k < n; ++k) back[k] = (seed + uint32_t(k) * 0x9e3779b9u) ^ uint32_t(k >> 3);
    {
        int x0 = 0, y0 = 0, w = tw, h = th;
        if (in.ConsumeBool()) {
            x0 = in.ConsumeIntegralInRange(0, tw);
            y0 = in.ConsumeIntegralInRange(0, th);
            w = in.ConsumeIntegralInRange(0, tw - x0);
            h = in.ConsumeIntegralInRange(0, th - y0);
        }
        std::vector<uint32_t> by_tile = back, by_ring = back, by_ring_bare = back;
        const size_t at = size_t(y0) * size_t(tw) + size_t(x0);
        composite_tile(tile, x0, y0, w, h, by_tile.data() + at, size_t(tw));
        composite_ring(ring, x0, y0, w, h, by_ring.data() + at, size_t(tw), true);
        composite_ring(ring, x0, y0, w, h, by_ring_bare.data() + at, size_t(tw), false);
        for (int j = 0; j < th; ++j)
            for (int i = 0; i < tw; ++i) {
                const size_t k = size_t(j) * size_t(tw) + size_t(i);
                const bool in_rect = i >= x0 && i < x0 + w && j >= y0 && j < y0 + h;
                const uint32_t want = in_rect ? blend_pixel(tile.pixels[k], back[k]) : back[k];
                FUZZ_CHECK(by_tile[k] == want, "composite_tile (%d, %d) %08x, expected %08x", i, j, by_tile[k],
                           want);
                FUZZ_CHECK(by_ring[k] == want, "composite_ring (%d, %d) %08x, expected %08x", i, j, by_ring[k],
                           want);
                const bool interior = i >= ring.interior.x0 && i < ring.interior.x1 && j >= ring.interior.y0 &&
                                      j < ring.interior.y1;
                FUZZ_CHECK(by_ring_bare[k] == (interior ? back[k] : want),
                           "composite_ring without interior (%d, %d) %08x", i, j, by_ring_bare[k]);
            }
    }

    // blend_span on the tile's own pixels and the rest of the input, however it is aligned.
    std::vector<uint32_t> src(tile.pixels.begin(), tile.pixels.begin() + std::min<size_t>(n, 64));
    while (src.size() < 64 && in.remaining_bytes() >= 4) src.push_back(in.ConsumeIntegral<uint32_t>());
    const size_t offset = src.empty() ? 0 : in.ConsumeIntegralInRange<size_t>(0, src.size() - 1);
    std::vector<uint32_t> dst(back.begin(), back.begin() + std::min(back.size(), src.size()));
    dst.resize(src.size(), seed);
    std::vector<uint32_t> want = dst;
    for (size_t k = offset; k < src.size(); ++k) want[k] = blend_pixel(src[k], dst[k]);
    blend_span(src.data() + offset, dst.data() + offset, src.size() - offset);
    FUZZ_CHECK(dst == want, "blend_span differs from blend_pixel");
    return 0;
}
