// Draw lists on the private Xvfb: every operation's pixels lie inside the bounds it claims (wide
// polylines with sharp joins, dashes, outlines, texts), a list played under a clip draws exactly
// that part of the whole, and the damage of two lists covers every pixel where they differ,
// also when only their order changed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "tests/support/xfixture.h"
#include "toolkit/render/draw_list.h"
#include "toolkit/render/style.h"

namespace {

constexpr int kWidth = 240, kHeight = 160;
constexpr uint32_t kGround = 0x102030, kInk = 0xffeedd;

class DrawListTest : public XFixture {
protected:
    GC gc = nullptr;
    Pixmap canvas = None;
    XFontStruct* font = nullptr;

    void SetUp() override
    {
        win_width = kWidth;
        win_height = kHeight;
        XFixture::SetUp();
        if (!dpy) return;
        gc = XCreateGC(dpy, win, 0, nullptr);
        canvas = XCreatePixmap(dpy, win, kWidth, kHeight, unsigned(DefaultDepth(dpy, screen)));
        font = XLoadQueryFont(dpy, "fixed");
    }

    void TearDown() override
    {
        if (dpy) {
            if (font) XFreeFont(dpy, font);
            XFreePixmap(dpy, canvas);
            XFreeGC(dpy, gc);
        }
        XFixture::TearDown();
    }

    void clear()
    {
        XSetClipMask(dpy, gc, None);
        XSetForeground(dpy, gc, kGround);
        XFillRectangle(dpy, canvas, gc, 0, 0, kWidth, kHeight);
    }

    std::vector<uint32_t> pixels() { return drawable_pixels(dpy, canvas, kWidth, kHeight); }

    std::vector<uint32_t> played(const DrawList& l, const std::vector<TileRect>& clip = {})
    {
        clear();
        std::vector<XRectangle> rects;
        for (const TileRect& r : clip)
            rects.push_back(XRectangle{short(r.x0), short(r.y0), static_cast<unsigned short>(r.width()),
                                       static_cast<unsigned short>(r.height())});
        if (!rects.empty()) XSetClipRectangles(dpy, gc, 0, 0, rects.data(), int(rects.size()), Unsorted);
        draw_list_play(l, dpy, canvas, gc, clip.data(), int(clip.size()));
        XSetClipMask(dpy, gc, None);
        return pixels();
    }

    // A mix of every kind of operation, from a seed.
    void random_ops(DrawList& l, std::mt19937& rng, int count)
    {
        auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int k = 0; k < count; ++k) {
            draw_list_pixel(l, 0x010101u * uint32_t(coord(1, 250)) ^ 0x004400u);
            draw_list_line_width(l, coord(0, 1) ? 2 : coord(0, 3));
            draw_list_line_style(l, coord(0, 2) == 0 ? LineOnOffDash : LineSolid);
            switch (coord(0, 4)) {
            case 0: draw_list_fill(l, coord(-10, kWidth), coord(-10, kHeight), coord(1, 60), coord(1, 40)); break;
            case 1: draw_list_rectangle(l, coord(0, kWidth), coord(0, kHeight), coord(0, 60), coord(0, 40)); break;
            case 2: draw_list_line(l, coord(0, kWidth), coord(0, kHeight), coord(0, kWidth), coord(0, kHeight)); break;
            case 3: {
                // Zig-zags with sharp joins, where a miter reaches furthest.
                std::vector<XPoint> pts;
                const int n = coord(2, 7);
                for (int i = 0; i < n; ++i) pts.push_back(XPoint{short(coord(20, kWidth - 20)), short(coord(20, kHeight - 20))});
                draw_list_lines(l, pts.data(), int(pts.size()));
                break;
            }
            default: {
                const std::string text = std::to_string(coord(0, 99999)) + (coord(0, 1) ? " x y" : "  wide words");
                draw_list_words(l, font, coord(-5, kWidth - 40), coord(5, kHeight), text);
            }
            }
        }
    }
};

TEST_F(DrawListTest, EveryOperationStaysInsideItsBounds)
{
    if (!dpy || !font) GTEST_SKIP() << "no X server or font";
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        DrawList l;
        random_ops(l, rng, 1);
        if (l.ops.empty()) continue;
        const std::vector<uint32_t> px = played(l);
        const TileRect ink = draw_list_bounds(l);  // one operation, or one per word
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (px[size_t(y * kWidth + x)] != kGround) {
                    ASSERT_TRUE(x >= ink.x0 && x < ink.x1 && y >= ink.y0 && y < ink.y1)
                        << "round " << round << " kind " << int(l.ops.front().kind) << ": pixel " << x << "," << y
                        << " outside " << ink.x0 << "," << ink.y0 << " - " << ink.x1 << "," << ink.y1;
                }
    }
}

TEST_F(DrawListTest, WordsDrawWhatTheWholeTextDraws)
{
    if (!dpy || !font) GTEST_SKIP() << "no X server or font";
    const std::string text = "zones 8 | samples 123 |  two  spaces, a tail ";
    DrawList words;
    draw_list_pixel(words, kInk);
    draw_list_words(words, font, 7, 40, text);
    EXPECT_GT(words.ops.size(), 5u);
    DrawList whole;
    draw_list_pixel(whole, kInk);
    draw_list_text(whole, font, 7, 40, text.data(), text.size());
    EXPECT_EQ(played(words), played(whole));
}

// A text's bounds follow its own glyphs, not the font's widest: a word beside a changed one
// is then left alone. Every pixel inside, and every edge near one.
TEST_F(DrawListTest, ATextsBoundsHugItsGlyphs)
{
    if (!dpy || !font) GTEST_SKIP() << "no X server or font";
    for (const char* text : {"samples", "|", "y", "W.", "0s", "--", "_"}) {
        DrawList l;
        draw_list_pixel(l, kInk);
        draw_list_text(l, font, 30, 60, text, std::strlen(text));
        const std::vector<uint32_t> px = played(l);
        const TileRect ink = draw_list_bounds(l);
        TileRect drawn{kWidth, kHeight, 0, 0};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (px[size_t(y * kWidth + x)] != kGround)
                    drawn = TileRect{std::min(drawn.x0, x), std::min(drawn.y0, y), std::max(drawn.x1, x + 1),
                                     std::max(drawn.y1, y + 1)};
        ASSERT_FALSE(drawn.empty()) << text;
        EXPECT_LE(ink.x0, drawn.x0) << text;
        EXPECT_GE(ink.x1, drawn.x1) << text;
        EXPECT_LE(ink.y0, drawn.y0) << text;
        EXPECT_GE(ink.y1, drawn.y1) << text;
        // A pixel to spare on each side, and a glyph's box may hold a blank row or column.
        EXPECT_GE(ink.x0, drawn.x0 - 3) << text;
        EXPECT_LE(ink.x1, drawn.x1 + 3) << text;
        EXPECT_LE(ink.y1, drawn.y1 + 3) << text;
    }
}

// The damage of two frames, each drawn in full: outside it they agree, and a redraw of only
// the damage (clear it, play the new list under its clip) over the old frame gives the new one.
TEST_F(DrawListTest, ARedrawOfTheDamageGivesTheNewFrame)
{
    if (!dpy || !font) GTEST_SKIP() << "no X server or font";
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        // Ten operations in common, then a few of each list's own; now and then two of the
        // new list's swapped or its first one gone.
        DrawList was, now;
        std::mt19937 first(rng()), again = first;
        random_ops(was, first, 10);
        random_ops(now, again, 10);
        std::mt19937 own(rng());
        random_ops(was, own, round % 2);
        random_ops(now, own, round % 3);
        if (round % 4 == 1) std::swap(now.ops[1], now.ops[3]);
        if (round % 5 == 2) now.ops.erase(now.ops.begin());

        TileRect damage[6];
        const int n = draw_list_damage(was, now, damage, 6);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                const TileRect& p = damage[a];
                const TileRect& q = damage[b];
                EXPECT_FALSE(p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1)
                    << "round " << round << ": rectangles " << a << " and " << b << " overlap";
            }
        const std::vector<uint32_t> old_frame = played(was), new_frame = played(now);
        // Over the old frame: the damage back to the ground, the new list under its clip.
        clear();
        draw_list_play(was, dpy, canvas, gc, nullptr, 0);
        std::vector<XRectangle> rects;
        for (int k = 0; k < n; ++k) {
            XSetForeground(dpy, gc, kGround);
            XFillRectangle(dpy, canvas, gc, damage[k].x0, damage[k].y0, unsigned(damage[k].width()),
                           unsigned(damage[k].height()));
            rects.push_back(XRectangle{short(damage[k].x0), short(damage[k].y0),
                                       static_cast<unsigned short>(damage[k].width()),
                                       static_cast<unsigned short>(damage[k].height())});
        }
        if (n > 0) {
            XSetClipRectangles(dpy, gc, 0, 0, rects.data(), n, Unsorted);
            draw_list_play(now, dpy, canvas, gc, damage, n);
            XSetClipMask(dpy, gc, None);
        }
        EXPECT_EQ(pixels(), new_frame) << "round " << round << ", " << n << " rectangles";
        if (n == 0) {
            EXPECT_EQ(old_frame, new_frame) << "round " << round;
        }
    }
}

// A cross-hair moved a few pixels: its old and new strips are damaged, not the box around them.
TEST_F(DrawListTest, AMovedCrossHairDamagesItsStripsAlone)
{
    auto cross = [](int x, int y) {
        DrawList l;
        draw_list_pixel(l, kInk);
        draw_list_fill(l, 0, 0, kWidth, kHeight);
        draw_list_line_style(l, LineOnOffDash);
        draw_list_line(l, x, 0, x, kHeight);
        draw_list_line(l, 0, y, kWidth, y);
        return l;
    };
    TileRect damage[6];
    const int n = draw_list_damage(cross(100, 60), cross(104, 63), damage, 6);
    ASSERT_GT(n, 0);
    long area = 0;
    for (int k = 0; k < n; ++k) area += damage[k].area();
    // Two strips each some ten pixels across, the full height and width.
    EXPECT_LT(area, 12L * (kWidth + kHeight));
    EXPECT_GE(area, 4L * (kWidth + kHeight));
}

// Played whole or under a clip, a list draws what its operations draw one by one in order,
// there and nowhere else: runs of fills, lines, outlines and texts on one baseline go out as one
// request, moved ahead only past what they do not touch, and a long wide curve under a thin
// clip only as the runs of its points that meet it.
TEST_F(DrawListTest, APlayDrawsWhatItsOperationsDrawOneByOne)
{
    if (!dpy || !font) GTEST_SKIP() << "no X server or font";
    std::mt19937 rng(23);
    auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 80; ++round) {
        DrawList l;
        random_ops(l, rng, 6);
        // Curves as a graph draws them, x rising in small steps, some of them dashed or thin.
        for (int c = 0; c < 4; ++c) {
            draw_list_pixel(l, 0x203040u * uint32_t(c + 1));
            draw_list_line_width(l, c == 3 ? coord(0, 1) : 2);
            draw_list_line_style(l, coord(0, 5) == 0 ? LineOnOffDash : LineSolid);
            std::vector<XPoint> pts;
            for (int x = coord(-8, 20); x < kWidth + 8; x += coord(1, 9))
                pts.push_back(XPoint{short(x), short(coord(10, kHeight - 10))});
            if (round % 7 == 3 && pts.size() > 4) pts[3] = pts[2];  // a repeated point
            if (round % 11 == 5) pts.push_back(pts.front());        // closed
            draw_list_lines(l, pts.data(), int(pts.size()));
        }
        // Grid lines and labels in turn, the labels on one baseline, far apart and out of order.
        const int baseline = coord(20, kHeight - 4);
        for (int k = 0; k < 6; ++k) {
            draw_list_pixel(l, 0x445566);
            draw_list_line_width(l, 1);
            draw_list_line_style(l, LineSolid);
            const int x = coord(0, kWidth);
            draw_list_line(l, x, 0, x, kHeight);
            draw_list_pixel(l, kInk);
            draw_list_words(l, font, coord(-20, kWidth), baseline, std::to_string(coord(0, 999)) + " s");
            draw_list_fill(l, coord(0, kWidth), coord(0, kHeight), coord(1, 9), coord(1, 9));
        }
        random_ops(l, rng, 4);

        clear();
        for (size_t i = 0; i < l.ops.size(); ++i) {
            DrawList one = l;
            one.ops.assign(1, l.ops[i]);
            draw_list_play(one, dpy, canvas, gc, nullptr, 0);
        }
        const std::vector<uint32_t> whole = pixels();
        EXPECT_EQ(played(l), whole) << "round " << round;

        // A cross-hair's strips, or a few boxes.
        std::vector<TileRect> clip;
        if (round % 2 == 0) {
            const int x = coord(0, kWidth - 5), y = coord(0, kHeight - 5);
            clip = {TileRect{x, 0, x + 5, kHeight}, TileRect{0, y, kWidth, y + 5}};
        } else {
            for (int k = coord(1, 3); k > 0; --k) {
                const int x = coord(0, kWidth - 1), y = coord(0, kHeight - 1);
                clip.push_back(TileRect{x, y, std::min(kWidth, x + coord(1, 50)), std::min(kHeight, y + coord(1, 30))});
            }
        }
        const std::vector<uint32_t> part = played(l, clip);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool in = std::any_of(clip.begin(), clip.end(), [&](const TileRect& r) {
                    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                });
                const size_t at = size_t(y * kWidth + x);
                ASSERT_EQ(part[at], in ? whole[at] : kGround) << "round " << round << " pixel " << x << "," << y;
            }
    }
}

TEST_F(DrawListTest, EqualListsHaveNoDamageAndOneChangeOnlyItsBounds)
{
    if (!dpy || !font) GTEST_SKIP() << "no X server or font";
    auto build = [&](const std::string& number) {
        DrawList l;
        draw_list_pixel(l, kInk);
        draw_list_fill(l, 0, 0, kWidth, 20);
        draw_list_line_width(l, 2);
        const XPoint pts[] = {{10, 100}, {60, 100}, {110, 100}};
        draw_list_lines(l, pts, 3);
        draw_list_words(l, font, 10, 60, "samples " + number + " | no zone heating");
        return l;
    };
    TileRect damage[4];
    EXPECT_EQ(draw_list_damage(build("12"), build("12"), damage, 4), 0);
    ASSERT_EQ(draw_list_damage(build("12"), build("13"), damage, 4), 1);
    // Only the number: it starts past "samples " and is two glyphs wide.
    const int x = 10 + XTextWidth(font, "samples ", 8);
    EXPECT_LE(damage[0].x0, x);
    EXPECT_GE(damage[0].x1, x + XTextWidth(font, "13", 2));
    EXPECT_LT(damage[0].width(), XTextWidth(font, "samples 13", 10));
    EXPECT_LT(damage[0].height(), 24);
}

}  // namespace
