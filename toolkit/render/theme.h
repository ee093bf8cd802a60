// Built-in colour themes and the process-wide rounded-look metrics they switch on.
#pragma once
#include <cmath>
#include <cstdint>

struct Rgb {
    int32_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb rgb_from_hex(uint32_t hex)
{
    return Rgb{int32_t((hex >> 16) & 0xff), int32_t((hex >> 8) & 0xff), int32_t(hex & 0xff)};
}

enum ThemeSlot {
    kBackground = 0, kForeground, kSurface, kAccent, kSelection, kBorder, kMuted,
    kGreen, kYellow, kRed, kPalette0,  // palette: slots 10..17
    kThemeSlotCount = 18
};

struct Theme {
    const char* name;
    const char* label;
    const char* description;
    bool dark;
    uint32_t colors_hex[kThemeSlotCount];  // 0xRRGGBB per slot

    Rgb color(int slot) const { return rgb_from_hex(colors_hex[slot]); }
};

constexpr int kThemeCount = 12;
extern const Theme kThemes[kThemeCount];

// Exact, case-sensitive; nullptr when no row has the name (an empty name never matches).
const Theme* theme_find(const char* name);

// The toolkit's current theme: none until the option parser picks one.
const Theme* current_theme();
void set_current_theme(const Theme* theme);

// "theme colour X or a grey": the current theme's slot, else the fallback.
Rgb theme_color_or(int slot, Rgb fallback);

// Legibility by the WCAG 2 rules: a text needs 4.5:1 against what it sits on, and a marked
// area (a selected or flagged row) 1.5:1 against the unmarked ones.
constexpr double kTextContrast = 4.5;
constexpr double kMarkContrast = 1.5;
double relative_luminance(Rgb c);
double contrast_ratio(Rgb a, Rgb b);
// a at t = 0, b at t = 1, each channel rounded half away from zero.
Rgb rgb_mix(Rgb a, Rgb b, double t);
// `ink` itself when it has `ratio` against `background`, else the nearest colour toward white or
// black (whichever leaves more contrast) that has it, as far as that goes.
Rgb ink_legible_on(Rgb ink, Rgb background, double ratio = kTextContrast);
// A fill that stands out from `background` by kMarkContrast: `preferred` when it does, else
// `background` mixed toward `tint` (or toward black or white where the tint alone cannot do it).
Rgb fill_marked_on(Rgb background, Rgb preferred, Rgb tint);

struct StyleMetrics {
    bool rounded = false;
    double large_radius_factor = 1.1;
    double small_radius_factor = 0.5;
    double text_inset_factor = 0.9;
    int32_t base_radius = 16;
    int32_t border_width = 1;
    int32_t shadow_offset_y = 6;
    int32_t shadow_blur = 16;
    double shadow_opacity = 0.45;
    double lighten_factor = 0.07;
    double darken_factor = 0.05;
    Rgb shadow_base_rgb{13, 17, 23};
};

const StyleMetrics& style_metrics();
// Tests restore the start values between cases; the program never calls it.
void style_metrics_reset();
// Current theme and its rounded preset over the start values: a theme taken on as the option
// parser would, for tests and benchmarks. nullptr leaves the plain look.
void theme_use(const Theme* theme);

// Called once at the end of a successful option parse; nullptr does nothing.
void apply_rounded_preset(const Theme* theme);

// Metrics say rounded and FERNKIT_ROUNDED is not exactly "0" or "off"; read at every call.
bool rounded_style_active();

// min_radius: the style font's ascent + descent, or 0 where no font matters.
int corner_radius(int width, int height, int min_radius);
// font_height: ascent + descent of the button's font, 0 without one.
int control_radius(int width, int height, int font_height);
int text_inset(int font_height);
// Both edges inclusive.
bool rounded_hit_test(int x, int y, int left, int top, int right, int bottom, int radius);

// Nearest integer, halves away from zero: the one rounding rule of the toolkit. std::lround
// without a library call for every pixel: exact below 2^52, where v - trunc(v) is.
[[gnu::always_inline]] inline int round_half_away(double v)
{
    if (!(std::fabs(v) < 4503599627370496.0)) return static_cast<int>(std::lround(v));
    const long t = long(v);
    const double frac = v - double(t);
    // Without branches: which way a pixel's fraction goes is a coin toss for the predictor.
    return static_cast<int>(t + long(frac >= 0.5) - long(frac <= -0.5));
}
