#include "app/screenshot.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include <X11/Xutil.h>

#include "io/png.h"
#include "posix/posix_io.h"
#include "toolkit/render/snapshot.h"
#include "toolkit/render/x_trap.h"

namespace {

// Drops every error of the requests in its scope: a failed request shows in its result (no
// image, no attributes). The caller holds the display lock, so only this thread's requests can
// report errors meanwhile; errors still owed for earlier requests are collected by the sync
// before, under the previous handler.
struct ErrorTrap {
    Display* display;
    XRequestTrap trap;
    explicit ErrorTrap(Display* d) : display(d)
    {
        XSync(display, False);
        x_trap_begin(trap, kAnyRequest);
    }
    ~ErrorTrap()
    {
        XSync(display, False);
        x_trap_end(trap);
    }
};

// One channel of a TrueColor pixel: its bits under the mask, scaled to 0..255.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    unsigned long max = 0;  // the mask's value range, 2^bits - 1
};

Channel channel_of(unsigned long mask)
{
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

uint8_t channel_value(const Channel& c, unsigned long p)
{
    if (c.max == 0) return 0;
    const unsigned long v = (p & c.mask) >> c.shift;
    return uint8_t((v * 255 + c.max / 2) / c.max);
}

bool masks_888(const Visual* v)
{
    return v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
}

// Through the visual's masks: 0xRRGGBB on the usual 24- and 32-bit visuals, 5-6-5 on 16-bit
// screens, 10-10-10 on 30-bit ones.
void true_colour_to_rgb(XImage* img, const Visual* vis, int width, int height, uint8_t* out)
{
    const bool direct = masks_888(vis) && img->format == ZPixmap && img->bits_per_pixel == 32 &&
                        img->byte_order == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst);
    const Channel red = channel_of(vis->red_mask), green = channel_of(vis->green_mask),
                  blue = channel_of(vis->blue_mask);
    for (int y = 0; y < height; ++y) {
        uint8_t* o = out + size_t(y) * size_t(width) * 3;
        if (direct) {
            const char* row = img->data + size_t(y) * size_t(img->bytes_per_line);
            for (int x = 0; x < width; ++x) {
                uint32_t p;
                std::memcpy(&p, row + size_t(x) * 4, 4);
                o[0] = uint8_t(p >> 16);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p);
                o += 3;
            }
        } else {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                o[0] = channel_value(red, p);
                o[1] = channel_value(green, p);
                o[2] = channel_value(blue, p);
                o += 3;
            }
        }
    }
}

uint8_t colour_8(unsigned short c) { return uint8_t((unsigned(c) * 255 + 32767) / 65535); }

// Colormapped screens: each distinct pixel looked up once, in one query.
void colormap_to_rgb(XImage* img, int width, int height, const ColourQuery& query, uint8_t* out)
{
    std::vector<unsigned long> pixels;
    pixels.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(XGetPixel(img, x, y));
    std::vector<XColor> colours;
    {
        std::vector<unsigned long> distinct = pixels;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        colours.resize(distinct.size());
        for (size_t i = 0; i < distinct.size(); ++i) colours[i].pixel = distinct[i];
    }
    query(colours.data(), int(colours.size()));
    uint8_t* o = out;
    for (unsigned long p : pixels) {
        const XColor& c = *std::lower_bound(colours.begin(), colours.end(), p,
                                            [](const XColor& a, unsigned long v) { return a.pixel < v; });
        o[0] = colour_8(c.red);
        o[1] = colour_8(c.green);
        o[2] = colour_8(c.blue);
        o += 3;
    }
}

bool all_zero(const std::vector<uint8_t>& buf)
{
    uint8_t any = 0;
    for (uint8_t b : buf) any |= b;
    return any == 0;
}

}  // namespace

void image_to_rgb(const Visual* visual, XImage* img, int width, int height, const ColourQuery& query, uint8_t* out)
{
    if (visual->c_class == TrueColor) true_colour_to_rgb(img, visual, width, height, out);
    else colormap_to_rgb(img, width, height, query, out);
}

bool capture_window_pixels(Display* display, Window window, int fallback_width, int fallback_height,
                           WindowPixels& shot, std::string& error)
{
    int width = fallback_width, height = fallback_height;
    XWindowAttributes attrs{};
    attrs.visual = DefaultVisual(display, DefaultScreen(display));
    attrs.colormap = DefaultColormap(display, DefaultScreen(display));
    {
        ErrorTrap trap(display);
        if (XGetWindowAttributes(display, window, &attrs)) {
            width = attrs.width;
            height = attrs.height;
        }
    }
    if (width <= 0 || height <= 0) {
        // The server would refuse an empty image anyway.
        error = "XGetImage failed";
        return false;
    }

    std::vector<uint8_t>& pixels = shot.rgb;
    for (int attempt = 0;; ++attempt) {
        XSync(display, False);
        sleep_ms(300);
        // The last whole frame, kept off screen, is there whether or not the window is covered
        // or reaches past the screen; the window itself only before the first frame.
        int fw = 0, fh = 0;
        Drawable source = frame_pixmap(display, window, &fw, &fh);
        if (source == None || fw != width || fh != height) source = window;
        XImage* img;
        {
            ErrorTrap trap(display);
            img = XGetImage(display, source, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        }
        if (!img) {
            error = "XGetImage failed";
            return false;
        }
        pixels.assign(size_t(width) * size_t(height) * 3, 0);
        image_to_rgb(attrs.visual, img, width, height,
                     [&](XColor* colours, int n) { XQueryColors(display, attrs.colormap, colours, n); },
                     pixels.data());
        XDestroyImage(img);
        if (!all_zero(pixels) || attempt >= 2) break;
    }
    if (all_zero(pixels)) {
        error = "screenshot is solid black after retries";
        return false;
    }
    shot.width = width;
    shot.height = height;
    return true;
}

bool write_window_png(const WindowPixels& shot, const std::string& path, std::string& error)
{
    return write_png(path, shot.width, shot.height, shot.rgb.data(), error);
}

bool capture_window_png(Display* display, Window window, int fallback_width, int fallback_height,
                        const std::string& path, std::string& error)
{
    WindowPixels shot;
    return capture_window_pixels(display, window, fallback_width, fallback_height, shot, error) &&
           write_window_png(shot, path, error);
}
