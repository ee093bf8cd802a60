// Styles, fonts and text measurement against the private Xvfb and its real core fonts.
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/text.h"
#include "tests/support/xclient.h"
#include "tests/support/xfixture.h"
#include "toolkit/render/style.h"

namespace {

constexpr const char* kFont13 = "-misc-fixed-medium-r-normal--13-*";

class StyleTest : public XFixture {
protected:
    WindowContext ctx;

    void SetUp() override
    {
        XFixture::SetUp();
        if (!dpy) return;
        ctx.display = dpy;
        ctx.window = win;
        ctx.screen = screen;
        ctx.gc = DefaultGC(dpy, screen);
    }
};

}  // namespace

TEST(StyleRules, CacheSwitchWords)
{
    const struct { const char* value; bool disables; } cases[] = {
        {"1", true}, {"on", true}, {nullptr, false}, {"", false}, {"yes", false},
        {"ON", false}, {"2", false}, {"1 ", false}, {"on\n", false}, {"0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache_switch_disables(c.value), c.disables) << (c.value ? c.value : "(unset)");
}

TEST(StyleRules, ColourRequestShiftsComponents)
{
    const XColor white = color_request(255, 255, 255);
    EXPECT_EQ(white.red, 65280);
    EXPECT_EQ(white.green, 65280);
    EXPECT_EQ(white.blue, 65280);
    EXPECT_EQ(white.flags, DoRed | DoGreen | DoBlue);
    const XColor c = color_request(1, 128, 0);
    EXPECT_EQ(c.red, 256);
    EXPECT_EQ(c.green, 32768);
    EXPECT_EQ(c.blue, 0);
}

TEST(StyleRules, FontFailureLine)
{
    EXPECT_EQ(font_failure_line("-x-nope-*"),
              "Failed to load any font (tried: -x-nope-*, fixed, helvetica)\n");
    EXPECT_EQ(font_failure_line(""), "Failed to load any font (tried: fixed, helvetica)\n");
}

TEST(StyleRules, FitTextWithoutFont)
{
    Style s;  // no font: 8 pixels per byte, "..." is 24
    const struct { int max; const char* want; } cases[] = {
        {0, ""}, {-5, ""}, {7, ""}, {10, "R"}, {23, "Re"}, {24, "..."}, {31, "..."},
        {40, "Re..."}, {55, "Ref..."}, {56, "Refresh"}, {500, "Refresh"},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_text(s, "Refresh", c.max), c.want) << c.max;
    EXPECT_EQ(fit_text(s, "", 10), "");
    EXPECT_EQ(text_width(nullptr, "abc"), 24);
}

TEST_F(StyleTest, ColoursAreCachedAndTrueColourExact)
{
    const unsigned long before = XNextRequest(dpy);
    const unsigned long p1 = alloc_color(dpy, screen, 18, 52, 86);
    const unsigned long mid = XNextRequest(dpy);
    const unsigned long p2 = alloc_color(dpy, screen, 18, 52, 86);
    EXPECT_GT(mid, before);               // the first asks the server
    EXPECT_EQ(XNextRequest(dpy), mid);    // the second is a lookup
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(p1, 0x123456u);             // 24-bit TrueColor: the pixel is the colour
    EXPECT_EQ(alloc_color(dpy, screen, Rgb{255, 255, 255}), 0xffffffu);
}

TEST_F(StyleTest, FontsAreCachedPerName)
{
    const size_t size0 = font_cache_size();
    XFontStruct* f = load_font(dpy, kFont13);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ascent + f->descent, 13);
    const unsigned long mid = XNextRequest(dpy);
    EXPECT_EQ(load_font(dpy, kFont13), f);
    EXPECT_EQ(XNextRequest(dpy), mid);
    EXPECT_EQ(font_cache_size(), size0 + 1);

    EXPECT_EQ(load_font(dpy, ""), nullptr);
    EXPECT_EQ(load_font(dpy, "-nobody-nosuchfont-*"), nullptr);
    EXPECT_EQ(font_cache_size(), size0 + 1);  // failures are not stored
    EXPECT_NE(XNextRequest(dpy), mid);        // and are asked again
}

TEST_F(StyleTest, AddAndFindStyles)
{
    // An empty array gives the zeroed style with line width 1.
    Style z = find_style(ctx, "default");
    EXPECT_EQ(z.font, nullptr);
    EXPECT_EQ(z.line_width, 1);
    EXPECT_FALSE(z.has_rgb);
    EXPECT_EQ(z.face_pixel, 0u);
    EXPECT_TRUE(z.name.empty());

    const std::string out = capture_stdout([&] {
        add_style(ctx, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6,
                  1, kFont13);
        add_style(ctx, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
                  "-nobody-nosuchfont-*");  // falls back to "fixed" silently
    });
    EXPECT_EQ(out, "");
    ASSERT_EQ(ctx.styles.size(), 2u);

    Style dark = find_style(ctx, "dark");
    EXPECT_EQ(dark.name, "dark");
    EXPECT_EQ(dark.font, load_font(dpy, "fixed"));
    EXPECT_EQ(dark.face_pixel, 0x2d2d30u);
    EXPECT_EQ(dark.text_rgb, (Rgb{240, 240, 240}));
    EXPECT_TRUE(dark.has_rgb);
    EXPECT_EQ(dark.arc_radius, 6);

    Style def = find_style(ctx, "default");
    EXPECT_EQ(def.font, load_font(dpy, kFont13));
    EXPECT_EQ(def.pressed_pixel, 0x787878u);

    // Unknown or empty names take the current style; an out-of-range index is reset to 0.
    ctx.current_style = 1;
    EXPECT_EQ(find_style(ctx, "Dark").name, "dark");
    EXPECT_EQ(find_style(ctx, "").name, "dark");
    ctx.current_style = 7;
    EXPECT_EQ(find_style(ctx, "nope").name, "default");
    EXPECT_EQ(ctx.current_style, 0);
    ctx.current_style = -1;
    EXPECT_EQ(find_style(ctx, "").name, "default");
    EXPECT_EQ(ctx.current_style, 0);

    // A copy: changing it leaves the stored style alone.
    dark.text_pixel = 1;
    EXPECT_EQ(find_style(ctx, "dark").text_pixel, 0xf0f0f0u);
}

TEST_F(StyleTest, TextWidthCacheKeysAndBound)
{
    XFontStruct* f13 = load_font(dpy, kFont13);
    XFontStruct* big = load_font(dpy, "-misc-fixed-medium-r-normal--20-*");
    ASSERT_NE(f13, nullptr);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(f13->fid, big->fid);

    const size_t s0 = text_width_cache_size();
    EXPECT_EQ(text_width(f13, "Refresh"), XTextWidth(f13, "Refresh", 7));
    EXPECT_EQ(text_width(f13, "Refresh"), XTextWidth(f13, "Refresh", 7));
    EXPECT_EQ(text_width_cache_size(), s0 + 1);
    EXPECT_EQ(text_width(big, "Refresh"), XTextWidth(big, "Refresh", 7));
    EXPECT_EQ(text_width_cache_size(), s0 + 2);
    // Bytes after a zero byte count: the key holds the whole text.
    EXPECT_EQ(text_width(f13, std::string("a\0b", 3)), XTextWidth(f13, "a\0b", 3));
    EXPECT_EQ(text_width_cache_size(), s0 + 3);

    // Fill to 8193 entries; the next new text empties it first and leaves one entry.
    int i = 0;
    while (text_width_cache_size() < 8193) text_width(f13, "t" + std::to_string(i++));
    EXPECT_EQ(text_width(f13, "t0"), XTextWidth(f13, "t0", 2));  // a hit adds nothing
    EXPECT_EQ(text_width_cache_size(), 8193u);
    EXPECT_EQ(text_width(f13, "one more"), XTextWidth(f13, "one more", 8));
    EXPECT_EQ(text_width_cache_size(), 1u);
}

// Each prefix's width in one pass, as XTextWidth gives it for the whole prefix: with the fixed
// fonts, a proportional one and no font, over every byte value (those a font lacks included).
// The width cache is left alone.
TEST_F(StyleTest, PrefixWidthsAreTheWidthsOfEveryPrefix)
{
    const char* proportional = proportional_font_name(dpy);
    ASSERT_NE(proportional, nullptr) << "no proportional core font";
    std::string text = "Wil1 mM.,;Refresh";
    for (int b = 1; b < 256; ++b) text.push_back(char(b));
    text.push_back('\0');
    text += "W";
    const size_t cached = text_width_cache_size();
    for (const char* name : {kFont13, "fixed", proportional, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name ? name : "no font");
        XFontStruct* f = name ? load_font(dpy, name) : nullptr;
        if (name) {
            ASSERT_NE(f, nullptr);
        }
        std::vector<int> px;
        text_prefix_widths(f, text, px);
        ASSERT_EQ(px.size(), text.size() + 1);
        for (size_t i = 0; i <= text.size(); ++i)
            ASSERT_EQ(px[i], f ? XTextWidth(f, text.data(), int(i)) : 8 * int(i)) << "prefix of " << i;
    }
    EXPECT_EQ(text_width_cache_size(), cached);
    std::vector<int> px{1, 2, 3};
    text_prefix_widths(nullptr, "", px);
    EXPECT_EQ(px, std::vector<int>{0});
}

TEST_F(StyleTest, FitTextWithRealFont)
{
    add_style(ctx, "default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6, 1,
              kFont13);
    const Style s = find_style(ctx, "default");
    ASSERT_NE(s.font, nullptr);
    const int cw = XTextWidth(s.font, "x", 1);  // the fixed font: every cell is the same
    const std::string text = "Show example data";
    EXPECT_EQ(fit_text(s, text, int(text.size()) * cw), text);
    EXPECT_EQ(fit_text(s, text, int(text.size()) * cw - 1), "Show example ...");
    EXPECT_EQ(fit_text(s, text, 3 * cw), "...");
    EXPECT_EQ(fit_text(s, text, 3 * cw - 1), "Sh");
}

TEST_F(StyleTest, ClosingTheDisplayForgetsItsEntries)
{
    // A new connection may get the old Display's address and font ids; nothing stale may answer.
    XFontStruct* f = load_font(dpy, kFont13);
    ASSERT_NE(f, nullptr);
    alloc_color(dpy, screen, 1, 2, 3);
    text_width(f, "stale?");
    const size_t fonts = font_cache_size(), colours = color_cache_size();
    ASSERT_GT(fonts, 0u);
    ASSERT_GT(colours, 0u);
    XCloseDisplay(dpy);
    dpy = nullptr;
    EXPECT_EQ(font_cache_size(), 0u);
    EXPECT_EQ(color_cache_size(), 0u);
    EXPECT_EQ(text_width_cache_size(), 0u);
}
