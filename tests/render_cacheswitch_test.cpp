// FERNKIT_NO_CACHE is decided once per process, so every case runs in a forked child of a
// parent that never touches the caches itself (tests/cache_switch_util.h).
#include <cstdlib>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "tests/cache_switch_util.h"
#include "tests/support/xserver.h"
#include "toolkit/render/style.h"

namespace {

// What the three caches do in this process, as one line: each field is "cached" or "asked".
std::string cache_behaviour()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return "no display";
    const int scr = DefaultScreen(dpy);
    std::string r;

    // This first call only primes the cache, so its result is dropped. The repeat below is the one
    // measured: XNextRequest gives the serial of the next request, which stays put when the call
    // sends nothing.
    alloc_color(dpy, scr, 10, 20, 30);
    unsigned long before = XNextRequest(dpy);
    const unsigned long pixel = alloc_color(dpy, scr, 10, 20, 30);
    r += XNextRequest(dpy) == before ? "colour cached" : "colour asked";
    // 10, 20, 30 is 0a, 14, 1e in hex, so a 0xRRGGBB pixel must be 0x0a141e whether it was cached
    // or asked for.
    r += pixel == 0x0a141eu ? "" : " (wrong pixel)";

    XFontStruct* f1 = load_font(dpy, "fixed");
    before = XNextRequest(dpy);
    XFontStruct* f2 = load_font(dpy, "fixed");
    r += XNextRequest(dpy) == before && f1 == f2 ? ", font cached" : ", font asked";

    // XTextWidth works from the loaded font without a request, so the serial would show nothing
    // here. The cache size is the evidence: two equal lookups must leave exactly one entry.
    const int w1 = text_width(f2, "Refresh");
    const int w2 = text_width(f2, "Refresh");
    r += text_width_cache_size() == 1 ? ", width cached" : ", width asked";
    r += w1 == w2 && w1 == XTextWidth(f2, "Refresh", 7) ? "" : " (wrong width)";
    // "stored" appears as soon as either the colour or the font cache holds an entry.
    r += color_cache_size() == 0 && font_cache_size() == 0 ? ", nothing stored" : ", stored";
    XCloseDisplay(dpy);
    return r;
}

class CacheSwitchTest : public ::testing::Test {};

}  // namespace

TEST_F(CacheSwitchTest, DecidedAtFirstUseAndKept)
{
    // A null value stands for the variable being unset. Matching is exact: "ON" and "yes" leave
    // the caches enabled.
    const struct { const char* value; bool disabled; } cases[] = {
        {"1", true}, {"on", true}, {nullptr, false}, {"yes", false}, {"ON", false}, {"2", false},
    };
    for (const auto& c : cases) {
        const std::string got = in_fresh_process(c.value, [] {
            const bool first = cache_disabled();
            // A later change of the variable changes nothing.
            setenv("FERNKIT_NO_CACHE", first ? "0" : "1", 1);
            // If the variable were read again here, the answer could flip, and the added "
            // changed" would fail the comparison below.
            const bool second = cache_disabled();
            return std::string(first ? "disabled" : "enabled") + (first == second ? "" : " changed");
        });
        EXPECT_EQ(got, c.disabled ? "disabled" : "enabled") << (c.value ? c.value : "(unset)");
    }
}

TEST_F(CacheSwitchTest, SwitchBypassesColourFontAndWidthCaches)
{
    REQUIRE_X_DISPLAY();
    EXPECT_EQ(in_fresh_process("1", cache_behaviour),
              "colour asked, font asked, width asked, nothing stored");
    EXPECT_EQ(in_fresh_process("on", cache_behaviour),
              "colour asked, font asked, width asked, nothing stored");
    // An unrecognised value must behave just like an unset variable.
    EXPECT_EQ(in_fresh_process("yes", cache_behaviour),
              "colour cached, font cached, width cached, stored");
    EXPECT_EQ(in_fresh_process(nullptr, cache_behaviour),
              "colour cached, font cached, width cached, stored");
}
