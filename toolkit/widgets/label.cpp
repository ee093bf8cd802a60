/*
 * Lays out a label's text and records it as drawing operations. label_record takes its lines from
 * label_build_lines, places the block by v_align and each line by h_align, and puts an optional
 * highlight beneath the glyphs. label_draw records into one shared list and hands it to
 * widget_play. label_signature digests the fields that steer the recording, so a new field that
 * changes the drawing belongs there too.
 */
#include "toolkit/widgets/label.h"

#include <algorithm>

void label_create(Label& l, Display* display, int screen, Window window, GC gc,
                  WindowContext* context, int x, int y, int width, int height)
{
    // Has to come first: it would wipe what widget_init and the theme colour store.
    l = Label{};
    widget_init(l.base, display, screen, window, gc, context, x, y, width, height, "GtkLabel",
                "Label");
    l.disabled_text_rgb = theme_color_or(kMuted, Rgb{140, 140, 140});
}

void label_set_text(Label& l, const std::string& text)
{
    l.base.text = text;
    l.sel_start = -1;
    l.sel_end = -1;
}

int label_inset(const Style& s)
{
    if (!rounded_style_active()) return 2;
    return std::max(2, text_inset(font_height(s.font)));
}

static std::string strip_mnemonics(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A pair is consumed as one, so "Save && E&xit" becomes "Save & Exit" and "&&&" gives one
        // "&"; a lone "&" at the end vanishes too.
        if (text[i] != '&') {
            out.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

std::vector<std::string> label_build_lines(const Label& l, const Style& s)
{
    std::string shown = l.mnemonics ? strip_mnemonics(l.base.text) : l.base.text;
    std::vector<std::string> lines;
    if (!l.wrap) {
        lines.push_back(std::move(shown));
        return lines;
    }
    const int room = (l.base.right - l.base.left) - 2 * label_inset(s);
    std::string current, candidate;
    size_t pos = 0;
    for (;;) {
        size_t space = shown.find(' ', pos);
        size_t end = space == std::string::npos ? shown.size() : space;
        if (current.empty()) {
            current.assign(shown, pos, end - pos);  // an empty line takes the word unmeasured
        } else {
            // An empty word still adds its space when that fits, so runs of spaces survive inside
            // a line, while leading ones vanish. With no room at all, each word gets its own line.
            candidate = current;
            candidate.push_back(' ');
            candidate.append(shown, pos, end - pos);
            if (text_width(s.font, candidate) <= room) {
                current.swap(candidate);
            } else {
                lines.push_back(current);
                current.assign(shown, pos, end - pos);
            }
        }
        if (space == std::string::npos) break;
        pos = space + 1;
    }
    // Runs for empty text too, so the result holds at least one line.
    lines.push_back(std::move(current));
    return lines;
}

void label_record(Label& l, DrawList& list)
{
    draw_list_clear(list);
    Widget& w = l.base;
    if (!w.visible) return;
    const Style s = widget_style(w);
    // Without a font there is nothing to measure a highlight against either.
    if (!s.font) return;
    const unsigned long text_pixel = w.enabled ? s.text_pixel : widget_pixel(w, l.disabled_text_rgb);
    const std::vector<std::string> lines = label_build_lines(l, s);
    const int a = s.font->ascent + s.font->descent + 2;
    const int n = int(lines.size());
    const int inset = label_inset(s);
    // Share of the free height above the block: one 16 px line in a 40 px box at 0.5 starts 12 px
    // down.
    const int y0 = w.top + int((w.bottom - w.top - a * n) * l.v_align);
    const int len = int(w.text.size());
    const bool highlight = l.show_selection && n == 1 && l.sel_start >= 0 && l.sel_start < l.sel_end;

    for (int i = 0; i < n; ++i) {
        const int y = y0 + a * i;
        if (y + a > w.bottom) break;
        const std::string& line = lines[size_t(i)];
        const int x0 = w.left + inset;
        const int lw = text_width(s.font, line);
        // A line wider than the box would get a negative offset; max pins it to the left inset, so
        // it overruns on the right only.
        const int x = std::max(x0, x0 + int((w.right - w.left - 2 * inset - lw) * l.h_align));
        // Filled before the words so that the glyphs lie on top. Both ends are cut to the text
        // length, which keeps substr in range; a range wholly past the end has zero width and
        // fills nothing.
        if (highlight) {
            // Measured on the raw text, as the caller gave the range.
            const int from = std::min(l.sel_start, len);
            const int to = std::min(l.sel_end, len);
            const int sx = x + text_width(s.font, w.text.substr(0, size_t(from)));
            const int sw = text_width(s.font, w.text.substr(size_t(from), size_t(to - from)));
            if (sw > 0 && a > 2) {
                draw_list_pixel(list, widget_pixel(w, l.selection_rgb));
                draw_list_fill(list, sx, y + 1, sw, a - 2);
            }
        }
        draw_list_pixel(list, text_pixel);
        draw_list_words(list, s.font, x, y + s.font->ascent, line);
    }
}

void label_draw(Label& l)
{
    static DrawList list;  // reused: no allocation per draw (GUI thread only)
    label_record(l, list);
    widget_play(l.base, list);
}

uint64_t label_signature(const Label& l)
{
    Digest d;
    digest_widget(d, l.base);
    digest_add(d, l.h_align);
    digest_add(d, l.v_align);
    digest_add(d, uint64_t(l.wrap) | uint64_t(l.show_selection) << 1 | uint64_t(l.mnemonics) << 2);
    digest_add(d, uint64_t(uint32_t(l.sel_start)) | uint64_t(uint32_t(l.sel_end)) << 32);
    digest_add(d, l.disabled_text_rgb);
    digest_add(d, l.selection_rgb);
    return d.value;
}
