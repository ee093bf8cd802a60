// Colours, fonts, named drawing styles and text measurement, each behind a process-wide cache.
// GUI thread only; the caches take no lock. FERNKIT_NO_CACHE=1|on bypasses the colour, font and
// text-width caches (decided once, at the first call).
#pragma once
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "toolkit/render/theme.h"

struct Style {
    unsigned long face_pixel = 0;
    unsigned long pressed_pixel = 0;
    unsigned long line_pixel = 0;
    unsigned long text_pixel = 0;
    Rgb face_rgb, pressed_rgb, line_rgb, text_rgb;
    bool has_rgb = false;         // the four triples are valid: only then may the rasteriser use them
    int arc_radius = 0;           // corners of the plain (X arc) rounded drawing
    int line_width = 1;
    XFontStruct* font = nullptr;  // never null in a stored style
    std::string name;
};

struct WindowContext {
    std::vector<Style> styles;    // in the order added
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;
    int current_style = 0;        // used when a widget's style name is empty or unknown
};

bool cache_disabled();
// The rule behind it: exactly "1" or "on" disables.
bool cache_switch_disables(const char* value);

// Components are 0..255; the server is asked for c << 8 (255 -> 65280). When the colormap has no
// free cell for it, the nearest colour the map holds (XQueryColors over it).
unsigned long alloc_color(Display* display, int screen, unsigned r, unsigned g, unsigned b);
// Whether the default colormap takes every colour of `theme` (each one allocated on the way,
// so the cells stay the program's). A theme half shown in the nearest colours of a full map can
// lose the contrast between a text and what it sits on: the caller then takes the plain look.
bool theme_colors_allocate(Display* display, int screen, const Theme& theme);
// The XColor alloc_color hands to XAllocColor.
XColor color_request(unsigned r, unsigned g, unsigned b);
inline unsigned long alloc_color(Display* display, int screen, Rgb c)
{
    return alloc_color(display, screen, unsigned(c.r), unsigned(c.g), unsigned(c.b));
}

XFontStruct* load_font(Display* display, const std::string& name);

// Appends to ctx.styles; prints "Failed to load any font (tried: ...)" and adds nothing when no
// font loads (requested name, then "fixed", then "helvetica").
void add_style(WindowContext& ctx, const std::string& name, Rgb face, Rgb pressed, Rgb line,
               Rgb text, int arc_radius, int line_width, const std::string& font_name);

// The line add_style prints when no font loads.
std::string font_failure_line(const std::string& requested);

// A copy: the named style, else the current one, else a zeroed style with line width 1.
Style find_style(WindowContext& ctx, const std::string& name);

// Without a font: 8 pixels per byte.
int text_width(XFontStruct* font, const std::string& text);
// The width of every prefix of text at once, in time linear in its length: out[i] is
// text_width of its first i bytes, for i from 0 to its size. Core fonts do not kern, so each
// byte adds its own width. Bypasses the width cache, which prefixes of a long text would flood.
void text_prefix_widths(XFontStruct* font, const std::string& text, std::vector<int>& out);
inline int font_height(const XFontStruct* font) { return font ? font->ascent + font->descent : 0; }

// Shortened byte by byte to max_width, with "..." where that fits.
std::string fit_text(const Style& style, const std::string& text, int max_width);

// Cache sizes, for tests and benchmarks.
size_t text_width_cache_size();
size_t color_cache_size();
size_t font_cache_size();
