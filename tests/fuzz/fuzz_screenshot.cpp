// The screenshot's pixel conversion without a display, on images of every layout a server
// gives (8, 16, 24 and 32 bits per pixel in either byte order and any row padding; 1, 4 and 8
// bits on colormapped screens) and every visual class. TrueColor: each channel must be its bits
// under the visual's mask (any contiguous masks, 5-6-5, 10-10-10 and 8-8-8 among them) scaled
// to 0..255 with rounding, read here from the image's bytes on their own. Other classes: each
// pixel the colour the colormap gives it, and each distinct pixel asked for once.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/screenshot.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// A contiguous mask of `bits` bits from bit `shift`; 0 when bits is 0.
unsigned long mask_of(int bits, int shift) { return bits == 0 ? 0 : ((1ul << bits) - 1) << shift; }

// The pixel at (x, y), from the image's bytes: whole bytes, in the image's byte order.
unsigned long raw_pixel(const XImage& img, int x, int y)
{
    const int bytes = img.bits_per_pixel / 8;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(img.data) + size_t(y) * size_t(img.bytes_per_line) +
                             size_t(x) * size_t(bytes);
    unsigned long v = 0;
    for (int k = 0; k < bytes; ++k) {
        const unsigned long b = p[k];
        v |= img.byte_order == LSBFirst ? b << (8 * k) : b << (8 * (bytes - 1 - k));
    }
    return img.depth < 32 ? v & ((1ul << img.depth) - 1) : v;
}

uint8_t scaled(unsigned long pixel, unsigned long mask)
{
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return uint8_t(std::lround(double((pixel & mask) >> shift) * 255 / double(max)));
}

// The colormap of the fuzzer: any colour for any pixel, the same every time.
XColor colour_for(unsigned long pixel, uint32_t seed)
{
    const uint64_t h = (uint64_t(pixel) + seed) * 0x9e3779b97f4a7c15ull;
    XColor c{};
    c.pixel = pixel;
    c.red = uint16_t(h >> 16);
    c.green = uint16_t(h >> 32);
    c.blue = uint16_t(h >> 48);
    return c;
}

uint8_t colour_8(unsigned short c) { return uint8_t(std::lround(double(c) * 255 / 65535)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    static const int kClasses[] = {StaticGray, GrayScale, StaticColor, PseudoColor, TrueColor, DirectColor};
    Visual visual{};
    visual.c_class = kClasses[in.ConsumeIntegralInRange<size_t>(0, std::size(kClasses) - 1)];
    const bool true_colour = visual.c_class == TrueColor;

    XImage img{};
    img.width = in.ConsumeIntegralInRange(1, 24);
    img.height = in.ConsumeIntegralInRange(1, 12);
    img.format = ZPixmap;
    img.byte_order = in.ConsumeBool() ? LSBFirst : MSBFirst;
    img.bitmap_bit_order = in.ConsumeBool() ? LSBFirst : MSBFirst;
    img.bitmap_unit = 32;
    if (true_colour) {
        static const int kBits[] = {8, 16, 24, 32};
        img.bits_per_pixel = kBits[in.ConsumeIntegralInRange<size_t>(0, std::size(kBits) - 1)];
        img.depth = std::min(img.bits_per_pixel, in.ConsumeIntegralInRange(8, 32));
        if (img.bits_per_pixel == 32 && in.ConsumeBool()) img.depth = 24;
        // The usual layouts, or three contiguous masks anywhere within the depth.
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: visual.red_mask = 0xff0000, visual.green_mask = 0xff00, visual.blue_mask = 0xff; break;
        case 1: visual.red_mask = 0xf800, visual.green_mask = 0x7e0, visual.blue_mask = 0x1f; break;
        case 2: visual.red_mask = 0x3ff00000, visual.green_mask = 0xffc00, visual.blue_mask = 0x3ff; break;
        default: {
            int at = 0;
            unsigned long* masks[] = {&visual.blue_mask, &visual.green_mask, &visual.red_mask};
            for (unsigned long* m : masks) {
                const int bits = in.ConsumeIntegralInRange(0, std::min(16, img.depth - at));
                *m = mask_of(bits, at);
                at += bits;
            }
            if (in.ConsumeBool()) std::swap(visual.red_mask, visual.blue_mask);
        }
        }
        const unsigned long all = visual.red_mask | visual.green_mask | visual.blue_mask;
        if (img.depth < 32 && (all >> img.depth) != 0) img.depth = std::min(img.bits_per_pixel, 32);
    } else {
        static const int kBits[] = {1, 4, 8, 16};
        img.bits_per_pixel = kBits[in.ConsumeIntegralInRange<size_t>(0, std::size(kBits) - 1)];
        img.depth = in.ConsumeIntegralInRange(1, std::min(img.bits_per_pixel, 12));
    }
    // Xlib reads images of fewer than 8 bits per pixel a whole bitmap unit at a time: servers
    // pad their rows to it.
    img.bitmap_pad = img.bits_per_pixel < 8 || in.ConsumeBool() ? 32 : 8;
    const int row_bits = img.width * img.bits_per_pixel;
    img.bytes_per_line = ((row_bits + img.bitmap_pad - 1) / img.bitmap_pad) * (img.bitmap_pad / 8) +
                         in.ConsumeIntegralInRange(0, 2) * (img.bitmap_pad / 8);
    img.red_mask = visual.red_mask;
    img.green_mask = visual.green_mask;
    img.blue_mask = visual.blue_mask;
    std::vector<char> bytes(size_t(img.bytes_per_line) * size_t(img.height));
    const std::vector<uint8_t> pattern = in.ConsumeRemainingBytes<uint8_t>();
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(pattern.empty() ? uint8_t(i * 37) : uint8_t(pattern[i % pattern.size()] + i / pattern.size()));
    img.data = bytes.data();
    FUZZ_CHECK(XInitImage(&img) != 0, "XInitImage refused %d bpp depth %d", img.bits_per_pixel, img.depth);

    const uint32_t seed = uint32_t(size);
    std::set<unsigned long> asked;
    int queries = 0;
    const ColourQuery query = [&](XColor* colours, int n) {
        ++queries;
        for (int i = 0; i < n; ++i) {
            FUZZ_CHECK(asked.insert(colours[i].pixel).second, "pixel %lu asked twice", colours[i].pixel);
            colours[i] = colour_for(colours[i].pixel, seed);
        }
    };
    std::vector<uint8_t> out(size_t(img.width) * size_t(img.height) * 3, 0x5a);
    image_to_rgb(&visual, &img, img.width, img.height, query, out.data());

    FUZZ_CHECK(queries == (true_colour ? 0 : 1), "%d colormap queries", queries);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* o = out.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 3;
            uint8_t want[3];
            if (true_colour) {
                const unsigned long p = raw_pixel(img, x, y);
                want[0] = scaled(p, visual.red_mask);
                want[1] = scaled(p, visual.green_mask);
                want[2] = scaled(p, visual.blue_mask);
            } else {
                const XColor c = colour_for(XGetPixel(&img, x, y), seed);
                want[0] = colour_8(c.red);
                want[1] = colour_8(c.green);
                want[2] = colour_8(c.blue);
            }
            FUZZ_CHECK(std::memcmp(o, want, 3) == 0, "class %d, %d bpp depth %d, masks %lx %lx %lx: (%d, %d) is %d %d %d, expected %d %d %d",
                       visual.c_class, img.bits_per_pixel, img.depth, visual.red_mask, visual.green_mask,
                       visual.blue_mask, x, y, o[0], o[1], o[2], want[0], want[1], want[2]);
        }
    return 0;
}
