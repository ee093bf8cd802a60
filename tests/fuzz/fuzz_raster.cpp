// The rounded box rasteriser without a display, on random boxes, borders, shadows and colours.
// The cached form must be the full tile pixel for pixel: the interior shortcut against every
// pixel computed in full, the ring (ring_pixel) against the tile, and both compositors over
// the same background (any high byte) against each other, for the whole tile and for a random
// part of it. Also blend_span against blend_pixel, and the spans the compositor trusts.
#include <algorithm>
#include <span>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/render/raster.h"

namespace {

Rgb any_rgb(FuzzedDataProvider& in)
{
    return Rgb{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()};
}

// Mostly small boxes, whose tiles have every part (corners, border, interior, shadow) in few
// pixels; now and then a long one, wide or tall, where the interior's rows or the ring's side
// bands are long. Its short side and its shadow stay small: more rows or columns alike add only
// pixels, and inputs with long boxes soon make up half the corpus and most of the time spent.
PanelParams any_params(FuzzedDataProvider& in)
{
    PanelParams p;
    const bool large = in.ConsumeIntegralInRange(0, 255) == 0;
    p.width = in.ConsumeIntegralInRange(0, large ? 240 : 16);
    p.height = in.ConsumeIntegralInRange(0, large ? 8 : 16);
    if (large && in.ConsumeBool()) std::swap(p.width, p.height);
    p.radius = in.ConsumeIntegralInRange(0, std::min(p.width, p.height) / 2);
    p.border_width = in.ConsumeIntegralInRange(0, 3);
    if (in.ConsumeIntegralInRange(0, 3) != 0) {
        p.shadow_offset_y = large ? in.ConsumeIntegralInRange(-2, 2) : in.ConsumeIntegralInRange(-4, 4);
        p.shadow_blur = in.ConsumeIntegralInRange(0, large ? 2 : 6);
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

// The first pixel where two tiles differ, for the message.
size_t first_difference(std::span<const uint32_t> a, std::span<const uint32_t> b)
{
    size_t k = 0;
    while (k < a.size() && a[k] == b[k]) ++k;
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const PanelParams p = any_params(in);

    // The reference: every pixel computed in full.
    const PanelTile tile = rasterise_tile(p, false);
    const int tw = tile.tile_width, th = tile.tile_height;
    const size_t n = size_t(tw) * size_t(th);
    FUZZ_CHECK(tile.margin == panel_margin(p) && tw >= p.width && th >= p.height && tile.pixels.size() == n &&
                   tile.ink_begin.size() == size_t(th) && tile.ink_end.size() == size_t(th) &&
                   tile.opaque_begin.size() == size_t(th) && tile.opaque_end.size() == size_t(th),
               "tile %dx%d margin %d for a %dx%d box", tw, th, tile.margin, p.width, p.height);
    // The interior shortcut only serves the tests' own tiles: one input in four is enough.
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        const PanelTile quick = rasterise_tile(p, true);
        FUZZ_CHECK(quick.tile_width == tw && quick.tile_height == th && quick.pixels.size() == n,
                   "shortcut tile %dx%d", quick.tile_width, quick.tile_height);
        const size_t k = first_difference(quick.pixels, tile.pixels);
        FUZZ_CHECK(k == n, "shortcut pixel (%zu, %zu) %08x, in full %08x", k % size_t(tw), k / size_t(tw),
                   quick.pixels[k], tile.pixels[k]);
    }

    const PanelRing ring = rasterise_ring(p);
    FUZZ_CHECK(ring.tile_width == tw && ring.tile_height == th && ring.margin == tile.margin, "ring %dx%d",
               ring.tile_width, ring.tile_height);

    // The compositors over one background, for the whole tile or a random part of it.
    static FuzzBuffer<uint32_t> back_buffer, by_tile_buffer, by_ring_buffer, by_ring_bare_buffer;
    const std::span<uint32_t> back = back_buffer.take(n), by_tile = by_tile_buffer.take(n),
                              by_ring = by_ring_buffer.take(n), by_ring_bare = by_ring_bare_buffer.take(n);
    const uint32_t seed = in.ConsumeIntegral<uint32_t>();
    for (size_t k = 0; k < n; ++k) back[k] = (seed + uint32_t(k) * 0x9e3779b9u) ^ uint32_t(k >> 3);
    int x0 = 0, y0 = 0, w = tw, h = th;
    if (in.ConsumeBool()) {
        x0 = in.ConsumeIntegralInRange(0, tw);
        y0 = in.ConsumeIntegralInRange(0, th);
        w = in.ConsumeIntegralInRange(0, tw - x0);
        h = in.ConsumeIntegralInRange(0, th - y0);
    }
    std::copy(back.begin(), back.end(), by_tile.begin());
    std::copy(back.begin(), back.end(), by_ring.begin());
    std::copy(back.begin(), back.end(), by_ring_bare.begin());
    const size_t at = size_t(y0) * size_t(tw) + size_t(x0);
    composite_tile(tile, x0, y0, w, h, by_tile.data() + at, size_t(tw));
    composite_ring(ring, x0, y0, w, h, by_ring.data() + at, size_t(tw), true);
    composite_ring(ring, x0, y0, w, h, by_ring_bare.data() + at, size_t(tw), false);

    // One pass over the tile: its spans, the ring against it, and each compositor's result.
    for (int j = 0; j < th; ++j) {
        const size_t row = size_t(j) * size_t(tw);
        const int ib = tile.ink_begin[size_t(j)], ie = tile.ink_end[size_t(j)];
        const int ob = tile.opaque_begin[size_t(j)], oe = tile.opaque_end[size_t(j)];
        const bool row_in_rect = j >= y0 && j < y0 + h;
        const bool row_in_interior = j >= ring.interior.y0 && j < ring.interior.y1;
        const bool row_in_ink = j >= ring.ink.y0 && j < ring.ink.y1;
        for (int i = 0; i < tw; ++i) {
            const size_t k = row + size_t(i);
            const uint32_t want = tile.pixels[k];
            const uint32_t a = want >> 24;
            if (i < ib || i >= ie) FUZZ_CHECK(a == 0, "pixel (%d, %d) alpha %u outside the ink", i, j, a);
            if (i >= ob && i < oe) FUZZ_CHECK(a == 255, "pixel (%d, %d) alpha %u in the opaque run", i, j, a);
            const uint32_t got = ring_pixel(ring, i, j);
            FUZZ_CHECK(got == want, "ring pixel (%d, %d) %08x, tile %08x", i, j, got, want);
            if (a) FUZZ_CHECK(row_in_ink && i >= ring.ink.x0 && i < ring.ink.x1,
                              "inked pixel (%d, %d) outside the ink bounds", i, j);

            const bool in_rect = row_in_rect && i >= x0 && i < x0 + w;
            const uint32_t composed = in_rect ? blend_pixel(want, back[k]) : back[k];
            FUZZ_CHECK(by_tile[k] == composed, "composite_tile (%d, %d) %08x, expected %08x", i, j, by_tile[k],
                       composed);
            FUZZ_CHECK(by_ring[k] == composed, "composite_ring (%d, %d) %08x, expected %08x", i, j, by_ring[k],
                       composed);
            const bool interior = row_in_interior && i >= ring.interior.x0 && i < ring.interior.x1;
            FUZZ_CHECK(by_ring_bare[k] == (interior ? back[k] : composed),
                       "composite_ring without interior (%d, %d) %08x", i, j, by_ring_bare[k]);
        }
    }

    // blend_span on the tile's own pixels and the rest of the input, however it is aligned.
    // Both spans exactly as long as the pixels they hold, so ASan sees any access past them.
    const size_t from_tile = std::min<size_t>(n, 64);
    const size_t count = from_tile + std::min<size_t>(64 - from_tile, in.remaining_bytes() / 4);
    static FuzzBuffer<uint32_t> src_buffer, dst_buffer;
    const std::span<uint32_t> src = src_buffer.take(count), dst = dst_buffer.take(count);
    std::copy(tile.pixels.begin(), tile.pixels.begin() + long(from_tile), src.begin());
    for (size_t k = from_tile; k < count; ++k) src[k] = in.ConsumeIntegral<uint32_t>();
    const size_t offset = count == 0 ? 0 : in.ConsumeIntegralInRange<size_t>(0, count - 1);
    for (size_t k = 0; k < count; ++k) dst[k] = k < n ? back[k] : seed;
    uint32_t want[64];
    std::copy(dst.begin(), dst.end(), want);
    for (size_t k = offset; k < count; ++k) want[k] = blend_pixel(src[k], dst[k]);
    blend_span(src.data() + offset, dst.data() + offset, count - offset);
    FUZZ_CHECK(std::equal(dst.begin(), dst.end(), want), "blend_span differs from blend_pixel");
    return 0;
}
