/*
 * Keeps the rows, selection and scroll position of a list, answers presses and keys, and records
 * its drawing in three arrangements. The geometry helpers (visible rows, pitch, icons per line,
 * scroll bar) serve both input and drawing, so a layout change must reach the hit test in
 * list_press as well as the draw functions. list_record paints the background, builds a ListInk
 * with the shared pixels and measures, runs one arrangement, then adds the scroll bar and focus
 * ring. list_draw plays that recording at once. Changing the selection by key goes through
 * list_ensure_visible, whereas a press leaves first_visible alone.
 */
#include "toolkit/widgets/list_view.h"

#include <X11/keysym.h>

#include <algorithm>

#include "toolkit/render/draw.h"

namespace {

constexpr int kIconCellWidth = 78;
constexpr int kIconCellHeight = 66;
constexpr int kIconCaptionLimit = 69;  // a caption must stay narrower than this

int list_pitch(const ListView& l) { return l.view_mode == ListViewMode::LargeList ? 30 : 20; }

// Division that rounds down instead of toward zero: -3 by 2 gives -2, not -1. It keeps centring
// even when a caption is larger than its space and the difference turns negative.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The longest prefix of text that, followed by "..", passes `fits`; ".." alone when none does.
template <typename Fits>
std::string shorten(XFontStruct* font, const std::string& text, Fits fits)
{
    // At least one byte is dropped before the first measurement, so callers test the whole text
    // themselves first.
    std::string cut = text;
    while (!cut.empty()) {
        cut.pop_back();
        if (fits(text_width(font, cut + ".."))) break;
    }
    return cut + "..";
}

}  // namespace

void list_create(ListView& l, Display* display, int screen, Window window, GC gc,
                 WindowContext* context, int x, int y, int width, int height)
{
    l = ListView{};
    widget_init(l.base, display, screen, window, gc, context, x, y, width, height, "TListView",
                "TListView");
    l.bg_rgb = theme_color_or(kBackground, Rgb{255, 255, 255});
    l.grid_rgb = theme_color_or(kBorder, Rgb{215, 215, 215});
    l.disabled_text_rgb = theme_color_or(kMuted, Rgb{140, 140, 140});
    l.focus_rgb = theme_color_or(kAccent, Rgb{60, 120, 200});
    l.scroll_track_rgb = theme_color_or(kBorder, Rgb{230, 230, 230});
    l.scroll_thumb_rgb = theme_color_or(kMuted, Rgb{150, 150, 150});
    // A new list starts with these sample columns and rows; a caller with its own data clears both
    // before adding.
    list_add_column(l, "Name", 130);
    list_add_column(l, "Size", 70);
    list_add_column(l, "Type", 110);
    list_add_row(l, {"alpha.txt", "12 KB", "Text file"});
    list_add_row(l, {"beta.png", "340 KB", "PNG image"});
    list_add_row(l, {"gamma.cpp", "8 KB", "C++ source"});
    list_add_row(l, {"delta.zip", "1.2 MB", "Archive"});
    list_add_row(l, {"epsilon", "-", "Folder"});
    list_add_row(l, {"zeta.dat", "96 KB", "Data file"});
}

void list_add_column(ListView& l, const std::string& name, int width)
{
    l.columns.push_back(ListColumn{name, width});
}

void list_add_row(ListView& l, const ListRow& cells, int tone)
{
    l.rows.push_back(cells);
    if (tone != 0 || !l.row_tones.empty()) {
        // row_tones stays empty while all rows are plain. The first toned row pads the earlier
        // ones with 0: three plain rows and then tone 2 give {0, 0, 0, 2}. The -1 is there because
        // the new row has already been pushed.
        l.row_tones.resize(l.rows.size() - 1, 0);
        l.row_tones.push_back(tone);
    }
}
void list_clear_columns(ListView& l) { l.columns.clear(); }
void list_clear_rows(ListView& l)
{
    l.rows.clear();
    // Tones are matched to rows by index, so old ones would colour the next rows added.
    l.row_tones.clear();
}

int list_visible_rows(const ListView& l)
{
    const int h = l.base.bottom - l.base.top;
    // The 4 is a 2 px margin above and below the rows. A 200 px high list with a 20 px header and
    // 18 px rows shows 176 / 18 = 9. A very low widget can give a negative count, which callers
    // have to allow for.
    if (l.view_mode == ListViewMode::Details)
        return l.row_height > 0 ? (h - l.header_height - 4) / l.row_height : 0;
    return (h - 4) / list_pitch(l);
}

int list_icons_per_line(const ListView& l)
{
    // At least 1, because drawing divides by this count and takes remainders with it.
    return std::max(1, (l.base.right - l.base.left) / kIconCellWidth);
}

// The arrangements that scroll by rows.
static bool list_scrolls(const ListView& l)
{
    return l.view_mode >= ListViewMode::List && l.view_mode <= ListViewMode::Details;
}

int list_last_first_visible(const ListView& l)
{
    // The inner max matters for a negative visible count, which would otherwise push the limit
    // past the number of rows.
    return std::max(int(l.rows.size()) - std::max(list_visible_rows(l), 0), 0);
}

ListScrollBar list_scroll_bar(const ListView& l)
{
    ListScrollBar b;
    const int n = int(l.rows.size()), shown = std::max(list_visible_rows(l), 0);
    if (!list_scrolls(l) || n <= shown) return b;
    const Widget& w = l.base;
    b.shown = true;
    b.left = w.right - 2 - kListScrollBarWidth;
    // In details the track begins under the header, which does not scroll.
    b.top = w.top + (l.view_mode == ListViewMode::Details ? l.header_height : 0) + 2;
    b.bottom = w.bottom - 2;
    const int track = std::max(b.bottom - b.top, 1);
    // At least a row's worth of thumb, so that even 4096 rows leave something to see.
    const int thumb = std::clamp(track * shown / std::max(n, 1), std::min(16, track), track);
    // first_visible may have been left out of range by the caller; it is limited here for the
    // drawing only and not written back.
    const int last = list_last_first_visible(l);
    const int first = std::clamp(l.first_visible, 0, last);
    // The thumb travels over the track less its own length, so the last position ends flush with
    // the bottom. With a 176 px track, 100 rows and 9 visible, the thumb is 16 px and last is 91;
    // first 45 puts it 160 * 45 / 91 = 79 px down.
    b.thumb_top = b.top + (last > 0 ? (track - thumb) * first / last : 0);
    b.thumb_bottom = b.thumb_top + thumb;
    return b;
}

bool list_scroll(ListView& l, int rows)
{
    const int before = l.first_visible;
    l.first_visible = std::clamp(l.first_visible + rows, 0, list_last_first_visible(l));
    return l.first_visible != before;
}

bool list_press(ListView& l, int x, int y, int button_number)
{
    Widget& w = l.base;
    // False tells the caller that the press was not used; hidden and disabled lists refuse it
    // before any state changes.
    if (!w.visible || !widget_contains(w, x, y) || !w.enabled) return false;
    // X reports wheel turns as buttons 4 (up) and 5 (down). They are handled before focus is set,
    // so scrolling does not take the keyboard focus.
    if (button_number == 4 || button_number == 5) {
        if (!list_scrolls(l)) return false;
        list_scroll(l, button_number == 4 ? -3 : 3);
        return true;  // a wheel turn at either end is still the list's
    }
    if (button_number != 1) return false;
    w.focused = true;
    const ListScrollBar bar = list_scroll_bar(l);
    // The right and bottom sides need no test, since widget_contains has already bounded the
    // point. A page is one row less than the view, so a row of context stays in sight. A press on
    // the thumb itself is consumed without moving anything.
    if (bar.shown && x >= bar.left && y >= bar.top) {
        const int page = std::max(list_visible_rows(l) - 1, 1);
        if (y < bar.thumb_top) list_scroll(l, -page);
        else if (y >= bar.thumb_bottom) list_scroll(l, page);
        return true;
    }
    int index;
    if (l.view_mode == ListViewMode::Details) {
        if (y < w.top + l.header_height) return true;  // the header selects nothing
        if (l.row_height <= 0) return true;
        // Inverse of the row positions in draw_details. With the widget at 0, a 20 px header, 18
        // px rows and first_visible 5, y = 60 gives 38 / 18 = 2 and so row 7.
        index = (y - w.top - l.header_height - 2) / l.row_height + l.first_visible;
    } else if (l.view_mode == ListViewMode::Icons) {
        const int q = list_icons_per_line(l);
        const int column = (x - w.left - 4) / kIconCellWidth;
        const int line = (y - w.top - 4) / kIconCellHeight;
        // The strip right of the last full column belongs to no icon; without this test it would
        // select the first icon of the next line. A 200 px wide grid has 2 columns, and x = 170
        // gives column 2.
        if (column >= q) return true;
        index = line * q + column;
    } else {
        index = (y - w.top - 2) / list_pitch(l) + l.first_visible;
    }
    // A press in the empty space below the rows is still consumed but keeps the selection.
    if (index < 0 || index >= int(l.rows.size())) return true;
    l.selected = index;  // a press never scrolls
    if (l.on_select) l.on_select();
    return true;
}

bool list_key(ListView& l, KeySym key)
{
    // Refusing an empty list keeps last at 0 or more, which the clamps below depend on.
    if (!l.base.visible || !l.base.focused || !l.base.enabled || l.rows.empty()) return false;
    int step = 1;
    if (l.view_mode == ListViewMode::Icons && (key == XK_Up || key == XK_Down))
        step = list_icons_per_line(l);  // a whole grid line
    const int last = int(l.rows.size()) - 1;
    const int page = std::max(list_visible_rows(l) - 1, 1);
    if (key == XK_Left || key == XK_Up) l.selected = std::max(0, l.selected - step);
    else if (key == XK_Right || key == XK_Down) l.selected = std::min(l.selected + step, last);
    else if (key == XK_Prior) l.selected = std::max(0, l.selected - page);
    else if (key == XK_Next) l.selected = std::min(l.selected + page, last);
    else if (key == XK_Home) l.selected = 0;
    else if (key == XK_End) l.selected = last;
    else return false;
    // Covers a selection that was out of range before the key: index 50 in a list of 10 rows steps
    // to 49 and lands on 9. The view is adjusted before on_select, so the callback sees the final
    // state.
    l.selected = std::clamp(l.selected, 0, last);
    list_ensure_visible(l);
    if (l.on_select) l.on_select();
    return true;
}

void list_ensure_visible(ListView& l)
{
    if (l.view_mode < ListViewMode::List || l.view_mode > ListViewMode::Details) return;
    const int n = list_visible_rows(l);
    // Moves the view by the least needed. With 9 visible rows from 0, selecting row 12 sets
    // first_visible to 12 - 9 + 1 = 4. The clamp then also corrects a view left too far down after
    // rows were removed.
    if (l.selected < l.first_visible) l.first_visible = l.selected;
    if (l.selected >= l.first_visible + n) l.first_visible = l.selected - n + 1;
    l.first_visible = std::clamp(l.first_visible, 0, list_last_first_visible(l));
}

std::string list_cell_text(XFontStruct* font, const std::string& text, int room)
{
    if (room <= 7) return std::string();
    if (text_width(font, text) <= room) return text;
    return shorten(font, text, [room](int width) { return width <= room; });
}

namespace {

// What every arrangement needs to draw its rows.
struct ListInk {
    Style style;
    unsigned long text_pixel, selection, selection_text;
    int ascent, descent, width;  // width: of the rows, left of any scroll bar
    uint64_t signature;          // with the list's beneath, what lies beneath any box of the rows
};

const ListTone* row_tone(const ListView& l, int row)
{
    // Null means plain: no entry, tone 0 or below, or a tone beyond the palette. Tones count from
    // 1, so 2 picks tones[1].
    if (row < 0 || size_t(row) >= l.row_tones.size()) return nullptr;
    const int t = l.row_tones[size_t(row)];
    return t > 0 && size_t(t) <= l.tones.size() ? &l.tones[size_t(t - 1)] : nullptr;
}

// A box of the rounded look with its shadow, or the plain one, as an operation: `beneath`
// mixed with the list's own at the time it is drawn.
void record_box(DrawList& list, const ListView& l, const Style& s, int x1, int y1, int x2, int y2, uint64_t beneath)
{
    const BoxReach r = rounded_style_active() ? rounded_box_reach() : BoxReach{};
    const TileRect ink{x1 - r.left - 2, y1 - r.top - 2, x2 + r.right + 3, y2 + r.bottom + 3};
    // The key stands for the box's appearance, so each input that alters its pixels has to be
    // added here, including the state beneath it.
    Digest key;
    digest_add(key, beneath);
    digest_add(key, uint64_t(uint32_t(x1)) | uint64_t(uint32_t(y1)) << 32);
    digest_add(key, uint64_t(uint32_t(x2)) | uint64_t(uint32_t(y2)) << 32);
    for (Rgb c : {s.face_rgb, s.line_rgb}) digest_add(key, c);
    digest_add(key, uint64_t(s.line_pixel) ^ uint64_t(s.face_pixel) << 1);
    digest_add(key, uint64_t(uint32_t(s.arc_radius)) | uint64_t(uint32_t(s.line_width)) << 32);
    digest_add(key, uint64_t(s.has_rgb) | uint64_t(rounded_style_active()) << 1 |
                        uint64_t(uint32_t(font_height(s.font))) << 2);
    // Only the pointer is captured, so w->beneath is read when the box is drawn, not when it is
    // recorded. The style is copied, because the caller's local one may be gone by then.
    const Widget* w = &l.base;
    draw_list_call(list, ink, key.value, [w, s, x1, y1, x2, y2, beneath](Drawable d) {
        Digest under;
        digest_add(under, w->beneath);
        digest_add(under, beneath);
        draw_box(w->display, d, w->gc, s, x1, y1, x2, y2, under.value);
    });
}

// A row's fill and the pixel of its text: the selection over any tone, a tone over the plain.
unsigned long row_ground(DrawList& list, const ListView& l, const ListInk& k, int row, int x, int y, int height)
{
    const Widget& w = l.base;
    const ListTone* tone = row_tone(l, row);
    const int width = std::max(0, k.width - 4);
    unsigned long text = k.text_pixel;
    if (row == l.selected) {
        draw_list_pixel(list, k.selection);
        draw_list_fill(list, x, y, width, height);
        text = k.selection_text;
    } else if (tone) {
        draw_list_pixel(list, widget_pixel(w, tone->fill));
        draw_list_fill(list, x, y, width, height);
        text = widget_pixel(w, tone->text);
    }
    // Must follow the fills above, which start at the same x and would cover the mark.
    if (tone) {
        draw_list_pixel(list, widget_pixel(w, tone->mark));
        draw_list_fill(list, x, y, 4, height);
    }
    return text;
}

void text_at(DrawList& list, const Style& s, unsigned long pixel, int x, int baseline, const std::string& text)
{
    draw_list_pixel(list, pixel);
    draw_list_text(list, s.font, x, baseline, text.data(), text.size());
}

void draw_scroll_bar(DrawList& list, const ListView& l)
{
    const ListScrollBar b = list_scroll_bar(l);
    if (!b.shown) return;
    const Widget& w = l.base;
    draw_list_pixel(list, widget_pixel(w, l.scroll_track_rgb));
    draw_list_fill(list, b.left, b.top, kListScrollBarWidth, b.bottom - b.top);
    draw_list_pixel(list, widget_pixel(w, l.scroll_thumb_rgb));
    draw_list_fill(list, b.left + 2, b.thumb_top + 1, kListScrollBarWidth - 4,
                   std::max(b.thumb_bottom - b.thumb_top - 2, 1));
}

void draw_details(DrawList& list, const ListView& l, const ListInk& k)
{
    const Widget& w = l.base;
    const Style& s = k.style;
    int x = w.left + 2;
    // Beneath each header box: the list's own background and border and the boxes left of it.
    Digest beneath;
    digest_add(beneath, l.bg_rgb);
    digest_add(beneath, uint64_t(uint32_t(l.header_height)));
    // The digest grows with each column before its box is recorded, so renaming or resizing a
    // column changes its own key and those to its right, but not those to its left.
    for (const ListColumn& c : l.columns) {
        digest_add(beneath, c.name);
        digest_add(beneath, uint64_t(uint32_t(c.width)));
        record_box(list, l, s, x, w.top + 1, x + c.width, w.top + l.header_height, beneath.value);
        text_at(list, s, k.text_pixel, x + 5, w.top + (l.header_height + k.ascent - k.descent - 1) / 2 + 1, c.name);
        x += c.width;
    }
    const unsigned long grid = widget_pixel(w, l.grid_rgb);
    const int n = list_visible_rows(l);
    for (int i = 0; i < n; ++i) {
        const int row = l.first_visible + i;
        if (row < 0 || row >= int(l.rows.size())) break;
        const int y = w.top + l.header_height + i * l.row_height + 2;
        const unsigned long text = row_ground(list, l, k, row, w.left + 2, y, l.row_height);
        draw_list_pixel(list, grid);
        // This line lies on the first pixel row of the next row, so a selected or toned row below
        // paints over it.
        draw_list_line(list, w.left + 2, y + l.row_height, w.left + k.width - 2, y + l.row_height);
        const ListRow& cells = l.rows[size_t(row)];
        int cx = w.left + 2;
        for (size_t c = 0; c < l.columns.size() && c < cells.size(); ++c) {
            // Text starts 5 px into the column and 3 px stay free on the right: a 70 px column
            // leaves 62 for the text.
            const int col_width = l.columns[c].width;
            text_at(list, s, text, cx + 5, y + (l.row_height + k.ascent - k.descent) / 2,
                    list_cell_text(s.font, cells[c], col_width - 8));
            cx += col_width;
        }
    }
}

void draw_icons(DrawList& list, const ListView& l, const ListInk& k)
{
    const Widget& w = l.base;
    const Style& s = k.style;
    const int q = list_icons_per_line(l);
    for (int i = 0; i < int(l.rows.size()); ++i) {
        const int x = w.left + (i % q) * kIconCellWidth + 4;
        const int y = w.top + (i / q) * kIconCellHeight + 4;
        // Icons are placed line by line, so once one would cross the bottom no later one can fit.
        if (y + kIconCellHeight > w.bottom) break;
        if (i == l.selected) {
            draw_list_pixel(list, k.selection);
            draw_list_fill(list, x, y, 74, 62);
        }
        // The 34 px box sits 20 px in from each side of the 74 px cell area. The full signature
        // goes in as what lies beneath, since the selection fill may be under it.
        record_box(list, l, s, x + 20, y + 3, x + 54, y + 37, k.signature);
        const ListRow& cells = l.rows[size_t(i)];
        if (cells.empty()) continue;
        std::string caption = cells[0];
        int cw = text_width(s.font, caption);
        if (cw >= kIconCaptionLimit) {
            caption = shorten(s.font, caption, [](int width) { return width < kIconCaptionLimit; });
            cw = text_width(s.font, caption);
        }
        const int ly = y + 40;
        text_at(list, s, k.text_pixel, x + floor_div(74 - cw, 2), ly + floor_div(y + 62 - ly + k.ascent - k.descent, 2),
                caption);
    }
}

// The plain and large lists: an icon box and the first cell per row.
void draw_lines(DrawList& list, const ListView& l, const ListInk& k)
{
    const Widget& w = l.base;
    const bool large = l.view_mode == ListViewMode::LargeList;
    const int p = list_pitch(l);
    const int n = list_visible_rows(l);
    if (n <= 0 || l.first_visible < 0) return;
    for (int i = 0; i < n; ++i) {
        const int row = l.first_visible + i;
        if (row >= int(l.rows.size())) break;
        const int y = w.top + 2 + i * p;
        const unsigned long text = row_ground(list, l, k, row, w.left + 2, y, p);
        // Boxes are centred in the pitch: 4 + 22 + 4 = 30 for large rows, 3 + 14 + 3 = 20 for
        // small ones.
        if (large) record_box(list, l, k.style, w.left + 6, y + 4, w.left + 28, y + 26, k.signature);
        else record_box(list, l, k.style, w.left + 6, y + 3, w.left + 20, y + 17, k.signature);
        const ListRow& cells = l.rows[size_t(row)];
        if (!cells.empty())
            text_at(list, k.style, text, w.left + (large ? 34 : 26), y + (k.ascent + p - k.descent) / 2, cells[0]);
    }
}

}  // namespace

void list_record(ListView& l, DrawList& list)
{
    draw_list_clear(list);
    Widget& w = l.base;
    if (!w.visible) return;
    const Style s = widget_style(w);
    const int width = w.right - w.left, height = w.bottom - w.top;

    draw_list_pixel(list, widget_pixel(w, l.bg_rgb));
    draw_list_fill(list, w.left, w.top, std::max(0, width), std::max(0, height));
    draw_list_pixel(list, s.line_pixel);
    draw_list_line_width(list, s.line_width);
    draw_list_rectangle(list, w.left, w.top, std::max(0, width - 1), std::max(0, height - 1));

    const unsigned long text = w.enabled ? s.text_pixel : widget_pixel(w, l.disabled_text_rgb);
    const ListScrollBar bar = list_scroll_bar(l);
    // Resolved once per recording and shared by all rows; list_signature in particular walks every
    // cell. With a scroll bar, the row width ends at its left edge: 186 px in a 200 px wide list.
    const ListInk ink{s,
                      text,
                      widget_pixel(w, l.selection_rgb),
                      l.selection_text && w.enabled ? widget_pixel(w, l.selection_text_rgb) : text,
                      s.font ? s.font->ascent : 0,
                      s.font ? s.font->descent : 0,
                      bar.shown ? bar.left - w.left : width,
                      list_signature(l)};
    if (l.view_mode == ListViewMode::Details) draw_details(list, l, ink);
    else if (l.view_mode == ListViewMode::Icons) draw_icons(list, l, ink);
    else draw_lines(list, l, ink);
    // The bar comes after the rows, and the ring last so that it lies over everything else.
    draw_scroll_bar(list, l);
    if (w.focused) widget_record_ring(list, w, s, l.focus_rgb);
}

void list_draw(ListView& l)
{
    static DrawList list;  // reused: no allocation per draw (GUI thread only)
    list_record(l, list);
    widget_play(l.base, list);
}

TileRect list_opaque_bounds(const ListView& l)
{
    const Widget& w = l.base;
    return w.visible ? TileRect{w.left, w.top, w.right, w.bottom} : TileRect{};
}

uint64_t list_signature(const ListView& l)
{
    Digest d;
    digest_widget(d, l.base);
    digest_add(d, uint64_t(uint32_t(l.view_mode)) | uint64_t(uint32_t(l.header_height)) << 32);
    digest_add(d, uint64_t(uint32_t(l.selected)) | uint64_t(uint32_t(l.first_visible)) << 32);
    digest_add(d, uint64_t(uint32_t(l.row_height)));
    for (Rgb c : {l.bg_rgb, l.selection_rgb, l.selection_text_rgb, l.grid_rgb, l.disabled_text_rgb,
                  l.scroll_track_rgb, l.scroll_thumb_rgb, l.focus_rgb})
        digest_add(d, c);
    digest_add(d, uint64_t(l.selection_text));
    // Counts go in ahead of the items, so that entries moving from one sequence to the next cannot
    // produce the same stream of values.
    digest_add(d, uint64_t(l.tones.size()));
    for (const ListTone& t : l.tones)
        for (Rgb c : {t.fill, t.text, t.mark}) digest_add(d, c);
    digest_add(d, uint64_t(l.columns.size()));
    for (const ListColumn& c : l.columns) {
        digest_add(d, c.name);
        digest_add(d, uint64_t(uint32_t(c.width)));
    }
    digest_add(d, uint64_t(l.rows.size()));
    for (size_t i = 0; i < l.rows.size(); ++i) {
        const ListRow& row = l.rows[i];
        // A missing tone counts as 0, so padding row_tones with zeros leaves the signature
        // unchanged. Rows out of sight are digested too, so editing one changes the result.
        digest_add(d, uint64_t(row.size()) | uint64_t(uint32_t(i < l.row_tones.size() ? l.row_tones[i] : 0)) << 32);
        for (const std::string& cell : row) digest_add(d, cell);
    }
    return d.value;
}
