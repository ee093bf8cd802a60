// Key, press, drag and release sequences on a context-less TextEntry (8 pixels per byte) with
// random filters, geometry and look. After every step: caret and anchor inside the text,
// scroll_x not negative and keeping the caret in view, and the filters and max_length held.
#include <X11/keysym.h>

#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_check.h"
#include "toolkit/render/theme.h"
#include "toolkit/widgets/entry.h"

namespace {

// The closing 0 is NoSymbol, one more key to draw and not a terminator: the draw below is bounded
// by std::size.
const KeySym kKeys[] = {XK_Return, XK_KP_Enter, XK_Left, XK_Right, XK_Home, XK_End, XK_BackSpace,
                        XK_Delete, XK_a, XK_0, XK_space, XK_Tab, XK_Escape, XK_Shift_L, 0};

// State kept from before a step. The text is a copy because the entry is edited in place, so a
// reference would follow the edit and hide it.
struct Snapshot {
    std::string text;
    int caret, anchor, scroll_x;
    bool dragging, focused;
};

// The initialisers go by position and three of them are ints, so a swapped pair would still
// compile and the drag check would then compare the wrong field with the anchor.
Snapshot snapshot(const TextEntry& e)
{
    return {e.base.text, e.caret, e.anchor, e.scroll_x, e.dragging, e.base.focused};
}

// A field added to Snapshot has to be compared here too, or an unhandled event could change it
// unnoticed.
bool same(const Snapshot& a, const Snapshot& b)
{
    return a.text == b.text && a.caret == b.caret && a.anchor == b.anchor &&
           a.scroll_x == b.scroll_x && a.dragging == b.dragging && a.focused == b.focused;
}

// X coordinates travel as 16-bit values.
int coordinate(FuzzedDataProvider& in, const TextEntry& e)
{
    if (in.ConsumeBool()) return in.ConsumeIntegralInRange(-32768, 32767);
    return in.ConsumeIntegralInRange(e.base.left - 20, e.base.right + 20);
}

// Called after each step; `step` only labels the message. The caret's bounds come first because
// the caret is then passed to entry_prefix_width.
void check(const TextEntry& e, const char* step)
{
    const int len = int(e.base.text.size());
    FUZZ_CHECK(e.caret >= 0 && e.caret <= len && e.anchor >= 0 && e.anchor <= len,
               "%s: caret %d anchor %d, length %d", step, e.caret, e.anchor, len);
    FUZZ_CHECK(e.scroll_x >= 0, "%s: scroll_x %d", step, e.scroll_x);
    // Zero or a negative max_length means no limit here, and the target draws values down to -2.
    if (e.max_length > 0)
        FUZZ_CHECK(len <= e.max_length, "%s: length %d over max_length %d", step, len, e.max_length);
    // Both widths are in pixels. With the caret after byte 10, px is 80; a scroll_x of 30 puts it
    // 50 pixels into the view, which needs an inner width of at least 50.
    const int px = entry_prefix_width(e, e.caret);
    const int inner = entry_inner_width(e);
    FUZZ_CHECK(e.scroll_x <= px, "%s: caret at %d px scrolled out (scroll_x %d)", step, px, e.scroll_x);
    // The check above already requires px - scroll_x to be 0 or more, so no position could satisfy
    // a negative inner width.
    if (inner >= 0)
        FUZZ_CHECK(px - e.scroll_x <= inner, "%s: caret at %d px beyond inner width %d (scroll_x %d)",
                   step, px, inner, e.scroll_x);
    // Case modes other than 1 and 2 put no rule on the text, and the letter tests cover ASCII
    // only, so bytes of 0x80 and above pass them.
    for (char c : e.base.text) {
        if (e.digits_only) FUZZ_CHECK(c >= '0' && c <= '9', "%s: byte %d with digits_only", step, c);
        if (e.case_mode == 1) FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "%s: lower case kept", step);
        if (e.case_mode == 2) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "%s: upper case kept", step);
    }
}

}  // namespace

// Past 1 KB an input is only more steps of the kinds a shorter one has, each one slower over a
// longer text.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_default_flags(argc, argv, {"-max_len=1024"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Style and theme outlive a single input, so they are reset first: a saved input must replay
    // the same whatever ran before it.
    style_metrics_reset();
    set_current_theme(nullptr);
    if (in.ConsumeBool()) apply_rounded_preset(&kThemes[0]);  // inset 14 instead of 8

    TextEntry e;
    const int x = in.ConsumeIntegralInRange(-100, 2000), y = in.ConsumeIntegralInRange(-100, 2000);
    const int w = in.ConsumeIntegralInRange(0, 600), h = in.ConsumeIntegralInRange(0, 80);
    entry_create(e, nullptr, 0, 0, nullptr, nullptr, x, y, w, h);
    e.max_length = in.ConsumeIntegralInRange(-2, 40);
    e.digits_only = in.ConsumeBool();
    e.case_mode = in.ConsumeIntegralInRange(-1, 3);
    e.editable = in.ConsumeIntegralInRange(0, 3) != 0;
    e.select_all_on_click = in.ConsumeBool();
    e.align = in.ConsumeIntegralInRange(-1, 3);
    e.masked = in.ConsumeBool();
    e.base.enabled = in.ConsumeIntegralInRange(0, 7) != 0;
    e.base.visible = in.ConsumeIntegralInRange(0, 7) != 0;
    e.base.focused = in.ConsumeBool();
    // Set after the filters and max_length, so that the check that follows can hold the very first
    // text to them.
    entry_set_text(e, in.ConsumeRandomLengthString(80));
    check(e, "set_text");

    // Steps come in any order, so a drag or release may arrive with no press before it. Each turn
    // takes at least one byte for its kind, which ends the loop; a step that runs out of bytes
    // midway gets the lowest value of each range.
    while (in.remaining_bytes() > 0) {
        const Snapshot before = snapshot(e);
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: {
            // Half the keys come from the table, because a random 32-bit keysym would seldom hit
            // one of them.
            KeySym key = in.ConsumeBool() ? kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)]
                                          : KeySym(in.ConsumeIntegral<uint32_t>());
            // What XLookupString leaves: at most 31 bytes and a NUL.
            char chars[32] = {};
            // The array starts zeroed and the string stops at 31 bytes, so the copy leaves the
            // last NUL in place.
            std::string bytes = in.ConsumeRandomLengthString(31);
            std::memcpy(chars, bytes.data(), bytes.size());
            const bool handled = entry_key(e, key, in.ConsumeIntegralInRange(0, 15) ? chars : nullptr);
            // Returning false is a promise that nothing in the snapshot moved, caret, scroll and
            // focus included.
            if (!handled) FUZZ_CHECK(same(before, snapshot(e)), "an unhandled key changed the entry");
            if (!e.editable) FUZZ_CHECK(before.text == e.base.text, "a read-only entry was edited");
            check(e, "key");
            break;
        }
        case 2: {
            const int px = coordinate(in, e), py = coordinate(in, e);
            const bool handled = entry_press(e, px, py, in.ConsumeIntegralInRange(0, 6));
            if (!handled) FUZZ_CHECK(same(before, snapshot(e)), "an unhandled press changed the entry");
            FUZZ_CHECK(before.text == e.base.text, "a press changed the text");
            check(e, "press");
            break;
        }
        case 3:
        case 4:
            // Caret and scroll_x may follow the pointer, but the anchor is the fixed end of the
            // selection and must stay.
            entry_drag(e, coordinate(in, e));
            FUZZ_CHECK(before.text == e.base.text && before.anchor == e.anchor,
                       "a drag changed the text or the anchor");
            check(e, "drag");
            break;
        default:
            entry_release(e);
            FUZZ_CHECK(!e.dragging, "still dragging after release");
            check(e, "release");
            break;
        }
    }
    style_metrics_reset();
    return 0;
}
