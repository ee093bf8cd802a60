// Kept boxes on the private Xvfb: a box drawn in a kept frame is composited once over what lies
// beneath it and copied from the server after that, giving the pixels of the read-back path;
// a new beneath key, a part not drawn afresh and a new look each keep it from being reused
// wrongly, and the caller's clip limits the copy.
#include <gtest/gtest.h>
#include <vector>

#include "tests/support/xfixture.h"
#include "toolkit/render/raster.h"

namespace {

constexpr Rgb kTopRgb{250, 120, 60}, kBottomRgb{190, 95, 47}, kBorderRgb{10, 20, 30};
constexpr int kWidth = 360, kHeight = 320;

// A small box over a stripe, and a large one whose interior is painted rather than copied.
struct Box {
    int x1, y1, x2, y2, radius;
};
constexpr Box kBoxes[] = {{40, 30, 140, 64, 8}, {20, 84, 340, 300, 12}};

class KeptTest : public XFixture {
protected:
    GC gc = nullptr;
    Pixmap frame = None;

    void SetUp() override
    {
        style_metrics_reset();
        XFixture::SetUp();
        if (!dpy) return;
        XSynchronize(dpy, False);
        gc = XCreateGC(dpy, win, 0, nullptr);
        XSetGraphicsExposures(dpy, gc, False);
        frame = XCreatePixmap(dpy, win, kWidth, kHeight, unsigned(DefaultDepth(dpy, screen)));
        kept_boxes_clear();
    }

    void TearDown() override
    {
        if (dpy) {
            kept_boxes_clear();
            XFreePixmap(dpy, frame);
            XFreeGC(dpy, gc);
        }
        XFixture::TearDown();
    }

    // The background and a stripe across both boxes' shadows: what lies beneath them.
    void paint_beneath(uint32_t stripe)
    {
        XSetForeground(dpy, gc, 0x336699);
        XFillRectangle(dpy, frame, gc, 0, 0, kWidth, kHeight);
        XSetForeground(dpy, gc, stripe);
        XFillRectangle(dpy, frame, gc, 0, 60, kWidth, 12);
    }

    void draw_boxes(uint64_t beneath)
    {
        for (const Box& b : kBoxes)
            ASSERT_TRUE(render_rounded_rect(dpy, frame, gc, b.x1, b.y1, b.x2, b.y2, b.radius, kTopRgb, kBottomRgb,
                                            kBorderRgb, 1.0, beneath));
    }

    void kept_frame(uint64_t look, uint64_t beneath, std::vector<TileRect> fresh = {})
    {
        raster_frame_begin(dpy, frame, kWidth, kHeight, KeptFrame{look, DefaultDepth(dpy, screen), fresh});
        draw_boxes(beneath);
        raster_frame_end();
    }

    // The same boxes through the read-back path, nothing kept.
    std::vector<uint32_t> reference(uint32_t stripe)
    {
        paint_beneath(stripe);
        raster_frame_begin(dpy, frame, kWidth, kHeight);
        draw_boxes(0);
        raster_frame_end();
        return pixels();
    }

    std::vector<uint32_t> pixels() { return drawable_pixels(dpy, frame, kWidth, kHeight); }

    static int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
    {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return n;
    }
};

}  // namespace

TEST_F(KeptTest, TheSecondFrameCopiesWhatTheFirstComposited)
{
    const std::vector<uint32_t> want = reference(0xeeeeee);
    const uint64_t reads = panel_read_backs(), copies = kept_box_copies();

    paint_beneath(0xeeeeee);
    kept_frame(1, 7);
    EXPECT_EQ(differing(pixels(), want), 0);
    EXPECT_EQ(kept_box_count(), 2u);
    EXPECT_EQ(panel_read_backs(), reads + 2);

    for (int i = 0; i < 3; ++i) {
        paint_beneath(0xeeeeee);
        kept_frame(1, 7);
        EXPECT_EQ(differing(pixels(), want), 0);
    }
    EXPECT_EQ(panel_read_backs(), reads + 2);  // nothing read back again
    EXPECT_EQ(kept_box_copies(), copies + 8);
}

TEST_F(KeptTest, WhatLiesBeneathKeysTheBox)
{
    paint_beneath(0xeeeeee);
    kept_frame(1, 7);
    const std::vector<uint32_t> want = reference(0x202020);
    const uint64_t reads = panel_read_backs();

    // Another stripe under the shadows and another key: composited anew over it.
    paint_beneath(0x202020);
    kept_frame(1, 8);
    EXPECT_EQ(differing(pixels(), want), 0);
    EXPECT_EQ(panel_read_backs(), reads + 2);

    // A new look empties the store: nothing of the old look is copied.
    paint_beneath(0x202020);
    kept_frame(2, 8);
    EXPECT_EQ(differing(pixels(), want), 0);
    EXPECT_EQ(kept_box_count(), 2u);
    EXPECT_EQ(panel_read_backs(), reads + 4);
}

// In a frame that draws only part of the drawable anew, a box reaching past that part lies on
// old pixels there: it is drawn, but not kept.
TEST_F(KeptTest, OnlyABoxInsideAFreshPartIsKept)
{
    const std::vector<uint32_t> want = reference(0xeeeeee);
    paint_beneath(0xeeeeee);
    kept_frame(1, 7, {TileRect{0, 0, kWidth, 82}});  // the small box's ink only
    EXPECT_EQ(kept_box_count(), 1u);
    EXPECT_EQ(differing(pixels(), want), 0);
}

TEST_F(KeptTest, TheCallersClipLimitsTheCopy)
{
    paint_beneath(0xeeeeee);
    kept_frame(1, 7);
    const std::vector<uint32_t> drawn = pixels();
    paint_beneath(0xeeeeee);
    const std::vector<uint32_t> bare = pixels();
    XRectangle clip{0, 0, 160, 110};
    XSetClipRectangles(dpy, gc, 0, 0, &clip, 1, Unsorted);
    kept_frame(1, 7);
    XSetClipMask(dpy, gc, None);
    const std::vector<uint32_t> px = pixels();
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            wrong += px[i] != (x < 160 && y < 110 ? drawn[i] : bare[i]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(differing(drawn, bare), 0);
}
