/*
 * Checks the theme table, the metrics a theme's preset sets, and the arithmetic for radii, hit
 * tests and rounding. Whether the rounded style is active depends on two pieces of process-wide
 * state: the metrics filled by apply_rounded_preset and the FERNKIT_ROUNDED environment variable.
 * The fixture clears both before and after each of its tests, so a test starts unrounded and must
 * apply a preset to get rounded behaviour.
 */
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

#include "toolkit/render/theme.h"

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A value inherited from the shell that runs the tests would otherwise switch the preset
        // off.
        unsetenv("FERNKIT_ROUNDED");
        style_metrics_reset();
    }
    void TearDown() override
    {
        unsetenv("FERNKIT_ROUNDED");
        style_metrics_reset();
    }
};

TEST_F(ThemeTest, TableRowsAndLookup)
{
    // Fatal on failure, because the checks below index up to entry 11.
    ASSERT_EQ(kThemeCount, 12);
    EXPECT_STREQ(kThemes[0].name, "github-dark");
    EXPECT_STREQ(kThemes[11].name, "solarized-light");
    EXPECT_EQ(theme_find("nord"), &kThemes[6]);
    EXPECT_EQ(theme_find("Nord"), nullptr);
    EXPECT_EQ(theme_find(""), nullptr);
    // Spot checks across both colour tables, first and last slots.
    EXPECT_EQ(theme_find("monokai")->color(kBackground), (Rgb{0x27, 0x28, 0x22}));
    EXPECT_EQ(theme_find("github-light")->color(kMuted), rgb_from_hex(0x59636e));
    EXPECT_EQ(theme_find("gruvbox-dark")->color(17), rgb_from_hex(0xebdbb2));
    EXPECT_EQ(theme_find("catppuccin-latte")->color(kGreen), rgb_from_hex(0x2f8a20));
    int dark = 0;
    for (const Theme& t : kThemes) dark += t.dark;
    EXPECT_EQ(dark, 9);
}

TEST_F(ThemeTest, PresetFollowsThemeAndSwitch)
{
    apply_rounded_preset(nullptr);
    EXPECT_FALSE(style_metrics().rounded);

    // A light theme gets the weaker shadow, 0.18 over white; the dark one below gets 0.45.
    apply_rounded_preset(theme_find("github-light"));
    EXPECT_TRUE(rounded_style_active());
    EXPECT_DOUBLE_EQ(style_metrics().shadow_opacity, 0.18);
    EXPECT_EQ(style_metrics().shadow_base_rgb, (Rgb{255, 255, 255}));

    style_metrics_reset();
    apply_rounded_preset(theme_find("nord"));
    EXPECT_DOUBLE_EQ(style_metrics().shadow_opacity, 0.45);
    // Read at every call: switching it off later turns the rounded paths off.
    setenv("FERNKIT_ROUNDED", "0", 1);
    EXPECT_FALSE(rounded_style_active());
    setenv("FERNKIT_ROUNDED", "OFF", 1);
    // Only the lower-case word switches it off. The preset is not applied again here, so its
    // metrics survived the time it was switched off.
    EXPECT_TRUE(rounded_style_active());

    style_metrics_reset();
    setenv("FERNKIT_ROUNDED", "off", 1);
    apply_rounded_preset(theme_find("nord"));
    // With the switch set beforehand, the preset leaves the metrics unrounded.
    EXPECT_FALSE(style_metrics().rounded);
}

TEST_F(ThemeTest, Radii)
{
    // Half the shorter side is the limit: 10 / 2 = 5, 20 / 2 = 10 and, in integers, 3 / 2 = 1. A
    // negative side gives 0. The min_r argument is not a strict floor: 100 x 34 with 13 still
    // gives 8.
    struct Case { int w, h, min_r, want; } cases[] = {
        {920, 190, 13, 18}, {100, 34, 13, 8}, {20, 10, 0, 5}, {300, 20, 0, 10},
        {-5, 34, 0, 0},     {100, -1, 0, 0},  {920, 190, 60, 44}, {3, 3, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corner_radius(c.w, c.h, c.min_r), c.want) << c.w << "x" << c.h << " min " << c.min_r;
    EXPECT_EQ(control_radius(400, 34, 13), 8);  // small factor whatever the width
    EXPECT_EQ(control_radius(400, 34, 30), 15);
    EXPECT_EQ(text_inset(13), 14);
    EXPECT_EQ(text_inset(0), 14);
    EXPECT_EQ(text_inset(100), 36);
}

TEST_F(ThemeTest, HitTest)
{
    // Outside the rounded style a plain inclusive rectangle decides.
    EXPECT_TRUE(rounded_hit_test(0, 0, 0, 0, 100, 34, 8));
    EXPECT_FALSE(rounded_hit_test(101, 0, 0, 0, 100, 34, 8));

    apply_rounded_preset(theme_find("nord"));
    // With the arc's centre at (8, 8), the point (2, 2) is out since 36 + 36 = 72 exceeds 64,
    // while (3, 3) is in with 25 + 25 = 50.
    struct Case { int x, y; bool want; const char* what; } cases[] = {
        {0, 0, false, "very corner"},
        {100, 17, true, "right edge of straight part"},
        {50, 34, true, "bottom edge of straight part"},
        {8, 0, true, "top edge where the arc starts"},
        {2, 2, false, "inside the cut-off corner"},
        {3, 3, true, "on the arc"},
        {101, 17, false, "beyond the right edge"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rounded_hit_test(c.x, c.y, 0, 0, 100, 34, 8), c.want) << c.what;
    EXPECT_TRUE(rounded_hit_test(0, 0, 0, 0, 100, 34, 0));

    // A box wider than the int range can express as a difference still tests its corners.
    const int lo = -2000000000, hi = 2000000000;
    // The width here is 4000000000, more than an int can hold.
    EXPECT_FALSE(rounded_hit_test(lo, lo, lo, lo, hi, hi, 8));
    EXPECT_TRUE(rounded_hit_test(0, 0, lo, lo, hi, hi, 8));
    EXPECT_TRUE(rounded_hit_test(lo + 8, lo, lo, lo, hi, hi, 8));
}

// The toolkit's rounding is lround's, including halves, the doubles next to them, negatives and
// values past where the fast form hands over.
TEST(RoundHalfAway, AgreesWithLround)
{
    // 0.49999999999999994 is the double just below 0.5: adding 0.5 and truncating would give 1,
    // where lround gives 0.
    const double cases[] = {0.0,     -0.0,         0.5,     -0.5,       1.5,         -1.5,
                            2.5,     -2.5,         0.49999999999999994, -0.49999999999999994,
                            254.5,   255.49999,    1e9 + 0.5, -1e9 - 0.5, 4503599627370495.5,
                            4503599627370497.0, 2147483647.4, -2147483648.4};
    for (double v : cases) {
        EXPECT_EQ(round_half_away(v), static_cast<int>(std::lround(v))) << v;
        // The neighbours on both sides of each value catch a rounding step that is off by one bit.
        for (double n : {std::nextafter(v, -1e300), std::nextafter(v, 1e300)})
            EXPECT_EQ(round_half_away(n), static_cast<int>(std::lround(n))) << n;
    }
}
