#include "toolkit/render/draw_list.h"

#include <algorithm>
#include <climits>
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
// 11 degrees, which caps the reach at about 10.43 half widths. A join of 90 degrees or more (the
// two segments' vectors from the vertex meet at no acute angle), as nearly every join of a curve,
// reaches at most 1.42 half widths.
double join_reach(const XPoint& a, const XPoint& b, const XPoint& c, int width)
{
    constexpr double kMiterCap = 10.5;
    const double half = std::max(width, 1) / 2.0;
    const long ux = a.x - b.x, uy = a.y - b.y, vx = c.x - b.x, vy = c.y - b.y;
    if (ux * vx + uy * vy <= 0) return 1.42 * half + 2;
    const double lu = std::hypot(double(ux), double(uy)), lv = std::hypot(double(vx), double(vy));
    double ratio = kMiterCap;
    if (lu > 0 && lv > 0) {
        const double cos_angle = std::clamp(double(ux * vx + uy * vy) / (lu * lv), -1.0, 1.0);
        const double sin_half = std::sqrt((1 - cos_angle) / 2);
        if (sin_half > 1 / kMiterCap) ratio = 1 / sin_half;
    }
    return ratio * half + 2;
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

namespace {

// A glyph's metrics as the server draws it: a character the font lacks shows its default
// character, or nothing when that is missing too (as XTextWidth counts them).
const XCharStruct* glyph_of(const XFontStruct* f, unsigned char c)
{
    auto lookup = [f](unsigned ch) -> const XCharStruct* {
        if (ch < f->min_char_or_byte2 || ch > f->max_char_or_byte2) return nullptr;
        const XCharStruct* cs = &f->per_char[ch - f->min_char_or_byte2];
        const bool missing = cs->width == 0 && (cs->lbearing | cs->rbearing | cs->ascent | cs->descent) == 0;
        return missing ? nullptr : cs;
    };
    if (const XCharStruct* cs = lookup(c)) return cs;
    return lookup(f->default_char);
}

// The bounds of every pixel the text's glyphs may set, with a pixel to spare: each glyph's ink
// lies within its own bearings, ascent and descent from its origin. A font of two-byte cells,
// or whose widths do not add up to XTextWidth's, gets the font's widest bounds around the run.
TileRect glyphs_ink(const XFontStruct* f, int x, int baseline, const char* text, size_t n, int width)
{
    const TileRect loose{x + std::min(0, int(f->min_bounds.lbearing)) - 1,
                         baseline - std::max<int>(f->ascent, f->max_bounds.ascent) - 1,
                         x + std::max(width, 0) + std::max(0, int(f->max_bounds.rbearing)) + 1,
                         baseline + std::max<int>(f->descent, f->max_bounds.descent) + 1};
    if (f->min_byte1 != 0 || f->max_byte1 != 0) return loose;
    int pen = 0, x0 = INT_MAX, x1 = INT_MIN, up = INT_MIN, down = INT_MIN;
    for (size_t i = 0; i < n; ++i) {
        const XCharStruct* cs = f->per_char ? glyph_of(f, static_cast<unsigned char>(text[i])) : &f->max_bounds;
        if (!cs) continue;
        x0 = std::min(x0, pen + cs->lbearing);
        x1 = std::max(x1, pen + cs->rbearing);
        up = std::max<int>(up, cs->ascent);
        down = std::max<int>(down, cs->descent);
        pen += cs->width;
    }
    if (pen != width) return loose;
    if (x0 > x1) return TileRect{x, baseline, x, baseline};  // nothing drawn
    return TileRect{x + x0 - 1, baseline - up - 1, x + x1 + 1, baseline + down + 1};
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
    // The points' bounds, grown by the furthest any cap or join reaches.
    double reach = line_reach(op.line_width);
    int x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    uint64_t h = op_key(op);
    for (int i = 0; i < n; ++i) {
        const XPoint& p = points[i];
        x0 = std::min<int>(x0, p.x), x1 = std::max<int>(x1, p.x);
        y0 = std::min<int>(y0, p.y), y1 = std::max<int>(y1, p.y);
        if (i > 0 && i + 1 < n) reach = std::max(reach, join_reach(points[i - 1], p, points[i + 1], op.line_width));
        h = mix(h, pack(p.x, p.y));
    }
    op.ink = around(x0, y0, x1, y1, int(std::ceil(reach)));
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
    const int width = XTextWidth(font, text, int(n));
    op.x1 = width;  // where the next glyph would start, for the text that follows on the line
    op.ink = glyphs_ink(font, x, baseline, text, n, width);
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

void draw_list_append(DrawList& l, const DrawList& more)
{
    const uint32_t points = uint32_t(l.points.size()), bytes = uint32_t(l.bytes.size()), calls = uint32_t(l.calls.size());
    for (DrawOp op : more.ops) {
        if (op.kind == DrawOp::Lines) op.from += points;
        else if (op.kind == DrawOp::Text) op.from += bytes;
        else if (op.kind == DrawOp::Call) op.from += calls;
        l.ops.push_back(op);
    }
    l.points.insert(l.points.end(), more.points.begin(), more.points.end());
    l.bytes.append(more.bytes);
    l.calls.insert(l.calls.end(), more.calls.begin(), more.calls.end());
}

namespace {

bool meets_any(const TileRect& ink, const TileRect* within, int n)
{
    return std::any_of(within, within + n, [&](const TileRect& r) { return rects_meet(ink, r); });
}

bool inside(const TileRect& a, const TileRect& b)
{
    return a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
}

// The GC state a played list has set, so that a run of operations sets each value once.
struct PlayState {
    Display* dpy;
    GC gc;
    bool pixel_known = false, line_known = false, font_known = false;
    unsigned long pixel = 0;
    int line_width = 1, line_style = LineSolid;
    Font font = None;

    void set_pixel(unsigned long p)
    {
        if (!pixel_known || pixel != p) XSetForeground(dpy, gc, p);
        pixel = p;
        pixel_known = true;
    }
    void set_line_of(int width, int style)
    {
        if (!line_known || line_width != width || line_style != style) set_line(dpy, gc, width, style);
        line_width = width;
        line_style = style;
        line_known = true;
    }
    void set(const DrawOp& op)
    {
        set_pixel(op.pixel);
        if (op.kind == DrawOp::Text) {
            if (!font_known || font != op.font->fid) XSetFont(dpy, gc, op.font->fid);
            font = op.font->fid;
            font_known = true;
        } else if (op.kind != DrawOp::Fill) {
            set_line_of(op.line_width, op.line_style);
        }
    }
    void forget() { pixel_known = line_known = font_known = false; }
};

// Operations drawn by one request together: the same kind and GC state, outlines and single
// lines solid (a dash pattern would restart), texts on one baseline in one font.
bool same_request(const DrawOp& a, const DrawOp& b)
{
    if (a.kind != b.kind || a.pixel != b.pixel) return false;
    switch (a.kind) {
    case DrawOp::Fill: return true;
    case DrawOp::Rectangle:
    case DrawOp::Line:
        return a.line_width == b.line_width && a.line_style == LineSolid && b.line_style == LineSolid;
    case DrawOp::Text: return a.font == b.font && a.y0 == b.y0;
    default: return false;
    }
}

// The part of a solid wide polyline that meets the rectangles, as runs of its points. Each
// segment and each join is drawn alone from its own two segments' ends (butt caps add nothing),
// so runs that hold every segment and join meeting them draw there what the whole line draws.
// Empty when the line must be drawn whole: a dash pattern, a closed path or a repeated point
// (whose joins span more than their neighbours), or nothing to gain.
std::vector<std::pair<int, int>>& polyline_runs(const DrawOp& op, const XPoint* p, const TileRect* within, int n)
{
    static std::vector<std::pair<int, int>> runs;  // GUI thread only
    runs.clear();
    const int count = int(op.count);
    if (op.line_style != LineSolid || op.line_width < 1 || count < 3 || n == 0) return runs;
    for (int k = 0; k < n; ++k)
        if (inside(op.ink, within[k])) return runs;
    if (p[0].x == p[count - 1].x && p[0].y == p[count - 1].y) return runs;
    for (int i = 1; i < count; ++i)
        if (p[i].x == p[i - 1].x && p[i].y == p[i - 1].y) return runs;
    const int reach = line_reach(op.line_width);
    auto take = [](int a, int b) {
        if (!runs.empty() && a <= runs.back().second) runs.back().second = std::max(runs.back().second, b);
        else runs.emplace_back(a, b);
    };
    for (int i = 0; i + 1 < count; ++i) {
        if (i > 0) {
            const int r = int(std::ceil(join_reach(p[i - 1], p[i], p[i + 1], op.line_width)));
            if (meets_any(around(p[i].x, p[i].y, p[i].x, p[i].y, r), within, n)) take(i - 1, i + 1);
        }
        if (meets_any(around(p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, reach), within, n)) take(i, i + 1);
    }
    // A run that closes on itself would join its ends.
    for (const auto& [a, b] : runs)
        if (p[a].x == p[b].x && p[a].y == p[b].y) {
            runs.clear();
            runs.emplace_back(0, count - 1);
            return runs;
        }
    return runs;
}

void play_lines(const DrawList& l, const DrawOp& op, Display* dpy, Drawable d, GC gc, const TileRect* within, int n)
{
    XPoint* p = const_cast<XPoint*>(l.points.data() + op.from);
    const std::vector<std::pair<int, int>>& runs = polyline_runs(op, p, within, n);
    if (runs.empty()) {
        XDrawLines(dpy, d, gc, p, int(op.count), CoordModeOrigin);
        return;
    }
    for (const auto& [a, b] : runs) XDrawLines(dpy, d, gc, p + a, b - a + 1, CoordModeOrigin);
}

// Plays ops[batch[0..m)], all of one request's kind and state.
void play_batch(const DrawList& l, const std::vector<uint32_t>& batch, Display* dpy, Drawable d, GC gc)
{
    static std::vector<XRectangle> rects;  // GUI thread only
    static std::vector<XSegment> segments;
    static std::vector<XTextItem> items;
    const DrawOp& first = l.ops[batch[0]];
    switch (first.kind) {
    case DrawOp::Fill:
    case DrawOp::Rectangle:
        rects.clear();
        for (uint32_t i : batch) {
            const DrawOp& op = l.ops[i];
            rects.push_back(XRectangle{short(op.x0), short(op.y0), static_cast<unsigned short>(op.x1),
                                       static_cast<unsigned short>(op.y1)});
        }
        if (first.kind == DrawOp::Fill) XFillRectangles(dpy, d, gc, rects.data(), int(rects.size()));
        else XDrawRectangles(dpy, d, gc, rects.data(), int(rects.size()));
        break;
    case DrawOp::Line:
        segments.clear();
        for (uint32_t i : batch) {
            const DrawOp& op = l.ops[i];
            segments.push_back(XSegment{short(op.x0), short(op.y0), short(op.x1), short(op.y1)});
        }
        XDrawSegments(dpy, d, gc, segments.data(), int(segments.size()));
        break;
    case DrawOp::Text: {
        // Each item starts where the one before it ended, moved by its delta.
        items.clear();
        int pen = first.x0;
        for (uint32_t i : batch) {
            const DrawOp& op = l.ops[i];
            items.push_back(XTextItem{const_cast<char*>(l.bytes.data() + op.from), int(op.count), op.x0 - pen, None});
            pen = op.x0 + op.x1;
        }
        XDrawText(dpy, d, gc, first.x0, first.y0, items.data(), int(items.size()));
        break;
    }
    default: break;
    }
}

}  // namespace

void draw_list_play(const DrawList& l, Display* dpy, Drawable d, GC gc, const TileRect* within, int n)
{
    // The operations to draw, then each with the later ones that one request can draw along
    // with it. An operation moves ahead of others only past those whose bounds it does not
    // meet, and never past a call, so every pixel ends as drawn in order.
    static std::vector<uint32_t> todo, batch, passed;  // GUI thread only
    todo.clear();
    for (uint32_t i = 0; i < l.ops.size(); ++i)
        if (n == 0 || meets_any(l.ops[i].ink, within, n)) todo.push_back(i);
    constexpr size_t kLookAhead = 16, kPassed = 8;
    PlayState state{dpy, gc};
    for (size_t t = 0; t < todo.size(); ++t) {
        if (todo[t] == UINT32_MAX) continue;
        const DrawOp& op = l.ops[todo[t]];
        if (op.kind == DrawOp::Call) {
            l.calls[op.from](d);
            state.forget();  // the call sets what it needs
            continue;
        }
        state.set(op);
        if (op.kind == DrawOp::Lines) {
            play_lines(l, op, dpy, d, gc, within, n);
            continue;
        }
        batch.assign(1, todo[t]);
        passed.clear();
        for (size_t u = t + 1; u < todo.size() && u <= t + kLookAhead && passed.size() < kPassed; ++u) {
            if (todo[u] == UINT32_MAX) continue;
            const DrawOp& next = l.ops[todo[u]];
            if (next.kind == DrawOp::Call) break;
            const bool clear = std::none_of(passed.begin(), passed.end(),
                                            [&](uint32_t k) { return rects_meet(l.ops[k].ink, next.ink); });
            if (clear && same_request(op, next)) {
                batch.push_back(todo[u]);
                todo[u] = UINT32_MAX;
            } else {
                passed.push_back(todo[u]);
            }
        }
        play_batch(l, batch, dpy, d, gc);
    }
    state.set_line_of(1, LineSolid);
}

// Drawing a rectangle of the damage costs the server about this many pixels' worth beyond its
// area (a clip rectangle, a clear, a copy to the window): two rectangles whose union adds no more
// are drawn as one.
constexpr long kRectCost = 4096;

// Merges rectangles whose union adds at most `slack` pixels to theirs (two that overlap much
// count their common part twice, and merge), and with `meeting` also any two that overlap.
void merge_near(std::vector<TileRect>& rects, long slack, bool meeting)
{
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size();) {
                const TileRect u = rect_union(rects[i], rects[j]);
                if ((meeting && rects_meet(rects[i], rects[j])) || u.area() - rects[i].area() - rects[j].area() <= slack) {
                    rects[i] = u;
                    rects[j] = rects.back();
                    rects.pop_back();
                    merged = true;
                } else {
                    ++j;
                }
            }
    }
}

// `r` less `cut`, as up to four rectangles: the bands above and below it, and beside it.
void subtract_into(const TileRect& r, const TileRect& cut, std::vector<TileRect>& out)
{
    if (!rects_meet(r, cut)) {
        out.push_back(r);
        return;
    }
    const int y0 = std::max(r.y0, cut.y0), y1 = std::min(r.y1, cut.y1);
    for (const TileRect& piece : {TileRect{r.x0, r.y0, r.x1, y0}, TileRect{r.x0, y1, r.x1, r.y1},
                                  TileRect{r.x0, y0, std::min(r.x1, cut.x0), y1}, TileRect{std::max(r.x0, cut.x1), y0, r.x1, y1}})
        if (!piece.empty()) out.push_back(piece);
}

// Overlapping rectangles of the damage would be cleared, drawn and copied twice, and X leaves
// overlapping clip rectangles undefined: each is cut by those before it, unless that makes more
// than `most` pieces (then false).
bool make_disjoint(std::vector<TileRect>& rects, size_t most)
{
    static std::vector<TileRect> done, pieces, cut;  // GUI thread only
    done.clear();
    for (const TileRect& r : rects) {
        pieces.assign(1, r);
        for (const TileRect& d : done) {
            cut.clear();
            for (const TileRect& p : pieces) subtract_into(p, d, cut);
            pieces.swap(cut);
        }
        done.insert(done.end(), pieces.begin(), pieces.end());
        if (done.size() > most) return false;
    }
    rects.swap(done);
    return true;
}

int draw_list_damage(const DrawList& was, const DrawList& now, TileRect* out, int max)
{
    const DrawList* w = &was;
    const DrawList* n = &now;
    return draw_list_damage(&w, &n, 1, out, max);
}

namespace {

// GUI thread only: the buffers stay for the next call.
std::vector<TileRect> g_rects;

// Gathers the bounds of the operations of `was` and `now` that the other lacks. The old
// operations by key, each key's in their order; the new ones take, in their own order, the
// first unused old one of their key after the last taken, so the operations taken keep one
// order in both lists.
void damage_gather(const DrawList& was, const DrawList& now)
{
    static std::vector<std::pair<uint64_t, uint32_t>> old_keys;
    static std::vector<char> old_taken;
    std::vector<TileRect>& rects = g_rects;
    // A list mostly differs from the one before in a few operations: the common start and end
    // match in place, and only the operations between them are matched by key.
    const size_t w = was.ops.size(), n = now.ops.size();
    size_t head = 0, tail = 0;
    while (head < w && head < n && was.ops[head].key == now.ops[head].key) ++head;
    while (tail < w - head && tail < n - head && was.ops[w - 1 - tail].key == now.ops[n - 1 - tail].key) ++tail;
    old_keys.clear();
    for (size_t i = head; i < w - tail; ++i) old_keys.emplace_back(was.ops[i].key, uint32_t(i));
    std::sort(old_keys.begin(), old_keys.end());
    old_taken.assign(w, 0);
    // Operations come in the order they were drawn, mostly each near the one before: a bounds
    // near the last gathered joins it at once.
    auto gather = [&](const TileRect& ink) {
        if (ink.empty()) return;
        if (!rects.empty()) {
            TileRect& back = rects.back();
            const TileRect u = rect_union(back, ink);
            if (u.area() - back.area() - ink.area() <= kRectCost) {
                back = u;
                return;
            }
        }
        rects.push_back(ink);
    };
    long last = long(head) - 1;
    for (size_t k = head; k < n - tail; ++k) {
        const DrawOp& op = now.ops[k];
        auto it = std::lower_bound(old_keys.begin(), old_keys.end(), std::make_pair(op.key, uint32_t(last + 1)));
        if (it != old_keys.end() && it->first == op.key) {
            last = it->second;
            old_taken[it->second] = 1;
        } else {
            gather(op.ink);
        }
    }
    for (size_t i = head; i < w - tail; ++i)
        if (!old_taken[i]) gather(was.ops[i].ink);
}

}  // namespace

int draw_list_damage(const DrawList* const* was, const DrawList* const* now, int layers, TileRect* out, int max)
{
    if (max <= 0) return 0;
    std::vector<TileRect>& rects = g_rects;
    rects.clear();
    for (int k = 0; k < layers; ++k) damage_gather(*was[k], *now[k]);
    if (rects.empty()) return 0;

    // Past a bound, one rectangle covers them all.
    constexpr size_t kMerged = 96;
    if (rects.size() > kMerged) {
        TileRect all;
        for (const TileRect& r : rects) all = rect_union(all, r);
        out[0] = all;
        return 1;
    }
    // Near ones joined (a cross-hair's two strips stay two), then made disjoint, pieces that tile
    // a rectangle joined again.
    merge_near(rects, kRectCost, false);
    if (make_disjoint(rects, 48)) merge_near(rects, 0, false);
    else merge_near(rects, kRectCost, true);
    // Then the pair whose union adds the least area, until few enough are left; a union may then
    // meet a third, which must not be drawn twice over.
    while (rects.size() > size_t(max)) {
        size_t bi = 0, bj = 1;
        long best = -1;
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const long added = rect_union(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
                if (best < 0 || added < best) best = added, bi = i, bj = j;
            }
        rects[bi] = rect_union(rects[bi], rects[bj]);
        rects[bj] = rects.back();
        rects.pop_back();
        merge_near(rects, 0, true);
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
