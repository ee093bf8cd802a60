/*
 * Keeps the built-in colour table, one current-theme pointer and one set of style metrics, and
 * computes colours and corner geometry from them. Taking on a theme sets the pointer, puts the
 * metrics back to their start values and then lets the preset switch rounding on. The colour
 * functions mix in small steps until a contrast ratio is met. The radius, inset and hit-test
 * functions read the shared metrics at every call, and nothing here locks that state.
 */
#include "toolkit/render/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The eighteen values of a row stand in ThemeSlot order, background first and the eight palette
// colours last. A value left out at the end would compile and silently become black.
const Theme kThemes[kThemeCount] = {
    {"github-dark", "GitHub Dark", "GitHub Primer dark; most-installed VS Code color theme family.", true,
     {0x0d1117, 0xe6edf3, 0x161b22, 0x2f81f7, 0x1f6feb, 0x30363d, 0x8b949e, 0x3fb950, 0xd29922, 0xf85149, 0x2f81f7, 0x3fb950, 0xd29922, 0xf85149, 0xbc8cff, 0x39c5cf, 0xdb6d28, 0xf778ba}},
    {"one-dark", "One Dark", "Atom One Dark blue-grey dark theme.", true,
     {0x282c34, 0xabb2bf, 0x21252b, 0x61afef, 0x3e4451, 0x4b5263, 0x828997, 0x98c379, 0xe5c07b, 0xe06c75, 0x61afef, 0x98c379, 0xe5c07b, 0xe06c75, 0xc678dd, 0x56b6c2, 0xd19a66, 0xabb2bf}},
    {"dracula", "Dracula", "Dark purple-grey with candy-bright pink, purple, green and cyan.", true,
     {0x282a36, 0xf8f8f2, 0x343746, 0xbd93f9, 0x44475a, 0x44475a, 0x6272a4, 0x50fa7b, 0xf1fa8c, 0xff5555, 0xbd93f9, 0x50fa7b, 0xf1fa8c, 0xff5555, 0xff79c6, 0x8be9fd, 0xffb86c, 0xf8f8f2}},
    {"monokai", "Monokai", "Sublime-era olive-black with hot pink, lime and orange.", true,
     {0x272822, 0xf8f8f2, 0x3e3d31, 0x66d9ef, 0x49483e, 0x75715e, 0xa59f85, 0xa6e22e, 0xe6db74, 0xf92672, 0x66d9ef, 0xa6e22e, 0xe6db74, 0xf92672, 0xae81ff, 0xa1efe4, 0xfd971f, 0xf8f8f2}},
    {"tokyo-night", "Tokyo Night", "Deep blue-black city-night palette with neon blue and violet.", true,
     {0x1a1b26, 0xc0caf5, 0x24283b, 0x7aa2f7, 0x292e42, 0x3b4261, 0x9aa5ce, 0x9ece6a, 0xe0af68, 0xf7768e, 0x7aa2f7, 0x9ece6a, 0xe0af68, 0xf7768e, 0xbb9af7, 0x7dcfff, 0xff9e64, 0x73daca}},
    {"catppuccin-mocha", "Catppuccin Mocha", "Soothing pastel dark flavour of Catppuccin.", true,
     {0x1e1e2e, 0xcdd6f4, 0x313244, 0xcba6f7, 0x45475a, 0x585b70, 0xa6adc8, 0xa6e3a1, 0xf9e2af, 0xf38ba8, 0x89b4fa, 0xa6e3a1, 0xf9e2af, 0xf38ba8, 0xcba6f7, 0x94e2d5, 0xfab387, 0xf5c2e7}},
    {"nord", "Nord", "Arctic north-bluish polar-night and frost palette.", true,
     {0x2e3440, 0xeceff4, 0x3b4252, 0x88c0d0, 0x434c5e, 0x4c566a, 0xd8dee9, 0xa3be8c, 0xebcb8b, 0xbf616a, 0x88c0d0, 0xa3be8c, 0xebcb8b, 0xbf616a, 0xb48ead, 0x8fbcbb, 0xd08770, 0x81a1c1}},
    {"solarized-dark", "Solarized Dark", "CIELAB-designed low-contrast teal-on-navy classic.", true,
     {0x002b36, 0xa3afaf, 0x073642, 0x268bd2, 0x073642, 0x586e75, 0x839496, 0x859900, 0xb58900, 0xdc322f, 0x268bd2, 0x859900, 0xb58900, 0xdc322f, 0x6c71c4, 0x2aa198, 0xcb4b16, 0xd33682}},
    {"gruvbox-dark", "Gruvbox Dark", "Warm retro-groove browns, cream, mustard and orange.", true,
     {0x282828, 0xebdbb2, 0x3c3836, 0x83a598, 0x504945, 0x665c54, 0xbdae93, 0xb8bb26, 0xfabd2f, 0xfb4934, 0x83a598, 0xb8bb26, 0xfabd2f, 0xfb4934, 0xd3869b, 0x8ec07c, 0xfe8019, 0xebdbb2}},
    {"github-light", "GitHub Light", "GitHub Primer light; familiar white and blue-grey.", false,
     {0xffffff, 0x1f2328, 0xf6f8fa, 0x0969da, 0xddf4ff, 0xd0d7de, 0x59636e, 0x1a7f37, 0x9a6700, 0xcf222e, 0x0969da, 0x1a7f37, 0x9a6700, 0xcf222e, 0x8250df, 0x1b7c83, 0xbc4c00, 0xbf3989}},
    {"catppuccin-latte", "Catppuccin Latte", "Pastel light flavour of Catppuccin.", false,
     {0xeff1f5, 0x4c4f69, 0xe6e9ef, 0x8839ef, 0xccd0da, 0xbcc0cc, 0x5c5f77, 0x2f8a20, 0xdf8e1d, 0xd20f39, 0x1e66f5, 0x2f8a20, 0xdf8e1d, 0xd20f39, 0x8839ef, 0x179299, 0xfe640b, 0xea76cb}},
    {"solarized-light", "Solarized Light", "Ink-on-cream Solarized counterpart sharing the accent set.", false,
     {0xfdf6e3, 0x4d6167, 0xeee8d5, 0x268bd2, 0xeee8d5, 0x93a1a1, 0x657b83, 0x6b7f00, 0xb58900, 0xdc322f, 0x268bd2, 0x6b7f00, 0xb58900, 0xdc322f, 0x6c71c4, 0x2aa198, 0xcb4b16, 0xd33682}},
};

namespace {
// Points at the caller's Theme without copying it, so that object must outlive its use here. Null
// means no theme.
const Theme* g_current_theme = nullptr;
StyleMetrics g_metrics;

}  // namespace

const Theme* theme_find(const char* name)
{
    if (!name || !*name) return nullptr;
    for (const Theme& t : kThemes)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

const Theme* current_theme() { return g_current_theme; }
void set_current_theme(const Theme* theme) { g_current_theme = theme; }

// The slot is not range-checked: with a theme set it must lie in 0..17.
Rgb theme_color_or(int slot, Rgb fallback)
{
    return g_current_theme ? g_current_theme->color(slot) : fallback;
}

double relative_luminance(Rgb c)
{
    // Undoes the sRGB curve for one channel. Values up to 10 take the straight part (10 / 255 =
    // 0.0392), 11 and above the power.
    auto channel = [](int32_t v) {
        const double s = double(std::clamp(v, 0, 255)) / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast_ratio(Rgb a, Rgb b)
{
    const double la = relative_luminance(a), lb = relative_luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // runs from 1 to 21. White on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb rgb_mix(Rgb a, Rgb b, double t)
{
    auto mix = [t](int32_t x, int32_t y) { return int32_t(round_half_away(x + (y - x) * t)); };
    return Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

namespace {

// The least mix of `from` toward `to`, in twentieths, that passes `ok`; `to` itself when none does.
template <typename Ok>
Rgb mix_until(Rgb from, Rgb to, Ok ok)
{
    // Steps one by one instead of bisecting, because contrast need not rise steadily: a mix that
    // passes through the background's own lightness loses contrast first. Step 0 tests `from`
    // unchanged.
    for (int step = 0; step <= 20; ++step) {
        const Rgb c = rgb_mix(from, to, step / 20.0);
        if (ok(c)) return c;
    }
    return to;
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

}  // namespace

Rgb ink_legible_on(Rgb ink, Rgb background, double ratio)
{
    if (contrast_ratio(ink, background) >= ratio) return ink;
    // The better of white and black has a contrast of at least the square root of 21, about 4.58,
    // on any background. The default 4.5 can therefore be reached, while a stricter ratio such as
    // 7 may end at plain white or black below it.
    const Rgb away = contrast_ratio(kWhite, background) >= contrast_ratio(kBlack, background) ? kWhite : kBlack;
    return mix_until(ink, away, [&](Rgb c) { return contrast_ratio(c, background) >= ratio; });
}

Rgb fill_marked_on(Rgb background, Rgb preferred, Rgb tint)
{
    auto marked = [&](Rgb c) { return contrast_ratio(c, background) >= kMarkContrast; };
    if (marked(preferred)) return preferred;
    const Rgb c = mix_until(background, tint, marked);
    // Tested again because mix_until hands back the tint even when no step passed.
    if (marked(c)) return c;
    // The tint is too near the background's lightness: go on from it toward the far end.
    const Rgb away = contrast_ratio(kWhite, background) >= contrast_ratio(kBlack, background) ? kWhite : kBlack;
    return mix_until(c, away, marked);
}

const StyleMetrics& style_metrics() { return g_metrics; }
void style_metrics_reset() { g_metrics = StyleMetrics{}; }

void theme_use(const Theme* theme)
{
    set_current_theme(theme);
    // Needed before the preset, which returns early for a null theme or with rounding switched off
    // and would leave the last theme's metrics in force.
    style_metrics_reset();
    apply_rounded_preset(theme);
}

static bool rounded_switched_off()
{
    const char* v = std::getenv("FERNKIT_ROUNDED");
    return v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0);
}

void apply_rounded_preset(const Theme* theme)
{
    if (!theme || rounded_switched_off()) return;
    // Built from the start values and stored whole, so nothing of an earlier preset carries over.
    StyleMetrics m;
    m.rounded = true;
    m.shadow_opacity = theme->dark ? 0.45 : 0.18;
    m.shadow_base_rgb = theme->color(kBackground);
    g_metrics = m;
}

bool rounded_style_active()
{
    // The environment is asked again here, so the switch also works on metrics that were already
    // set to rounded.
    return g_metrics.rounded && !rounded_switched_off();
}

// base radius, raised to the font height, capped at 40
static double radius_base(int font_height)
{
    int r = g_metrics.base_radius;
    if (font_height > r) r = font_height;
    return std::min(r, 40);
}

static int limit_radius(int r, int width, int height)
{
    // More than half the shorter side would make opposite corners overlap: a 100 by 24 box gets at
    // most 12. The lower bound comes last so that a negative size ends at 0.
    r = std::min(r, std::min(width, height) / 2);
    return std::max(r, 0);
}

int corner_radius(int width, int height, int min_radius)
{
    double r = radius_base(min_radius);
    // One long side is enough for the large factor. With no font, 400 by 50 gives 16 * 1.1 = 17.6,
    // so 18, and 100 by 24 gives 16 * 0.5 = 8.
    r *= (height >= 90 || width >= 300) ? g_metrics.large_radius_factor
                                        : g_metrics.small_radius_factor;
    return limit_radius(round_half_away(r), width, height);
}

int control_radius(int width, int height, int font_height)
{
    // Takes the small factor at every size, so a wide control keeps the corners of a narrow one.
    double r = radius_base(font_height) * g_metrics.small_radius_factor;
    return limit_radius(round_half_away(r), width, height);
}

int text_inset(int font_height)
{
    // Not limited by the box: 14 without a font (16 * 0.9 = 14.4), and 36 at the cap of 40.
    return round_half_away(radius_base(font_height) * g_metrics.text_inset_factor);
}

bool rounded_hit_test(int x, int y, int left, int top, int right, int bottom, int radius)
{
    if (x < left || x > right || y < top || y > bottom) return false;
    if (!rounded_style_active() || radius <= 0) return true;
    // 64-bit: a box spanning most of the int range must not overflow its own extent.
    int64_t l = std::min(int64_t(right) - left, int64_t(bottom) - top) / 2;
    if (radius < l) l = radius;
    // The nearest point to (x, y) that is at least l inside each edge. Beside a straight edge one
    // difference is 0 and the point hits; in a corner this is the arc's centre. For a box 0..20
    // with radius 8, (1, 1) measures 49 + 49 = 98 against 64 and misses, while (3, 3) measures 50
    // and hits.
    int64_t cx = x < left + l ? left + l : std::min(int64_t(x), right - l);
    int64_t cy = y < top + l ? top + l : std::min(int64_t(y), bottom - l);
    int64_t dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= l * l;
}
