// The window's layout arithmetic and the settings its entries give, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/entry_settings.h"
#include "app/window.h"
#include "app/window_layout.h"

namespace {

// Runs the layout arithmetic on the main window's own item list and checks the boxes that come
// back, then checks how entry texts are read. Each layout test passes kWindow and a client size to
// layout_boxes, which returns one box per item in the same order, hidden ones included. The boxes
// are then compared with exact numbers or passed to expect_sound for the rules that hold at any
// size. The settings test is independent of the layout and compares the value, the text to show
// and the problem that setting_read returns.
const std::vector<LayoutItem> kWindow = main_window_layout_items();
// Indices into kWindow and into every box vector made from it, so the order must follow
// main_window_layout_items(). An item inserted there without a name here shifts all later checks
// onto the wrong box.
enum { kTitle, kActivity, kHeadline, kOverview, kGraph, kList, kIntervalCaption, kInterval, kThrottleCaption, kThrottle,
       kRefresh, kStop, kExample, kSelftest, kSummary };

// The comparisons are strict, so boxes that only share an edge do not overlap: the interval
// caption ends at 20 + 110 = 130, exactly where its entry begins.
bool overlap(const LayoutBox& a, const LayoutBox& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Hidden boxes are skipped on both sides of the pair check, so their coordinates may hold
// anything. Starting k at i + 1 compares each pair once.
void expect_sound(const std::vector<LayoutBox>& boxes, int width, int height)
{
    for (size_t i = 0; i < boxes.size(); ++i) {
        const LayoutBox& b = boxes[i];
        if (!b.shown) continue;
        EXPECT_GE(b.x, 0) << i;
        EXPECT_GE(b.y, 0) << i;
        EXPECT_GT(b.width, 0) << i;
        EXPECT_GT(b.height, 0) << i;
        EXPECT_LE(b.x + b.width, width) << i;
        EXPECT_LE(b.y + b.height, height) << i;
        for (size_t k = i + 1; k < boxes.size(); ++k) {
            if (!boxes[k].shown) continue;
            EXPECT_FALSE(overlap(b, boxes[k])) << i << " and " << k;
        }
    }
}

}  // namespace

TEST(WindowLayout, TheDefaultSizeIsTheNaturalOne)
{
    const std::vector<LayoutBox> boxes = layout_boxes(kWindow, 960, 680);
    // In enum order. The graph ends at 100 + 190 = 290, 10 above the list; the summary ends at
    // 628, which leaves a bottom margin of 52 in a height of 680.
    const LayoutBox want[] = {
        {20, 12, 410, 22, true},  {430, 12, 505, 22, true}, {20, 36, 920, 28, true},  {20, 68, 920, 26, true},
        {20, 100, 920, 190, true},
        {20, 300, 920, 230, true}, {20, 545, 110, 34, true}, {130, 545, 60, 34, true}, {200, 545, 110, 34, true},
        {310, 545, 60, 34, true}, {380, 545, 100, 34, true}, {490, 545, 80, 34, true}, {580, 545, 180, 34, true},
        {770, 545, 165, 34, true}, {20, 600, 920, 28, true},
    };
    // Must stop the test on a mismatch, because the loop below indexes want by the number of boxes
    // and would read past its end.
    ASSERT_EQ(boxes.size(), std::size(want));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i].x, want[i].x);
        EXPECT_EQ(boxes[i].y, want[i].y);
        EXPECT_EQ(boxes[i].width, want[i].width);
        EXPECT_EQ(boxes[i].height, want[i].height);
        EXPECT_TRUE(boxes[i].shown);
    }
}

// Larger: the graph and the list take the extra height in proportion, the full-width texts the
// extra width; the controls keep their size and place; the bottom margin stays.
TEST(WindowLayout, TheGraphAndTheListTakeTheSpareRoom)
{
    const std::vector<LayoutBox> b = layout_boxes(kWindow, 2560, 1440);
    expect_sound(b, 2560, 1440);
    EXPECT_EQ(b[kHeadline].width, 2520);
    EXPECT_EQ(b[kOverview].width, 2520);
    // The natural heights plus the whole spare height, 1440 - 680 = 760.
    EXPECT_EQ(b[kGraph].height + b[kList].height, 190 + 230 + 760);
    // Heights are whole pixels, so the ratio can only be close: 1180 splits into about 534 and
    // 646, or 0.827 against 0.826.
    EXPECT_NEAR(double(b[kGraph].height) / b[kList].height, 190.0 / 230, 0.01);
    EXPECT_EQ(b[kSelftest].x, 770);
    EXPECT_EQ(b[kSelftest].width, 165);
    EXPECT_EQ(b[kSummary].y + b[kSummary].height, 1440 - kLayoutBottom);
    for (const LayoutBox& box : b) EXPECT_TRUE(box.shown);
}

// Smaller: first the bottom margin narrows, then the graph and the list shrink, then whole
// lines give way in their order; the headline, the overview and the list's first rows always stay.
TEST(WindowLayout, BelowTheNaturalSizeTheRestGivesWayToTheAnswer)
{
    // The hidden lists must be in ascending index order, since the loop below collects them that
    // way and compares whole vectors. In the smallest case only the headline and the list are
    // left.
    struct Case {
        int width, height;
        std::vector<int> hidden;
    } cases[] = {
        {960, 640, {}},
        {960, 400, {}},
        {960, 310, {kTitle, kActivity, kGraph}},
        {960, 300, {kTitle, kActivity, kGraph}},
        {600, 400, {kTitle, kActivity}},
        {400, 300, {kTitle, kActivity, kGraph, kSummary}},
        {200, 150, {kTitle, kActivity, kOverview, kGraph, kIntervalCaption, kInterval, kThrottleCaption, kThrottle, kRefresh,
                    kStop, kExample, kSelftest, kSummary}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<LayoutBox> b = layout_boxes(kWindow, c.width, c.height);
        expect_sound(b, c.width, c.height);
        std::vector<int> hidden;
        for (size_t i = 0; i < b.size(); ++i)
            if (!b[i].shown) hidden.push_back(int(i));
        EXPECT_EQ(hidden, c.hidden);
        // The list keeps at least 60 pixels even in a window 150 high.
        EXPECT_GE(b[kList].height, 60);
        EXPECT_TRUE(b[kHeadline].shown);
    }
}

// Too narrow for one line, the controls wrap; a caption never parts from its entry.
TEST(WindowLayout, ControlsWrapAndCaptionsStayWithTheirEntries)
{
    const std::vector<LayoutBox> b = layout_boxes(kWindow, 400, 680);
    expect_sound(b, 400, 680);
    EXPECT_EQ(b[kInterval].y, b[kIntervalCaption].y);
    EXPECT_EQ(b[kInterval].x, b[kIntervalCaption].x + 110);
    EXPECT_EQ(b[kThrottle].y, b[kThrottleCaption].y);
    EXPECT_EQ(b[kThrottleCaption].y, b[kIntervalCaption].y);  // 170 + 10 + 170 fit in 360
    // The two caption pairs use 350 of the 360 available, so Refresh, 100 wide, starts a new line.
    EXPECT_GT(b[kRefresh].y, b[kIntervalCaption].y);
    EXPECT_EQ(b[kRefresh].x, 20);
    // Refresh and Stop take 100 + 10 + 80 = 190; with a gap and the 180 of the example button that
    // makes 380, over 360. The example and selftest buttons together need 355 and share the third
    // line.
    EXPECT_GT(b[kExample].y, b[kRefresh].y);
    EXPECT_EQ(b[kSelftest].y, b[kExample].y);
    EXPECT_GT(b[kSummary].y, b[kSelftest].y + 34);

    // A control wider than the whole line gives way on its own.
    const std::vector<LayoutBox> narrow = layout_boxes(kWindow, 215, 2000);
    expect_sound(narrow, 215, 2000);
    // The line is 215 - 40 = 175 wide: too little for the example button's 180, enough for the
    // selftest button's 165 and for a caption with its entry at 170. The height of 2000 rules out
    // lack of vertical room as the cause.
    EXPECT_FALSE(narrow[kExample].shown);
    EXPECT_TRUE(narrow[kSelftest].shown);
    EXPECT_TRUE(narrow[kThrottle].shown);
}

TEST(WindowLayout, TheFullSizeShowsEverything)
{
    const LayoutSize s = layout_full_size(kWindow);
    // The rightmost natural edge, 770 + 165 = 935, plus a margin of 20. The default width of 960
    // is therefore slightly more than needed.
    EXPECT_EQ(s.width, 955);
    for (const LayoutBox& b : layout_boxes(kWindow, s.width, s.height)) EXPECT_TRUE(b.shown);
    bool some_hidden = false;
    // One pixel less must hide something, which proves the height is the smallest that shows
    // everything and not merely a sufficient one.
    for (const LayoutBox& b : layout_boxes(kWindow, s.width, s.height - 1)) some_hidden |= !b.shown;
    EXPECT_TRUE(some_hidden);
}

TEST(EntrySettings, WhatEachTextGivesAndWhy)
{
    // An accepted text comes back in shown unchanged, spaces included, with an empty problem; a
    // corrected one is replaced by the value in use. Empty text differs by kind: it is a problem
    // for the interval but a valid choice for the throttle, which then reads as 95.
    struct Case {
        SettingKind kind;
        const char* text;
        double value;
        const char* shown;
        const char* problem;
    } cases[] = {
        {SettingKind::Interval, "2.0", 2.0, "2.0", ""},
        {SettingKind::Interval, " 1.5 ", 1.5, " 1.5 ", ""},
        {SettingKind::Interval, "abc", 2.0, "2.0", "interval 'abc' is not a number: using 2.0 s"},
        {SettingKind::Interval, "nan", 2.0, "2.0", "interval 'nan' is not a number: using 2.0 s"},
        {SettingKind::Interval, "", 2.0, "2.0", "interval is empty: using 2.0 s"},
        {SettingKind::Interval, "-1", 2.0, "2.0", "interval '-1' is not above 0: using 2.0 s"},
        {SettingKind::Interval, "0", 2.0, "2.0", "interval '0' is not above 0: using 2.0 s"},
        {SettingKind::Interval, "0.01", 0.1, "0.1", "interval '0.01' is below 0.1 s: using 0.1 s"},
        {SettingKind::Interval, "61", 60.0, "60.0", "interval '61' is above 60.0 s: using 60.0 s"},
        {SettingKind::Interval, "inf", 60.0, "60.0", "interval 'inf' is above 60.0 s: using 60.0 s"},
        {SettingKind::Interval, "3.25abc", 3.25, "3.25", "interval '3.25abc' has text after the number: using 3.25 s"},
        {SettingKind::Throttle, "95", 95.0, "95", ""},
        {SettingKind::Throttle, "", 95.0, "", ""},
        {SettingKind::Throttle, " auto ", 95.0, " auto ", ""},
        {SettingKind::Throttle, "600", 500.0, "500", "throttle '600' is above 500 C: using 500 C"},
        {SettingKind::Throttle, "0.5", 1.0, "1", "throttle '0.5' is below 1 C: using 1 C"},
        {SettingKind::Throttle, "hot", 95.0, "95", "throttle 'hot' is not a number: using 95 C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SettingRead r = setting_read(c.kind, c.text);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.shown, c.shown);
        EXPECT_EQ(r.problem, c.problem);
    }

    // A pasted wall of digits is refused unread, and quoted short.
    const SettingRead r = setting_read(SettingKind::Interval, std::string(100000, '7'));
    // The length check wins over the range check: the digits give the default of 2.0, not the
    // upper limit of 60.0 that '61' gets.
    EXPECT_EQ(r.value, 2.0);
    EXPECT_EQ(r.problem, "interval '777777777777777777777777...' is too long: using 2.0 s");
}
