#include "app/window_layout.h"

#include <algorithm>
#include <cstddef>

namespace {

// The items from `first` up to the next item that starts a line: one row, one or more lines.
struct Row {
    size_t first = 0, end = 0;
    int lines = 0;             // lines holding a shown item; 0: nothing of it fits the width
    std::vector<int> line_h;   // natural height of each line
    int natural = 0, minimum = 0;
    int grow = 0, give_way = 0;
    bool shown = false;
    int height = 0;            // as laid out
};

int line_height(const std::vector<LayoutItem>& items, const std::vector<LayoutBox>& boxes, const Row& r,
                int line, const std::vector<int>& line_of)
{
    int h = 0;
    for (size_t i = r.first; i < r.end; ++i)
        if (boxes[i].shown && line_of[i] == line) h = std::max(h, items[i].height);
    return h;
}

// Places the row's items left to right in lines no wider than `inner`: x, width and line.
void flow_row(const std::vector<LayoutItem>& items, Row& r, int inner, std::vector<LayoutBox>& boxes,
              std::vector<int>& line_of)
{
    int x = 0, line = 0;
    bool line_empty = true;
    for (size_t i = r.first; i < r.end;) {
        size_t end = i + 1;  // the unit: the item and those glued to it
        while (end < r.end && items[end].glued) ++end;
        const bool fill = items[i].width == 0;
        int unit = 0;
        for (size_t k = i; k < end; ++k) unit += (k > i ? items[k].gap : 0) + (fill ? inner : items[k].width);
        const int lead = line_empty ? 0 : items[i].gap;
        if (!line_empty && x + lead + unit > inner) {
            ++line;
            x = 0;
            line_empty = true;
        }
        if (unit <= inner && inner > 0) {
            x += line_empty ? 0 : items[i].gap;
            for (size_t k = i; k < end; ++k) {
                if (k > i) x += items[k].gap;
                const int w = fill ? inner : items[k].width;
                boxes[k] = LayoutBox{x, 0, w, items[k].height, true};
                line_of[k] = line;
                x += w;
            }
            line_empty = false;
        }
        i = end;
    }
    r.lines = line_empty ? line : line + 1;
}

std::vector<Row> rows_of(const std::vector<LayoutItem>& items)
{
    std::vector<Row> rows;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i == 0 || !items[i].next_to) {
            Row r;
            r.first = i;
            r.give_way = items[i].give_way;
            rows.push_back(r);
        }
        rows.back().end = i + 1;
        rows.back().grow = std::max(rows.back().grow, items[i].grow);
    }
    return rows;
}

// Height needed by the shown rows, their gaps and the top margin, each row at `h(row)`.
template <typename Height>
int stacked(const std::vector<LayoutItem>& items, const std::vector<Row>& rows, Height h)
{
    int total = kLayoutTop;
    bool first = true;
    for (const Row& r : rows) {
        if (!r.shown) continue;
        total += (first ? 0 : items[r.first].gap) + h(r);
        first = false;
    }
    return total;
}

// Shares `amount` among the shown growing rows in proportion to weight(row); the last takes the
// rounding remainder. sign +1 adds, -1 takes away.
template <typename Weight>
void share(std::vector<Row>& rows, int amount, int sign, Weight weight)
{
    long total = 0;
    Row* last = nullptr;
    for (Row& r : rows)
        if (r.shown && r.grow > 0 && weight(r) > 0) {
            total += weight(r);
            last = &r;
        }
    if (!last) return;
    int given = 0;
    for (Row& r : rows) {
        if (!r.shown || r.grow <= 0 || weight(r) <= 0) continue;
        const int part = &r == last ? amount - given : int(long(amount) * weight(r) / total);
        r.height += sign * part;
        given += part;
    }
}

// Heights of the shown rows for a window `height` pixels tall; rows give way while they must.
void fit_heights(const std::vector<LayoutItem>& items, std::vector<Row>& rows, int height)
{
    for (;;) {
        for (Row& r : rows) r.height = r.natural;
        const int natural = stacked(items, rows, [](const Row& r) { return r.natural; }) + kLayoutBottom;
        if (height >= natural) {
            share(rows, height - natural, +1, [](const Row& r) { return r.grow; });
            return;
        }
        int slack = 0;
        for (const Row& r : rows)
            if (r.shown && r.grow > 0) slack += r.natural - r.minimum;
        const int deficit = natural - height;
        const int bottom_slack = kLayoutBottom - kLayoutBottomMin;
        if (deficit <= bottom_slack + slack) {
            if (deficit > bottom_slack)
                share(rows, deficit - bottom_slack, -1, [](const Row& r) { return r.natural - r.minimum; });
            return;
        }
        Row* yielding = nullptr;
        for (Row& r : rows)
            if (r.shown && r.give_way > 0 && (!yielding || r.give_way < yielding->give_way)) yielding = &r;
        if (!yielding) break;
        yielding->shown = false;
    }
    // Nothing left to give way: the growing rows go below their minimum, the last first, and a
    // row that still reaches past the bottom is not shown.
    for (Row& r : rows) r.height = r.grow > 0 ? r.minimum : r.natural;
    int over = stacked(items, rows, [](const Row& r) { return r.height; }) + kLayoutBottomMin - height;
    for (auto it = rows.rbegin(); it != rows.rend() && over > 0; ++it) {
        if (!it->shown || it->grow <= 0) continue;
        const int cut = std::min(over, it->height);
        it->height -= cut;
        over -= cut;
        if (it->height <= 0) it->shown = false;
    }
}

}  // namespace

std::vector<LayoutBox> layout_boxes(const std::vector<LayoutItem>& items, int width, int height)
{
    std::vector<LayoutBox> boxes(items.size());
    std::vector<int> line_of(items.size(), 0);
    std::vector<Row> rows = rows_of(items);
    const int inner = std::max(width - 2 * kLayoutSide, 0);
    for (Row& r : rows) {
        flow_row(items, r, inner, boxes, line_of);
        r.shown = r.lines > 0;
        r.natural = 0;
        for (int line = 0; line < r.lines; ++line) {
            r.line_h.push_back(line_height(items, boxes, r, line, line_of));
            r.natural += (line > 0 ? kLayoutLineGap : 0) + r.line_h.back();
        }
        r.minimum = r.grow > 0 ? std::min(items[r.first].min_height, r.natural) : r.natural;
    }
    fit_heights(items, rows, height);

    int y = kLayoutTop;
    bool first = true;
    for (const Row& r : rows) {
        if (!r.shown) {
            for (size_t i = r.first; i < r.end; ++i) boxes[i] = LayoutBox{};
            continue;
        }
        y += first ? 0 : items[r.first].gap;
        first = false;
        std::vector<int> line_y(size_t(r.lines), y);
        for (int line = 1; line < r.lines; ++line)
            line_y[size_t(line)] = line_y[size_t(line - 1)] + r.line_h[size_t(line - 1)] + kLayoutLineGap;
        for (size_t i = r.first; i < r.end; ++i) {
            LayoutBox& b = boxes[i];
            if (!b.shown) continue;
            b.x += kLayoutSide;
            b.y = line_y[size_t(line_of[i])];
            if (r.grow > 0 && r.lines == 1) b.height = r.height;
        }
        y += r.height;
    }
    return boxes;
}

LayoutSize layout_full_size(const std::vector<LayoutItem>& items)
{
    LayoutSize s;
    int line = 0, line_h = 0;
    s.height = kLayoutTop + kLayoutBottomMin;
    for (size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& it = items[i];
        if (i == 0 || !it.next_to) {
            s.height += line_h + (i == 0 ? 0 : it.gap);
            line = it.width;
            line_h = it.grow > 0 ? it.min_height : it.height;
        } else {
            line += it.gap + it.width;
            line_h = std::max(line_h, it.height);
        }
        s.width = std::max(s.width, line + 2 * kLayoutSide);
    }
    s.height += line_h;
    return s;
}
