// Legibility read off captured pixels, as a person would judge it: WCAG contrast between the
// ink of a text and the background it sits on, and between two areas' backgrounds. Computed
// here from the pixels alone, independent of the colours the program meant to draw.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <X11/Xlib.h>

// A rectangle of 0xRRGGBB pixels.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The drawable's pixels (24/32-bit TrueColor); empty when it cannot be read.
Capture capture_grab(Display* dpy, Drawable d, int width, int height);

// WCAG 2 relative luminance and contrast ratio (1 to 21).
double relative_luminance(uint32_t rgb);
double contrast_ratio(uint32_t a, uint32_t b);

// The text in a box: its background is the most common colour there; colours within 1.5:1 of
// it count as background too (gradients, shadows); the ink is the most common of the others.
// `ratio` is the ink against the least contrasting background pixel next to it.
struct TextInk {
    uint32_t background = 0, ink = 0;
    uint32_t worst_background = 0;  // the one that gives `ratio`
    long ink_pixels = 0;            // of the ink colour; 0: no text to be seen
    double ratio = 1.0;
};
TextInk text_ink_measure(const Capture& c, Box box);

// The most common colour in the box.
uint32_t modal_color(const Capture& c, Box box);

// Pixels that differ from the box's most common colour.
long ink_pixel_count(const Capture& c, Box box);

// Whether `text`, drawn in the core font `font_name`, is seen whole somewhere in the box: a
// place where every pixel the glyphs set has one colour and no other pixel of their cells has it.
bool capture_has_text(Display* dpy, const Capture& c, Box box, const char* font_name, const std::string& text);

std::string rgb_hex(uint32_t rgb);
