// Capture of the program's own window into a PNG file.
#pragma once
#include <string>
#include <X11/Xlib.h>

// Reads `window` after a sync and a 300 ms pause, up to three times while the image is all
// black, and writes it with write_png. The fallback size is used only when the window's
// attributes cannot be read. Protocol errors of the capture (BadMatch for a window that is not
// viewable or reaches past the screen) are trapped and reported as "XGetImage failed" rather
// than ending the process. Call with the display locked (XLockDisplay).
bool capture_window_png(Display* display, Window window, int fallback_width, int fallback_height,
                        const std::string& path, std::string& error);
