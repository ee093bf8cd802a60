/*
 * Supplies what the widgets share: setup, hit testing, style and colour lookup, direct and
 * recorded drawing, and the digests behind their signatures. A widget records into a DrawList,
 * optionally adds the focus ring, and passes the list to widget_play, which draws and empties it.
 * The digest_add overloads reduce each type to 64-bit words, and digest_widget feeds in the common
 * state.
 */
#include "toolkit/widgets/widget.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "toolkit/render/draw.h"

void widget_init(Widget& w, Display* display, int screen, Window window, GC gc,
                 WindowContext* context, int x, int y, int width, int height,
                 const char* class_name, const char* text)
{
    // Only the fields assigned here are set, so label_create and list_create reset the whole
    // struct beforehand.
    w.display = display;
    w.screen = screen;
    w.window = window;
    w.gc = gc;
    w.context = context;
    w.left = x;
    w.top = y;
    w.right = x + width;
    w.bottom = y + height;
    w.class_name = class_name;
    w.text = text;
    w.style_name.clear();
    w.visible = true;
    w.enabled = true;
    w.focused = false;
}

bool widget_contains(const Widget& w, int x, int y)
{
    // Right and bottom edges count as inside: a 100 px wide widget at 0 accepts x from 0 to 100.
    // In the rounded look the corners are then tested separately.
    if (x < w.left || x > w.right || y < w.top || y > w.bottom) return false;
    if (!rounded_style_active()) return true;
    int r = corner_radius(w.right - w.left, w.bottom - w.top, 0);
    return rounded_hit_test(x, y, w.left, w.top, w.right, w.bottom, r);
}

Style widget_style(const Widget& w)
{
    if (w.context) return find_style(*w.context, w.style_name);
    return Style{};
}

unsigned long widget_pixel(const Widget& w, Rgb c)
{
    if (w.context && w.context->display) return alloc_color(w.context->display, w.context->screen, c);
    return alloc_color(w.display, w.screen, c);
}

void widget_draw_text(const Widget& w, const Style& s, unsigned long pixel, int x, int baseline,
                      const std::string& text)
{
    if (!s.font || text.empty()) return;
    XSetFont(w.display, w.gc, s.font->fid);
    XSetForeground(w.display, w.gc, pixel);
    XDrawString(w.display, w.window, w.gc, x, baseline, text.data(), int(text.size()));
}

void widget_draw_ring(const Widget& w, const Style& s, Rgb ring)
{
    Style r = s;
    r.line_rgb = ring;
    r.line_pixel = widget_pixel(w, ring);
    r.has_rgb = true;
    r.line_width = 2;
    draw_rounded_frame(w.display, w.window, w.gc, r, w.left, w.top, w.right, w.bottom);
}

void widget_play(const Widget& w, DrawList& l)
{
    draw_list_play(l, w.display, w.window, w.gc, nullptr, 0);
    // Recorded calls may hold pointers to the widget, so they are dropped once played.
    draw_list_clear(l);
}

void widget_record_ring(DrawList& l, const Widget& w, const Style& s, Rgb ring)
{
    Digest d;
    // The ring does not depend on the text, so editing it leaves this key alone.
    digest_widget(d, w, false);
    digest_add(d, ring);
    digest_add(d, uint64_t(uint32_t(s.arc_radius)) | uint64_t(rounded_style_active()) << 32);
    draw_list_call(l, widget_area(w, false), d.value, [&w, s, ring](Drawable drawable) {
        // widget_draw_ring paints to the widget's window, so a copy is pointed at the given
        // drawable and the real widget stays untouched.
        Widget on = w;
        on.window = drawable;
        widget_draw_ring(on, s, ring);
    });
}

// Keeps the exact bits; a numeric conversion would turn both 0.25 and 0.5 into 0.
void digest_add(Digest& d, double v) { digest_add(d, std::bit_cast<uint64_t>(v)); }

void digest_add(Digest& d, const std::string& s)
{
    // The length separates strings whose zero-padded tails are equal. Eleven bytes add the length,
    // one full word and a 3-byte tail.
    digest_add(d, uint64_t(s.size()));
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        digest_add(d, word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    digest_add(d, tail);
}

void digest_add(Digest& d, Rgb c)
{
    // Three fields of 21 bits each, so channel values of 0 to 255 cannot overlap.
    digest_add(d, uint64_t(uint32_t(c.r)) | uint64_t(uint32_t(c.g)) << 21 | uint64_t(uint32_t(c.b)) << 42);
}

void digest_widget(Digest& d, const Widget& w, bool with_text)
{
    digest_add(d, uint64_t(uint32_t(w.left)) | uint64_t(uint32_t(w.top)) << 32);
    digest_add(d, uint64_t(uint32_t(w.right)) | uint64_t(uint32_t(w.bottom)) << 32);
    if (with_text) digest_add(d, w.text);
    digest_add(d, w.style_name);
    digest_add(d, uint64_t(w.visible) | uint64_t(w.enabled) << 1 | uint64_t(w.focused) << 2);
    // -1 marks a widget without a context and stays distinct from style 0.
    digest_add(d, uint64_t(uint32_t(w.context ? w.context->current_style : -1)));
}

TileRect widget_area(const Widget& w, bool boxes)
{
    BoxReach r;
    if (boxes && rounded_style_active()) r = rounded_box_reach();
    // Grows by at least 1 px left and top and 2 px right and bottom: 10..110 becomes 9..112 unless
    // the box reach asks for more.
    return TileRect{w.left - std::max(1, r.left), w.top - std::max(1, r.top),
                    std::max(w.right + 2, w.right + r.right), std::max(w.bottom + 2, w.bottom + r.bottom)};
}
