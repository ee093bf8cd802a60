#include "toolkit/widgets/entry.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/render/draw.h"

namespace {

// The style's font; a lookup copies the style, so callers that measure often take it once.
XFontStruct* entry_font(const TextEntry& e)
{
    if (!e.base.context) return nullptr;
    return find_style(*e.base.context, e.base.style_name).font;
}

// The widths of every prefix of the text, px[i] for its first i bytes, kept with the entry:
// an edit re-measures only from where it changed, so typing at the end costs the same however
// long the text is. Rebuilt whole when the font changed or the text was replaced behind the
// entry's back (its length no longer matches).
const std::vector<int>& prefix_widths(const TextEntry& e, XFontStruct* font)
{
    EntryWidths& c = e.widths;
    if (c.font != font || c.px.size() != e.base.text.size() + 1) {
        text_prefix_widths(font, e.base.text, c.px);
        c.font = font;
    }
    return c.px;
}

// After an edit that left the first `from` bytes as they were; the widths must have been those
// of the text before it (prefix_widths then, or an edit made this way).
void prefix_widths_edited(const TextEntry& e, size_t from)
{
    EntryWidths& c = e.widths;
    const std::string& t = e.base.text;
    XFontStruct* font = entry_font(e);
    if (c.font != font || c.px.empty()) {
        c.px.clear();  // the next use measures all of it
        return;
    }
    from = std::min({from, t.size(), c.px.size() - 1});
    c.px.resize(t.size() + 1);
    for (size_t i = from; i < t.size(); ++i) {
        const char ch = t[i];
        c.px[i + 1] = c.px[i] + (font ? XTextWidth(font, &ch, 1) : 8);
    }
}

int width_at(const std::vector<int>& px, int n)
{
    return n <= 0 ? 0 : px[std::min(size_t(n), px.size() - 1)];
}

int text_origin_x(const TextEntry& e, const std::vector<int>& px)
{
    int o = e.base.left + entry_inset();
    if (e.align > 0 && !e.base.text.empty()) {
        const int free = entry_inner_width(e) - px.back();
        if (free > 0) o += e.align == 1 ? free / 2 : free;
    }
    return o;
}

void scroll_to_caret(TextEntry& e, const std::vector<int>& px)
{
    const int caret_px = width_at(px, e.caret);
    const int inner = entry_inner_width(e);
    if (caret_px - e.scroll_x > inner) e.scroll_x = caret_px - inner;
    if (caret_px < e.scroll_x) e.scroll_x = caret_px;
    if (e.scroll_x < 0) e.scroll_x = 0;
}

int index_at(const TextEntry& e, const std::vector<int>& px, int x)
{
    const int rel = x + e.scroll_x - text_origin_x(e, px);
    // px rises with the index: the nearest boundary is the first at or past rel, or the one
    // before it; ties keep the earlier index.
    const auto at = std::lower_bound(px.begin(), px.end(), rel);
    if (at == px.begin()) return 0;
    if (at == px.end()) return int(px.size()) - 1;
    const int i = int(at - px.begin());
    if (*at - rel < rel - px[size_t(i - 1)]) return i;
    // The earliest index at that width (zero-width bytes share it).
    return int(std::lower_bound(px.begin(), at, px[size_t(i - 1)]) - px.begin());
}

char apply_case(int case_mode, char c)
{
    if (case_mode == 1 && c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    if (case_mode == 2 && c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
    return c;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_printable(unsigned char c) { return c >= 32 && c <= 126; }

bool has_selection(const TextEntry& e) { return e.caret != e.anchor; }

// The bytes [from, to) that reach into the band inside the field's edges, for a text origin o.
struct ShownSpan {
    int from = 0, to = 0;
};

ShownSpan shown_span(const TextEntry& e, const std::vector<int>& px, int o)
{
    const Widget& w = e.base;
    const int first_x = w.left + 3 - o + e.scroll_x;
    const int last_x = w.right - 3 - o + e.scroll_x;
    const int len = int(w.text.size());
    const int from = std::max(int(std::upper_bound(px.begin(), px.end(), first_x) - px.begin()) - 1, 0);
    const int to = std::min(int(std::lower_bound(px.begin(), px.end(), last_x) - px.begin()), len);
    return ShownSpan{from, std::max(from, to)};
}

}  // namespace

void entry_create(TextEntry& e, Display* display, int screen, Window window, GC gc,
                  WindowContext* context, int x, int y, int width, int height)
{
    e = TextEntry{};
    widget_init(e.base, display, screen, window, gc, context, x, y, width, height, "GtkEntry",
                "Sample text");
    e.caret = e.anchor = int(e.base.text.size());
    e.bg_rgb = theme_color_or(kBackground, Rgb{255, 255, 255});
    e.disabled_bg_rgb = theme_color_or(kSurface, Rgb{235, 235, 235});
    e.focus_border_rgb = theme_color_or(kAccent, Rgb{60, 120, 200});
    e.selection_rgb = theme_color_or(kSelection, Rgb{180, 205, 245});
    e.placeholder_rgb = theme_color_or(kMuted, Rgb{150, 150, 150});
    e.disabled_text_rgb = theme_color_or(kMuted, Rgb{140, 140, 140});
    e.caret_rgb = theme_color_or(kForeground, Rgb{20, 20, 20});
    e.alarm_rgb = theme_color_or(kRed, Rgb{200, 40, 40});
}

int entry_inset()
{
    // Rounded fields keep the text clear of the corners: text_inset without a font.
    return rounded_style_active() ? text_inset(0) : 8;
}

int entry_inner_width(const TextEntry& e)
{
    return (e.base.right - e.base.left) - 2 * entry_inset();
}

int entry_prefix_width(const TextEntry& e, int n)
{
    if (n <= 0) return 0;
    return width_at(prefix_widths(e, entry_font(e)), n);
}

int entry_text_origin_x(const TextEntry& e) { return text_origin_x(e, prefix_widths(e, entry_font(e))); }

void entry_scroll_to_caret(TextEntry& e) { scroll_to_caret(e, prefix_widths(e, entry_font(e))); }

int entry_index_at(const TextEntry& e, int x) { return index_at(e, prefix_widths(e, entry_font(e)), x); }

void entry_delete_selection(TextEntry& e)
{
    prefix_widths(e, entry_font(e));
    const int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
    e.base.text.erase(size_t(lo), size_t(hi - lo));
    e.caret = e.anchor = lo;
    prefix_widths_edited(e, size_t(lo));
}

void entry_set_text(TextEntry& e, const std::string& text)
{
    std::string copy;
    copy.reserve(text.size());
    for (char c : text) {
        if (e.digits_only && !is_digit(c)) continue;
        copy.push_back(apply_case(e.case_mode, c));
    }
    if (e.max_length > 0 && copy.size() > size_t(e.max_length)) copy.resize(size_t(e.max_length));
    e.base.text = std::move(copy);
    e.widths.px.clear();
    e.caret = e.anchor = int(e.base.text.size());
    e.scroll_x = 0;
    entry_scroll_to_caret(e);
}

bool entry_press(TextEntry& e, int x, int y, int button_number)
{
    if (!e.base.visible || !widget_contains(e.base, x, y)) return false;
    if (!e.base.enabled || button_number != 1) return false;
    e.base.focused = true;
    e.caret_visible = true;
    const std::vector<int>& px = prefix_widths(e, entry_font(e));
    e.caret = e.anchor = index_at(e, px, x);
    if (e.select_all_on_click) {
        e.anchor = 0;
        e.caret = int(e.base.text.size());
    }
    e.dragging = true;
    scroll_to_caret(e, px);
    return true;
}

void entry_drag(TextEntry& e, int x)
{
    const std::vector<int>& px = prefix_widths(e, entry_font(e));
    e.caret = index_at(e, px, x);  // the anchor stays at the press point
    scroll_to_caret(e, px);
}

void entry_release(TextEntry& e) { e.dragging = false; }

bool entry_key(TextEntry& e, KeySym key, const char* chars)
{
    if (!e.base.visible || !e.base.focused || !e.base.enabled) return false;
    e.caret_visible = true;
    const int len = int(e.base.text.size());

    if ((key & ~KeySym(0x80)) == XK_Return) {  // also XK_KP_Enter
        if (e.on_activate) e.on_activate();
        return true;
    }
    switch (key) {
    case XK_Left:
        if (has_selection(e)) e.caret = std::min(e.caret, e.anchor);
        else if (e.caret > 0) --e.caret;
        e.anchor = e.caret;
        entry_scroll_to_caret(e);
        return true;
    case XK_Right:
        if (has_selection(e)) e.caret = std::max(e.caret, e.anchor);
        else if (e.caret < len) ++e.caret;
        e.anchor = e.caret;
        entry_scroll_to_caret(e);
        return true;
    case XK_Home:
        e.caret = e.anchor = 0;
        entry_scroll_to_caret(e);
        return true;
    case XK_End:
        e.caret = e.anchor = len;
        entry_scroll_to_caret(e);
        return true;
    default:
        break;
    }
    if (!e.editable) return false;
    prefix_widths(e, entry_font(e));  // the widths of the text as it is before the edit

    if (key == XK_BackSpace) {
        if (has_selection(e)) {
            entry_delete_selection(e);
        } else {
            if (e.caret < 1) return true;
            e.base.text.erase(size_t(e.caret - 1), 1);
            e.caret = e.anchor = e.caret - 1;
            prefix_widths_edited(e, size_t(e.caret));
        }
    } else if (key == XK_Delete) {
        if (has_selection(e)) {
            entry_delete_selection(e);
        } else {
            if (e.caret >= len) return true;
            e.base.text.erase(size_t(e.caret), 1);
            e.anchor = e.caret;
            prefix_widths_edited(e, size_t(e.caret));
        }
    } else {
        if (!chars || !is_printable(static_cast<unsigned char>(chars[0]))) return false;
        if (has_selection(e)) entry_delete_selection(e);
        std::string typed;
        size_t room = e.max_length > 0 ? size_t(std::max(e.max_length - int(e.base.text.size()), 0)) : SIZE_MAX;
        for (const char* p = chars; *p && typed.size() < room; ++p) {
            if (!is_printable(static_cast<unsigned char>(*p))) continue;
            if (e.digits_only && !is_digit(*p)) continue;
            typed.push_back(apply_case(e.case_mode, *p));
        }
        const size_t at = size_t(e.caret);
        e.base.text.insert(at, typed);
        e.caret += int(typed.size());
        prefix_widths_edited(e, at);
        e.anchor = e.caret;
    }
    entry_scroll_to_caret(e);
    if (e.on_change) e.on_change();
    return true;
}

KeyText entry_lookup_key(XKeyEvent* event)
{
    KeyText k;
    const int n = XLookupString(event, k.bytes, int(sizeof k.bytes) - 1, &k.keysym, nullptr);
    k.length = std::clamp(n, 0, int(sizeof k.bytes) - 1);
    k.bytes[k.length] = '\0';
    return k;
}

void entry_draw(TextEntry& e)
{
    Widget& w = e.base;
    if (!w.visible) return;
    const Style s = widget_style(w);
    XFontStruct* font = s.font;

    Style field = s;
    field.face_rgb = w.enabled ? e.bg_rgb : e.disabled_bg_rgb;
    field.face_pixel = widget_pixel(w, field.face_rgb);
    field.has_rgb = true;
    const bool border = fill_rounded(w.display, w.window, w.gc, field, w.left, w.top, w.right, w.bottom, w.beneath);

    if (w.focused || e.invalid) {
        // A text that cannot be used says so in the ring, focused or not.
        widget_draw_ring(w, s, e.invalid ? e.alarm_rgb : e.focus_border_rgb);
    } else {
        draw_rounded_frame(w.display, w.window, w.gc, s, w.left, w.top, w.right, w.bottom, border);
    }

    const std::vector<int>& px = prefix_widths(e, font);
    const int o = text_origin_x(e, px);
    if (has_selection(e) && (w.focused || !e.hide_selection_unfocused)) {
        const int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
        const int lo_px = width_at(px, lo);
        const int hi_px = width_at(px, hi);
        XSetForeground(w.display, w.gc, widget_pixel(w, e.selection_rgb));
        XFillRectangle(w.display, w.window, w.gc, o + lo_px - e.scroll_x, w.top + 4,
                       unsigned(std::max(0, hi_px - lo_px)),
                       unsigned(std::max(0, w.bottom - w.top - 8)));
    }

    if (font) {
        const int ascent = font->ascent, descent = font->descent;
        const int len = int(w.text.size());
        if (len > 0) {
            const unsigned long pixel = w.enabled ? s.text_pixel : widget_pixel(w, e.disabled_text_rgb);
            const int baseline = w.top + (ascent - descent + w.bottom - w.top) / 2;
            const bool stars = e.masked && !e.reveal;
            XSetFont(w.display, w.gc, font->fid);
            XSetForeground(w.display, w.gc, pixel);
            // Only the bytes that reach into the field: a long text costs its visible part.
            const ShownSpan span = shown_span(e, px, o);
            for (int i = span.from; i < span.to; ++i) {
                const int cx = px[size_t(i)] + o - e.scroll_x;
                const int cw = px[size_t(i) + 1] - px[size_t(i)];
                // Drawn whole when any part reaches into the band inside the field's edges.
                if (!(w.left + 3 < cx + cw && cx < w.right - 3)) continue;
                const char c = stars ? '*' : w.text[size_t(i)];
                XDrawString(w.display, w.window, w.gc, cx, baseline, &c, 1);
            }
        } else if (!e.placeholder.empty()) {
            widget_draw_text(w, s, widget_pixel(w, e.placeholder_rgb), o,
                             w.top + (w.bottom + ascent - w.top - descent) / 2, e.placeholder);
        }
    }

    if (w.focused && w.enabled && e.caret_visible) {
        const int x = o + width_at(px, e.caret) - e.scroll_x;
        XSetForeground(w.display, w.gc, widget_pixel(w, e.caret_rgb));
        XDrawLine(w.display, w.window, w.gc, x, w.top + 5, x, w.bottom - 5);
    }
}

uint64_t entry_signature(const TextEntry& e)
{
    // Of the text only what the field shows, and where: a long text costs its visible part.
    Digest d;
    digest_widget(d, e.base, false);
    const std::vector<int>& px = prefix_widths(e, entry_font(e));
    const int o = text_origin_x(e, px);
    const ShownSpan span = shown_span(e, px, o);
    const std::string& text = e.base.text;
    digest_add(d, text.substr(size_t(span.from), size_t(span.to - span.from)));
    digest_add(d, uint64_t(text.size()) | uint64_t(uint32_t(o + px[size_t(span.from)] - e.scroll_x)) << 32);
    digest_add(d, uint64_t(uint32_t(width_at(px, e.caret))) | uint64_t(uint32_t(width_at(px, e.anchor))) << 32);
    digest_add(d, e.placeholder);
    digest_add(d, uint64_t(uint32_t(e.caret)) | uint64_t(uint32_t(e.anchor)) << 32);
    digest_add(d, uint64_t(uint32_t(e.scroll_x)) | uint64_t(uint32_t(e.align)) << 32);
    digest_add(d, uint64_t(e.masked) | uint64_t(e.reveal) << 1 | uint64_t(e.hide_selection_unfocused) << 2 |
                      uint64_t(e.caret_visible) << 3 | uint64_t(e.invalid) << 4);
    for (Rgb c : {e.bg_rgb, e.disabled_bg_rgb, e.focus_border_rgb, e.selection_rgb, e.placeholder_rgb,
                  e.disabled_text_rgb, e.caret_rgb, e.alarm_rgb})
        digest_add(d, c);
    return d.value;
}
