// A burst of input at the running program: pointer motions over the whole window (through
// XTest, so the server makes real MotionNotify events) and Expose events, with the rounded look
// of a theme on. Afterwards a click on Run selftest must still be answered, and the resident
// memory must be what it was before the burst, within 1 MiB. How long the answer took is a
// figure for the report, not a pass/fail bound.
//
// Every motion is a full redraw, so the burst costs its count in redraws: the suite sends
// 1,000 motions and 100 Exposes, the report 20,000 and 2,000 (PYRO_LOAD_MOTIONS,
// PYRO_LOAD_EXPOSES). A warm-up burst of the same size comes first: it fills the caches and
// takes Xlib's event queue to the depth the burst needs, which Xlib keeps for reuse; the
// growth over the warm-up is a figure too.
//
// A second burst types 5,000 characters (PYRO_LOAD_TYPED) into an entry: a click afterwards
// must be answered within a second, and the memory must not grow with the text.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/e2e_watch_util.h"
#include "tests/reliability/fault_util.h"
#include "toolkit/render/theme.h"

namespace {

constexpr KeySym kBackSpace = XK_BackSpace;
const char* kSelftestDone = "selftest: ok (slope math verified on mock data; no-sensor path exercised)\n";

class LoadEvents : public WatchE2E {
protected:
    // Fake sensors are welcome, not needed: see start().
    void SetUp() override
    {
        REQUIRE_X_DISPLAY();
        connect();
    }

    // themed: the rounded look of a theme, else the plain look.
    void start(bool themed = true)
    {
        // Zones give the graph curves and the list rows to redraw; without a private mount
        // namespace the machine's own sensors (or none) serve as well.
        if (fake_sys_available() && fake_sys_create(fs))
            for (int i = 0; i < 8; ++i) set_zone(i, ("zone-" + std::to_string(i)).c_str(), 40000 + 1500 * i);
        Job j = themed ? job({"--theme", kThemes[0].name}) : job();
        j.env = {asan_options_with("quarantine_size_mb=0")};
        launch(j, 30);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(child_wait_output(child, "pyrolark: ", 30)) << child.err;
    }

    // Positions across the window: title, graph plot (the hover read-out), list, entries,
    // buttons and the empty area below; consecutive ones always differ.
    void motions(int count)
    {
        static const int kXs[] = {40, 200, 333, 480, 610, 777, 930};
        static const int kYs[] = {20, 130, 180, 250, 320, 420, 520, 560, 610, 660};
        for (int i = 0; i < count; ++i) {
            const int x = kXs[i % 7] + (i / 70) % 5, y = kYs[(i / 7) % 10];
            XTestFakeMotionEvent(dpy, -1, origin_x + x, origin_y + y, CurrentTime);
            if (i % 500 == 499) XFlush(dpy);
        }
        XSync(dpy, False);
    }

    void exposes(int count)
    {
        for (int i = 0; i < count; ++i) {
            XEvent ev{};
            ev.xexpose.type = Expose;
            ev.xexpose.window = win;
            ev.xexpose.x = (i * 37) % 900;
            ev.xexpose.y = (i * 53) % 640;
            ev.xexpose.width = 20 + (i * 11) % 200;
            ev.xexpose.height = 10 + (i * 7) % 120;
            ev.xexpose.count = (i % 4 == 3) ? 0 : 1;
            XSendEvent(dpy, win, False, ExposureMask, &ev);
            if (i % 200 == 199) XFlush(dpy);
        }
        XSync(dpy, False);
    }

    void click_selftest() { click(kSelftestButtonX, kButtonRowY); }

    // Presses and releases of the keys in turn, count in all.
    void press_cycle(const KeySym* keys, int n_keys, int count)
    {
        std::vector<KeyCode> codes;
        for (int k = 0; k < n_keys; ++k) codes.push_back(XKeysymToKeycode(dpy, keys[k]));
        for (int i = 0; i < count; ++i) {
            XTestFakeKeyEvent(dpy, codes[size_t(i % n_keys)], True, CurrentTime);
            XTestFakeKeyEvent(dpy, codes[size_t(i % n_keys)], False, CurrentTime);
            if (i % 250 == 249) XFlush(dpy);
        }
        XSync(dpy, False);
    }
    // The digits in turn from `first` on, count characters in all.
    void type_digits(int count, int first)
    {
        KeySym digits[10];
        for (int d = 0; d < 10; ++d) digits[d] = XK_0 + KeySym((first + d) % 10);
        press_cycle(digits, 10, count);
    }

    // Seconds until the self-test's last line appears after `from`, or a negative value.
    double answer_after(size_t from, double timeout_s)
    {
        const double t0 = now_s();
        while (now_s() - t0 < timeout_s) {
            if (child.out.find(kSelftestDone, from) != std::string::npos) return now_s() - t0;
            if (child.exited) break;
            child_pump(child, 0.01);
        }
        return -1;
    }

    // A click on Run selftest: seconds until it is answered, or a negative value.
    double selftest_answer_s(double timeout_s)
    {
        const size_t from = child.out.size();
        click_selftest();
        return answer_after(from, timeout_s);
    }

    // The resident memory once the program has had settle_s to settle.
    long settled_rss_kib(double settle_s)
    {
        child_pump(child, settle_s);
        return rss_kib(child.pid);
    }
};

}  // namespace

TEST_F(LoadEvents, BurstOfMotionAndExposeIsAnsweredAndLeavesMemoryFlat)
{
    start();
    const int kMotions = env_count("PYRO_LOAD_MOTIONS", 1000), kExposes = env_count("PYRO_LOAD_EXPOSES", 100);
    child_pump(child, 0.5);
    const long start_kib = rss_kib(child.pid);

    motions(kMotions);
    exposes(kExposes);
    const double warm_answer_s = selftest_answer_s(1200);
    ASSERT_GE(warm_answer_s, 0) << "the warm-up self-test was not answered: " << child.err;
    const long before_kib = settled_rss_kib(0.5);
    ASSERT_GT(before_kib, 0);

    const double burst_start = now_s();
    motions(kMotions);
    exposes(kExposes);
    const double sent_s = now_s() - burst_start;
    const double answer_s = selftest_answer_s(1200);
    ASSERT_GE(answer_s, 0) << "the self-test click after the burst was not answered: " << child.err;
    const long after_kib = settled_rss_kib(0.5);

    print_figure("load-events",
                 "motions=%d exposes=%d sent_in_s=%.2f selftest_answer_s=%.2f warmup_answer_s=%.2f target_s=2 "
                 "rss_start_kib=%ld warmup_growth_kib=%ld rss_before_kib=%ld rss_after_kib=%ld growth_kib=%ld "
                 "limit_kib=1024 held=%d",
                 kMotions, kExposes, sent_s, answer_s, warm_answer_s, start_kib, before_kib - start_kib,
                 before_kib, after_kib, after_kib - before_kib, int(after_kib - before_kib <= 1024));
    EXPECT_LE(after_kib - before_kib, 1024) << "resident memory grew over the burst";

    expect_clean_close(60);
}

// Typing a long text into an entry: 5,000 characters sent as fast as XTest takes them, then
// clicks on Run selftest. The first click must be answered within a second of the last key
// (the keys queued behind each other are drawn as one frame), the next one too, and the
// resident memory must not have grown with the text. A warm-up of as many other characters, typed and
// deleted again, first takes Xlib's event queue and the allocator's pools to the burst's
// needs. The plain look keeps each key's redraw cheap.
TEST_F(LoadEvents, LongTypedTextLeavesClicksAnsweredAndMemoryFlat)
{
    start(false);
    const int kChars = env_count("PYRO_LOAD_TYPED", 5000);
    click(kIntervalEntryX, kButtonRowY);  // focus, caret at the end of "2.0"
    type_digits(kChars, 0);
    press_cycle(&kBackSpace, 1, kChars);
    const double warmup_taken_s = selftest_answer_s(600);
    ASSERT_GE(warmup_taken_s, 0) << "the warm-up was not answered: " << child.err;
    const long before_kib = settled_rss_kib(0.5);
    ASSERT_GT(before_kib, 0);

    const double typing_start = now_s();
    type_digits(kChars, 5);  // none of its prefixes typed before
    const double sent_s = now_s() - typing_start;
    const double taken_s = selftest_answer_s(600);
    ASSERT_GE(taken_s, 0) << "the click after the typing was not answered: " << child.err;
    child_pump(child, 0.3);
    const double answer_s = selftest_answer_s(600);
    ASSERT_GE(answer_s, 0) << child.err;
    const long after_kib = settled_rss_kib(0.3);

    const bool held = taken_s <= 1 && answer_s <= 1 && after_kib - before_kib <= 2048;
    print_figure("load-typing",
                 "chars=%d sent_in_s=%.2f taken_s=%.2f warmup_taken_s=%.2f answer_s=%.2f target_s=1 "
                 "rss_before_kib=%ld rss_after_kib=%ld growth_kib=%ld limit_kib=2048 held=%d",
                 kChars, sent_s, taken_s, warmup_taken_s, answer_s, before_kib, after_kib,
                 after_kib - before_kib, int(held));
    EXPECT_LE(taken_s, 1.0) << "the first click after " << kChars << " typed characters";
    EXPECT_LE(answer_s, 1.0) << "a click with " << kChars << " characters in the entry";
    EXPECT_LE(after_kib - before_kib, 2048) << "resident memory grew with the text";

    expect_clean_close(60);
}
