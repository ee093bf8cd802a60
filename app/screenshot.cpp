#include "app/screenshot.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>
#include <X11/Xutil.h>

#include "app/png.h"

namespace {

// A failed request shows in its result (no image, no attributes); the error itself is dropped.
int ignore_error(Display*, XErrorEvent*)
{
    return 0;
}

// Installs the trap for the requests in its scope only. The caller holds the display lock, so
// only this thread's requests can report errors meanwhile; errors still owed for earlier
// requests are collected by the sync before, under the previous handler.
struct ErrorTrap {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    explicit ErrorTrap(Display* d) : display(d)
    {
        XSync(display, False);
        previous = XSetErrorHandler(ignore_error);
    }
    ~ErrorTrap()
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};

void sleep_ms(long ms)
{
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// 0xRRGGBB per pixel, as the usual 24- and 32-bit TrueColor visuals lay it out.
void image_to_rgb(XImage* img, int width, int height, uint8_t* out)
{
    const bool direct = img->format == ZPixmap && img->bits_per_pixel == 32 &&
                        img->byte_order == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst);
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
                unsigned long p = XGetPixel(img, x, y);
                o[0] = uint8_t(p >> 16);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p);
                o += 3;
            }
        }
    }
}

bool all_zero(const std::vector<uint8_t>& buf)
{
    uint8_t any = 0;
    for (uint8_t b : buf) any |= b;
    return any == 0;
}

}  // namespace

bool capture_window_pixels(Display* display, Window window, int fallback_width, int fallback_height,
                           WindowPixels& shot, std::string& error)
{
    int width = fallback_width, height = fallback_height;
    {
        ErrorTrap trap(display);
        XWindowAttributes attrs;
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
        XImage* img;
        {
            ErrorTrap trap(display);
            img = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        }
        if (!img) {
            error = "XGetImage failed";
            return false;
        }
        pixels.assign(size_t(width) * size_t(height) * 3, 0);
        image_to_rgb(img, width, height, pixels.data());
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
