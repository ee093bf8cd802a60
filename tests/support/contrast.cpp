/*
 * Grabs X drawables into plain pixel arrays and judges from them how readable text is. Colours in
 * a box are counted into a histogram, whose commonest entry is taken as the background; the ink
 * and contrast measurements build on that. Text search works differently: it renders the wanted
 * string off screen, grabs it the same way, and slides the resulting pixel pattern over the box.
 * Boxes are clipped to the capture first, since pixel access itself checks no bounds.
 */
#include "tests/support/contrast.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

Capture capture_grab(Display* dpy, Drawable d, int width, int height)
{
    Capture c;
    XImage* img = XGetImage(dpy, d, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return c;
    c.width = width;
    c.height = height;
    // Pixels are stored row by row, the order in which at() indexes them.
    c.rgb.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) c.rgb.push_back(uint32_t(XGetPixel(img, x, y)) & 0xffffffu);
    XDestroyImage(img);
    return c;
}

double relative_luminance(uint32_t rgb)
{
    // Masks to the low byte, so callers only shift the wanted channel down.
    auto channel = [](uint32_t v) {
        const double s = double(v & 0xff) / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}

double contrast_ratio(uint32_t a, uint32_t b)
{
    const double la = relative_luminance(a), lb = relative_luminance(b);
    // The lighter colour goes on top, so argument order does not matter. Black and white give 1.05
    // / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// Against white, 0xdddddd (about 1.36) still passes as background, while 0xcccccc (about 1.61) can
// be ink.
constexpr double kSameBackground = 1.5;

std::map<uint32_t, long> histogram(const Capture& c, Box box)
{
    std::map<uint32_t, long> counts;
    // A box at x = -2 with width 10 covers columns 0 to 7. One wholly outside yields an empty
    // histogram.
    const int x1 = std::min(box.x + box.width, c.width), y1 = std::min(box.y + box.height, c.height);
    for (int y = std::max(box.y, 0); y < y1; ++y)
        for (int x = std::max(box.x, 0); x < x1; ++x) ++counts[c.at(x, y)];
    return counts;
}

uint32_t most_common(const std::map<uint32_t, long>& counts)
{
    uint32_t best = 0;
    long n = -1;
    // The map runs in ascending colour order and the test is strict, so a tie goes to the lower
    // value. An empty map gives 0.
    for (const auto& [rgb, count] : counts)
        if (count > n) best = rgb, n = count;
    return best;
}

}  // namespace

uint32_t modal_color(const Capture& c, Box box) { return most_common(histogram(c, box)); }

// Applies no contrast tolerance: even a shade barely off the background counts, unlike in
// text_ink_measure.
long ink_pixel_count(const Capture& c, Box box)
{
    const std::map<uint32_t, long> counts = histogram(c, box);
    const uint32_t bg = most_common(counts);
    long n = 0;
    for (const auto& [rgb, count] : counts)
        if (rgb != bg) n += count;
    return n;
}

TextInk text_ink_measure(const Capture& c, Box box)
{
    const std::map<uint32_t, long> counts = histogram(c, box);
    TextInk t;
    t.background = most_common(counts);
    long ink_count = 0;
    for (const auto& [rgb, count] : counts) {
        if (contrast_ratio(rgb, t.background) >= kSameBackground && count > ink_count) {
            t.ink = rgb;
            ink_count = count;
        }
    }
    // With no ink, the ratio keeps its default of 1.0.
    if (ink_count == 0) return t;
    t.ink_pixels = ink_count;
    // What the text sits on: the background-like pixels next to its ink.
    t.ratio = 21.0;
    t.worst_background = t.background;
    const int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
    const int x1 = std::min(box.x + box.width, c.width), y1 = std::min(box.y + box.height, c.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (c.at(x, y) != t.ink) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < x0 || ny < y0 || nx >= x1 || ny >= y1) continue;
                    const uint32_t around = c.at(nx, ny);
                    // Also skips the ink pixel itself, which the 3x3 scan includes. If no
                    // neighbour passes, the ratio stays at 21.
                    if (contrast_ratio(around, t.background) >= kSameBackground) continue;
                    const double r = contrast_ratio(t.ink, around);
                    if (r < t.ratio) t.ratio = r, t.worst_background = around;
                }
        }
    return t;
}

bool capture_has_text(Display* dpy, const Capture& c, Box box, const char* font_name, const std::string& text)
{
    XFontStruct* font = XLoadQueryFont(dpy, font_name);
    if (!font || text.empty()) return false;
    const int w = XTextWidth(font, text.data(), int(text.size())), h = font->ascent + font->descent;
    const Pixmap p = XCreatePixmap(dpy, DefaultRootWindow(dpy), unsigned(w), unsigned(h),
                                   unsigned(DefaultDepth(dpy, DefaultScreen(dpy))));
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, p, gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(dpy, gc, 0xffffff);
    XSetFont(dpy, gc, font->fid);
    // The baseline sits at the ascent, so the cell's top row is row 0.
    XDrawString(dpy, p, gc, 0, font->ascent, text.data(), int(text.size()));
    const Capture glyphs = capture_grab(dpy, p, w, h);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, p);
    XFreeFont(dpy, font);
    // A failed grab has width 0, and reading its pixels would run past an empty vector.
    if (glyphs.width != w) return false;
    std::vector<std::pair<int, int>> on, off;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) (glyphs.at(x, y) ? on : off).emplace_back(x, y);
    if (on.empty()) return false;
    // Last offsets at which the whole cell fits, hence the inclusive loops: 100 columns and a
    // 30-wide text give 70. Text larger than the box leaves nothing to try.
    const int x1 = std::min(box.x + box.width, c.width) - w, y1 = std::min(box.y + box.height, c.height) - h;
    for (int oy = std::max(box.y, 0); oy <= y1; ++oy)
        for (int ox = std::max(box.x, 0); ox <= x1; ++ox) {
            // The first glyph pixel sets the expected ink, so text of any colour can match.
            const uint32_t ink = c.at(ox + on[0].first, oy + on[0].second);
            bool match = true;
            for (const auto& [x, y] : on)
                if (c.at(ox + x, oy + y) != ink) {
                    match = false;
                    break;
                }
            if (!match) continue;
            // Without this pass a solidly filled area would match any text.
            for (const auto& [x, y] : off)
                if (c.at(ox + x, oy + y) == ink) {
                    match = false;
                    break;
                }
            if (match) return true;
        }
    return false;
}

std::string rgb_hex(uint32_t rgb)
{
    // Six digits and the terminator fit because the mask drops the top byte.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06x", rgb & 0xffffffu);
    return buf;
}
