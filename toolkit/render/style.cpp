#include "toolkit/render/style.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>
#include <set>
#include <unordered_map>
#include <vector>

#include <X11/Xlibint.h>  // XESetCloseDisplay

namespace {

enum class Switch { Undecided, Enabled, Disabled };
Switch g_cache_switch = Switch::Undecided;

using ColorKey = std::tuple<Display*, int, unsigned long>;
using FontKey = std::pair<Display*, std::string>;  // std::string compares as bytes

std::map<ColorKey, unsigned long>& color_cache()
{
    static std::map<ColorKey, unsigned long> cache;
    return cache;
}

std::map<FontKey, XFontStruct*>& font_cache()
{
    static std::map<FontKey, XFontStruct*> cache;
    return cache;
}

std::unordered_map<std::string, int>& width_cache()
{
    static std::unordered_map<std::string, int> cache;
    return cache;
}

constexpr size_t kWidthCacheBound = 8192;

// Pixels and fonts belong to one connection, and a closed Display's address (and its font
// ids) can come back with the next XOpenDisplay: the entries of a connection go when it closes.
std::set<Display*>& watched_displays()
{
    static std::set<Display*> displays;
    return displays;
}

int forget_display(Display* display, XExtCodes*)
{
    std::erase_if(color_cache(), [display](const auto& e) { return std::get<0>(e.first) == display; });
    // The connection is still open here; freeing the client-side font records keeps them from
    // leaking with the entries.
    std::erase_if(font_cache(), [display](const auto& e) {
        if (e.first.first != display) return false;
        XFreeFont(display, e.second);
        return true;
    });
    width_cache().clear();  // keyed by font id alone
    watched_displays().erase(display);
    return 0;
}

void watch_display(Display* display)
{
    if (!watched_displays().insert(display).second) return;
    if (XExtCodes* codes = XAddExtension(display))  // client side only: no request
        XESetCloseDisplay(display, codes->extension, forget_display);
}

// The cell of the default colormap nearest to c, by squared distance with the weights of the
// eye's sensitivity (red 3, green 4, blue 2); the screen's black pixel when the map cannot be
// read. For a map whose every cell is taken: the colour is shown as near as the map allows.
unsigned long nearest_pixel(Display* display, int screen, const XColor& want)
{
    Visual* visual = DefaultVisual(display, screen);
    // Only an indexed map is searched: a TrueColor map has no cells to run out of.
    if (!visual || visual->c_class == TrueColor || visual->c_class == DirectColor || visual->map_entries <= 0 ||
        visual->map_entries > 4096)
        return BlackPixel(display, screen);
    const int n = visual->map_entries;
    std::vector<XColor> cells(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) cells[size_t(i)].pixel = unsigned(i);
    XQueryColors(display, DefaultColormap(display, screen), cells.data(), n);
    unsigned long best = BlackPixel(display, screen);
    double best_d = -1;
    for (const XColor& c : cells) {
        const double dr = (double(c.red) - want.red) / 257, dg = (double(c.green) - want.green) / 257,
                     db = (double(c.blue) - want.blue) / 257;
        const double d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = c.pixel;
        }
    }
    return best;
}

}  // namespace

bool cache_switch_disables(const char* value)
{
    return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
}

bool cache_disabled()
{
    if (g_cache_switch == Switch::Undecided)
        g_cache_switch = cache_switch_disables(std::getenv("FERNKIT_NO_CACHE")) ? Switch::Disabled
                                                                                 : Switch::Enabled;
    return g_cache_switch == Switch::Disabled;
}

XColor color_request(unsigned r, unsigned g, unsigned b)
{
    XColor c{};
    // A shift, not a scale: 255 asks for 65280. TrueColor keeps only the top byte anyway.
    c.red = static_cast<unsigned short>((r & 0xffu) << 8);
    c.green = static_cast<unsigned short>((g & 0xffu) << 8);
    c.blue = static_cast<unsigned short>((b & 0xffu) << 8);
    c.flags = DoRed | DoGreen | DoBlue;
    return c;
}

unsigned long alloc_color(Display* display, int screen, unsigned r, unsigned g, unsigned b)
{
    const bool caching = !cache_disabled();
    const unsigned long packed = (r & 0xffu) * 65536ul + (g & 0xffu) * 256ul + (b & 0xffu);
    const ColorKey key{display, screen, packed};
    if (caching) {
        auto it = color_cache().find(key);
        if (it != color_cache().end()) return it->second;
    }
    XColor c = color_request(r, g, b);
    if (!XAllocColor(display, DefaultColormap(display, screen), &c)) {
        // A full colormap: the nearest colour it has, not black for every colour alike. Kept
        // like any other, so a frame does not read the whole map again.
        c.pixel = nearest_pixel(display, screen, c);
    }
    if (caching) {
        watch_display(display);
        color_cache().emplace(key, c.pixel);
    }
    return c.pixel;
}

bool theme_colors_allocate(Display* display, int screen, const Theme& theme)
{
    for (int slot = 0; slot < kThemeSlotCount; ++slot) {
        const Rgb c = theme.color(slot);
        XColor x = color_request(unsigned(c.r), unsigned(c.g), unsigned(c.b));
        if (!XAllocColor(display, DefaultColormap(display, screen), &x)) return false;
    }
    return true;
}

XFontStruct* load_font(Display* display, const std::string& name)
{
    if (name.empty()) return nullptr;
    const bool caching = !cache_disabled();
    if (caching) {
        auto it = font_cache().find(FontKey{display, name});
        if (it != font_cache().end()) return it->second;
    }
    XFontStruct* font = XLoadQueryFont(display, name.c_str());
    if (font && caching) {
        watch_display(display);
        font_cache().emplace(FontKey{display, name}, font);
    }
    return font;
}

std::string font_failure_line(const std::string& requested)
{
    std::string line = "Failed to load any font (tried: ";
    if (!requested.empty()) line += requested + ", ";
    return line + "fixed, helvetica)\n";
}

void add_style(WindowContext& ctx, const std::string& name, Rgb face, Rgb pressed, Rgb line,
               Rgb text, int arc_radius, int line_width, const std::string& font_name)
{
    Style s;
    s.face_pixel = alloc_color(ctx.display, ctx.screen, face);
    s.pressed_pixel = alloc_color(ctx.display, ctx.screen, pressed);
    s.line_pixel = alloc_color(ctx.display, ctx.screen, line);
    s.text_pixel = alloc_color(ctx.display, ctx.screen, text);
    s.face_rgb = face;
    s.pressed_rgb = pressed;
    s.line_rgb = line;
    s.text_rgb = text;
    s.has_rgb = true;
    s.arc_radius = arc_radius;
    s.line_width = line_width;
    s.name = name;

    s.font = load_font(ctx.display, font_name);
    if (!s.font) s.font = load_font(ctx.display, "fixed");
    if (!s.font) s.font = load_font(ctx.display, "helvetica");
    if (!s.font) {
        const std::string line = font_failure_line(font_name);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    ctx.styles.push_back(std::move(s));
}

Style find_style(WindowContext& ctx, const std::string& name)
{
    if (!name.empty())
        for (const Style& s : ctx.styles)
            if (s.name == name) return s;
    if (ctx.styles.empty()) return Style{};
    if (ctx.current_style < 0 || ctx.current_style >= int(ctx.styles.size())) ctx.current_style = 0;
    return ctx.styles[size_t(ctx.current_style)];
}

int text_width(XFontStruct* font, const std::string& text)
{
    const bool caching = !cache_disabled();  // decided at the first call, font or not
    if (!font) return 8 * int(text.size());
    if (!caching) return XTextWidth(font, text.data(), int(text.size()));

    // One key buffer for the life of the process: a hit allocates nothing.
    static std::string key;
    char digits[24];
    // to_chars, not snprintf: the key is built for every text measured, hit or miss.
    const char* end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(font->fid)).ptr;
    key.assign(digits, size_t(end - digits));
    key.push_back('\0');
    key.append(text);

    auto& cache = width_cache();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const int w = XTextWidth(font, text.data(), int(text.size()));
    if (cache.size() > kWidthCacheBound) cache.clear();
    cache.emplace(key, w);
    return w;
}

void text_prefix_widths(XFontStruct* font, const std::string& text, std::vector<int>& out)
{
    out.resize(text.size() + 1);
    out[0] = 0;
    int byte_width[256];
    std::fill(std::begin(byte_width), std::end(byte_width), font ? -1 : 8);
    for (size_t i = 0; i < text.size(); ++i) {
        int& w = byte_width[static_cast<unsigned char>(text[i])];
        if (w < 0) w = XTextWidth(font, &text[i], 1);
        out[i + 1] = out[i] + w;
    }
}

std::string fit_text(const Style& style, const std::string& text, int max_width)
{
    if (max_width <= 0) return std::string();
    if (text_width(style.font, text) <= max_width) return text;

    static const std::string ellipsis = "...";
    std::string rest = text;
    if (max_width < text_width(style.font, ellipsis)) {
        while (!rest.empty() && text_width(style.font, rest) > max_width) rest.pop_back();
        return rest;
    }
    while (!rest.empty() && text_width(style.font, rest + ellipsis) > max_width) rest.pop_back();
    return rest + ellipsis;
}

size_t text_width_cache_size() { return width_cache().size(); }
size_t color_cache_size() { return color_cache().size(); }
size_t font_cache_size() { return font_cache().size(); }
