// Capture of the program's own window into a PNG file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <X11/Xlib.h>

struct WindowPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top down, bytes R G B
};

// Fills in the colours of the `n` distinct pixels of colours[0 .. n-1] (XQueryColors).
using ColourQuery = std::function<void(XColor* colours, int n)>;
// The width x height pixels of `img` from its origin as RGB, into out (width * height * 3):
// on a TrueColor visual through its masks, each channel's bits scaled to 0..255 with rounding;
// on any other class through the colours `query` gives, each distinct pixel asked once.
void image_to_rgb(const Visual* visual, XImage* img, int width, int height, const ColourQuery& query, uint8_t* out);

// The capture half of capture_window_png, into memory; the same failures. Call with the
// display locked; no file is touched, so the lock is never held across a write that may block.
bool capture_window_pixels(Display* display, Window window, int fallback_width, int fallback_height,
                           WindowPixels& shot, std::string& error);
// The write half: write_png of the captured pixels (may block on a FIFO or a slow device).
bool write_window_png(const WindowPixels& shot, const std::string& path, std::string& error);

// Reads the last whole frame of `window` (kept off screen, so covered parts and parts past the
// screen come out too; the window itself before its first frame) after a sync and a 300 ms
// pause, up to three times while the image is all black, and writes it with write_png. Pixels
// become RGB through the visual's masks, or its colormap on colormapped screens. The fallback
// size is used only when the window's attributes cannot be read. Protocol errors of the capture
// (BadMatch for a window that is not viewable or reaches past the screen) are trapped and
// reported as "XGetImage failed" rather than ending the process. Call with the display locked
// (XLockDisplay).
bool capture_window_png(Display* display, Window window, int fallback_width, int fallback_height,
                        const std::string& path, std::string& error);
