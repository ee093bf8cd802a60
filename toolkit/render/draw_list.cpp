#include "toolkit/render/draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint64_t mix(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
}

uint64_t pack(int a, int b) { return uint64_t(uint32_t(a)) | uint64_t(uint32_t(b)) << 32; }

uint64_t op_key(const DrawOp& op)
{
    uint64_t h = 0x6a09e667f3bcc908ull;
    h = mix(h, uint64_t(op.kind) | uint64_t(op.line_style) << 8 | uint64_t(op.line_width) << 16);
    h = mix(h, uint64_t(op.pixel));
    h = mix(h, uint64_t(reinterpret_cast<uintptr_t>(op.font)));
    h = mix(h, pack(op.x0, op.y0));
    return mix(h, pack(op.x1, op.y1));
}

TileRect rect_union(const TileRect& a, const TileRect& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return TileRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool rects_meet(const TileRect& a, const TileRect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// How far a line of this width reaches beside its path, with a pixel to spare for rounding.
int line_reach(int width) { return std::max(width, 1) / 2 + 2; }

TileRect around(int x0, int y0, int x1, int y1, int reach)
{
    return TileRect{std::min(x0, x1) - reach, std::min(y0, y1) - reach, std::max(x0, x1) + reach + 1,
                    std::max(y0, y1) + reach + 1};
}

// A miter join reaches (width / 2) / sin(angle / 2) from its vertex; X bevels joins sharper than
// 11 degrees, which caps the reach at about 10.43 half widths.
double join_reach(const XPoint& a, const XPoint& b, const XPoint& c, int width)
{
    constexpr double kMiterCap = 10.5;
    const double ux = a.x - b.x, uy = a.y - b.y, vx = c.x - b.x, vy = c.y - b.y;
    const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    double ratio = kMiterCap;
    if (lu > 0 && lv > 0) {
        const double cos_angle = std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0, 1.0);
        const double sin_half = std::sqrt((1 - cos_angle) / 2);
        if (sin_half > 1 / kMiterCap) ratio = 1 / sin_half;
    }
    return ratio * std::max(width, 1) / 2 + 2;
}

DrawOp& push(DrawList& l, uint8_t kind)
{
    DrawOp& op = l.ops.emplace_back();
    op.kind = kind;
    op.pixel = l.pixel;
    op.line_width = uint16_t(std::clamp(l.line_width, 0, 0xffff));
    op.line_style = uint8_t(l.line_style);
    return op;
}

void set_line(Display* dpy, GC gc, int width, int style)
{
    XGCValues v;
    v.line_width = width;
    v.line_style = style;
    XChangeGC(dpy, gc, GCLineWidth | GCLineStyle, &v);
}

}  // namespace

void draw_list_clear(DrawList& l)
{
    l.ops.clear();
    l.points.clear();
    l.bytes.clear();
    l.calls.clear();
    l.pixel = 0;
    l.line_width = 1;
    l.line_style = LineSolid;
}

void draw_list_pixel(DrawList& l, unsigned long pixel) { l.pixel = pixel; }
void draw_list_line_width(DrawList& l, int width) { l.line_width = width; }
void draw_list_line_style(DrawList& l, int style) { l.line_style = style; }

void draw_list_fill(DrawList& l, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    DrawOp& op = push(l, DrawOp::Fill);
    op.line_width = 0;
    op.line_style = 0;
    op.x0 = x, op.y0 = y, op.x1 = width, op.y1 = height;
    op.ink = TileRect{x, y, x + width, y + height};
    op.key = op_key(op);
}

void draw_list_rectangle(DrawList& l, int x, int y, int width, int height)
{
    if (width < 0 || height < 0) return;
    DrawOp& op = push(l, DrawOp::Rectangle);
    op.x0 = x, op.y0 = y, op.x1 = width, op.y1 = height;
    op.ink = around(x, y, x + width, y + height, line_reach(op.line_width));
    op.key = op_key(op);
}

void draw_list_line(DrawList& l, int x0, int y0, int x1, int y1)
{
    DrawOp& op = push(l, DrawOp::Line);
    op.x0 = x0, op.y0 = y0, op.x1 = x1, op.y1 = y1;
    op.ink = around(x0, y0, x1, y1, line_reach(op.line_width));
    op.key = op_key(op);
}

void draw_list_lines(DrawList& l, const XPoint* points, int n)
{
    if (n < 2) return;
    DrawOp& op = push(l, DrawOp::Lines);
    op.from = uint32_t(l.points.size());
    op.count = uint32_t(n);
    l.points.insert(l.points.end(), points, points + n);
    const int reach = line_reach(op.line_width);
    uint64_t h = op_key(op);
    for (int i = 0; i < n; ++i) {
        const XPoint& p = points[i];
        int r = reach;
        if (i > 0 && i + 1 < n) r = std::max(r, int(std::ceil(join_reach(points[i - 1], p, points[i + 1], op.line_width))));
        op.ink = rect_union(op.ink, around(p.x, p.y, p.x, p.y, r));
        h = mix(h, pack(p.x, p.y));
    }
    op.key = mix(h, uint64_t(n));
}

void draw_list_text(DrawList& l, XFontStruct* font, int x, int baseline, const char* text, size_t n)
{
    if (!font || n == 0) return;
    DrawOp& op = push(l, DrawOp::Text);
    op.line_width = 0;
    op.line_style = 0;
    op.font = font;
    op.x0 = x, op.y0 = baseline;
    op.from = uint32_t(l.bytes.size());
    op.count = uint32_t(n);
    l.bytes.append(text, n);
    // Every glyph's ink lies within its origin's lbearing and rbearing, the origins between x
    // and x plus the text's width.
    const int width = XTextWidth(font, text, int(n));
    const int ascent = std::max<int>(font->ascent, font->max_bounds.ascent);
    const int descent = std::max<int>(font->descent, font->max_bounds.descent);
    op.ink = TileRect{x + std::min(0, int(font->min_bounds.lbearing)) - 1, baseline - ascent - 1,
                      x + std::max(width, 0) + std::max(0, int(font->max_bounds.rbearing)) + 1, baseline + descent + 1};
    uint64_t h = op_key(op);
    h = mix(h, uint64_t(n));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        h = mix(h, word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, text + i, n - i);
    op.key = mix(h, tail);
}

void draw_list_words(DrawList& l, XFontStruct* font, int x, int baseline, const std::string& text)
{
    if (!font) return;
    // Core fonts do not kern: a word drawn at the width of what precedes it puts every glyph
    // where the whole text would.
    size_t at = 0;
    int offset = 0;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const size_t end = space == std::string::npos ? text.size() : space + 1;
        const size_t word_end = space == std::string::npos ? end : space;
        if (word_end > at) draw_list_text(l, font, x + offset, baseline, text.data() + at, word_end - at);
        offset += XTextWidth(font, text.data() + at, int(end - at));
        at = end;
    }
}

void draw_list_call(DrawList& l, const TileRect& ink, uint64_t key, std::function<void(Drawable)> draw)
{
    DrawOp& op = push(l, DrawOp::Call);
    op.from = uint32_t(l.calls.size());
    op.ink = ink;
    op.key = mix(key, 0x43616c6cull);
    l.calls.push_back(std::move(draw));
}

void draw_list_play(const DrawList& l, Display* dpy, Drawable d, GC gc, const TileRect* within, int n)
{
    for (const DrawOp& op : l.ops) {
        if (n > 0 && std::none_of(within, within + n, [&](const TileRect& r) { return rects_meet(op.ink, r); }))
            continue;
        if (op.kind == DrawOp::Call) {
            l.calls[op.from](d);
            continue;
        }
        XSetForeground(dpy, gc, op.pixel);
        switch (op.kind) {
        case DrawOp::Fill:
            XFillRectangle(dpy, d, gc, op.x0, op.y0, unsigned(op.x1), unsigned(op.y1));
            break;
        case DrawOp::Rectangle:
            set_line(dpy, gc, op.line_width, op.line_style);
            XDrawRectangle(dpy, d, gc, op.x0, op.y0, unsigned(op.x1), unsigned(op.y1));
            break;
        case DrawOp::Line:
            set_line(dpy, gc, op.line_width, op.line_style);
            XDrawLine(dpy, d, gc, op.x0, op.y0, op.x1, op.y1);
            break;
        case DrawOp::Lines:
            set_line(dpy, gc, op.line_width, op.line_style);
            XDrawLines(dpy, d, gc, const_cast<XPoint*>(l.points.data() + op.from), int(op.count), CoordModeOrigin);
            break;
        case DrawOp::Text:
            XSetFont(dpy, gc, op.font->fid);
            XDrawString(dpy, d, gc, op.x0, op.y0, l.bytes.data() + op.from, int(op.count));
            break;
        default: break;
        }
    }
    set_line(dpy, gc, 1, LineSolid);
}

int draw_list_damage(const DrawList& was, const DrawList& now, TileRect* out, int max)
{
    if (max <= 0) return 0;
    // The old operations by key, each key's in their order; the new ones take, in their own
    // order, the first unused old one of their key after the last taken, so the operations
    // taken keep one order in both lists.
    std::vector<std::pair<uint64_t, uint32_t>> old_keys;
    old_keys.reserve(was.ops.size());
    for (size_t i = 0; i < was.ops.size(); ++i) old_keys.emplace_back(was.ops[i].key, uint32_t(i));
    std::sort(old_keys.begin(), old_keys.end());
    std::vector<bool> old_taken(was.ops.size(), false);
    std::vector<TileRect> rects;
    long last = -1;
    for (const DrawOp& op : now.ops) {
        auto it = std::lower_bound(old_keys.begin(), old_keys.end(), std::make_pair(op.key, uint32_t(last + 1)));
        if (it != old_keys.end() && it->first == op.key) {
            last = it->second;
            old_taken[it->second] = true;
        } else if (!op.ink.empty()) {
            rects.push_back(op.ink);
        }
    }
    for (size_t i = 0; i < was.ops.size(); ++i)
        if (!old_taken[i] && !was.ops[i].ink.empty()) rects.push_back(was.ops[i].ink);
    if (rects.empty()) return 0;

    // Overlapping rectangles become one; past a bound, one covers them all.
    constexpr size_t kMerged = 64;
    if (rects.size() > kMerged) {
        TileRect all;
        for (const TileRect& r : rects) all = rect_union(all, r);
        out[0] = all;
        return 1;
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i)
            for (size_t j = i + 1; j < rects.size(); ++j)
                if (rects_meet(rects[i], rects[j])) {
                    rects[i] = rect_union(rects[i], rects[j]);
                    rects.erase(rects.begin() + long(j));
                    merged = true;
                    break;
                }
    }
    // Then the pair whose union adds the least area, until few enough are left.
    while (rects.size() > size_t(max)) {
        size_t bi = 0, bj = 1;
        long best = -1;
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const long added = rect_union(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
                if (best < 0 || added < best) best = added, bi = i, bj = j;
            }
        rects[bi] = rect_union(rects[bi], rects[bj]);
        rects.erase(rects.begin() + long(bj));
        // A union may now overlap a third, which must not be drawn twice over: merge again.
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t j = 0; j < rects.size(); ++j)
                if (j != bi && rects_meet(rects[bi], rects[j])) {
                    rects[bi] = rect_union(rects[bi], rects[j]);
                    rects.erase(rects.begin() + long(j));
                    if (j < bi) --bi;
                    merged = true;
                    break;
                }
        }
    }
    std::copy(rects.begin(), rects.end(), out);
    return int(rects.size());
}

TileRect draw_list_bounds(const DrawList& l)
{
    TileRect all;
    for (const DrawOp& op : l.ops) all = rect_union(all, op.ink);
    return all;
}
