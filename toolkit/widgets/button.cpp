/*
 * Runs a push button from input to drawing. A left press inside arms it, and the matching release
 * activates it only if the pointer is still inside; Return or space activates a focused button at
 * once. Both ways end in one activation step that records the command and then calls the callback.
 * Drawing and the signature read the same pressed, outlined and disabled-colour state.
 */
#include "toolkit/widgets/button.h"

#include <algorithm>

#include <X11/keysym.h>

#include "toolkit/render/draw.h"

void button_create(Button& b, Display* display, int screen, Window window, GC gc,
                   WindowContext* context, int x, int y, int width, int height)
{
    // Clears every field, so a callback or command must be set after this call.
    b = Button{};
    widget_init(b.base, display, screen, window, gc, context, x, y, width, height, "GtkButton",
                "Button");
}

static void button_activate(Button& b)
{
    // Id 0 means no command: nothing is recorded, but the callback still runs. The record is
    // written first so that the callback can read it.
    if (b.command_id != 0) {
        b.activated = true;
        b.last_command = b.command_id;
    }
    if (b.on_click) b.on_click();
}

bool button_press(Button& b, int x, int y, int button_number)
{
    if (!b.base.visible || !widget_contains(b.base, x, y)) return false;
    if (!b.base.enabled || button_number != 1) return false;
    b.base.focused = true;
    b.pressed = true;
    return true;
}

bool button_release(Button& b, int x, int y, int button_number)
{
    if (!b.pressed || button_number != 1) return false;
    // Cleared before activation, so a callback that redraws shows the button released.
    b.pressed = false;
    // A release that ends a press is consumed wherever it lands.
    if (!b.base.visible || !widget_contains(b.base, x, y)) return true;
    button_activate(b);
    return true;
}

bool button_key(Button& b, KeySym key)
{
    if (!b.base.visible || !b.base.focused || !b.base.enabled) return false;
    if (key != XK_Return && key != XK_space) return false;
    button_activate(b);
    return true;
}

void button_draw(Button& b)
{
    Widget& w = b.base;
    if (!w.visible) return;
    Style s = widget_style(w);
    if (!w.enabled) {
        s.text_pixel = widget_pixel(w, b.disabled_text_rgb);
        s.text_rgb = b.disabled_text_rgb;
        s.has_rgb = true;
    }
    if (b.pressed) {
        std::swap(s.face_pixel, s.pressed_pixel);
        s.face_rgb = s.pressed_rgb;
    }
    draw_button_face(w.display, w.window, w.gc, s, w.left, w.top, w.right, w.bottom, w.beneath);
    // XDrawRectangle reaches one pixel past its width, so edges 10 and 110 give an outline from 11
    // to 109. The lower bounds below keep a tiny button from turning a negative size into a huge
    // unsigned one.
    const int width = w.right - w.left, height = w.bottom - w.top;
    if (b.outlined) {
        XSetForeground(w.display, w.gc, s.line_pixel);
        XDrawRectangle(w.display, w.window, w.gc, w.left + 1, w.top + 1,
                       unsigned(width < 3 ? 0 : width - 2), unsigned(height < 3 ? 0 : height - 2));
    }
    draw_button_label(w.display, w.window, w.gc, s, w.left, w.top, w.right, w.bottom, w.text);
    if (w.focused) {
        XSetForeground(w.display, w.gc, s.line_pixel);
        XDrawRectangle(w.display, w.window, w.gc, w.left + 3, w.top + 3,
                       unsigned(std::max(0, width - 6)), unsigned(std::max(0, height - 6)));
    }
}

uint64_t button_signature(const Button& b)
{
    Digest d;
    digest_widget(d, b.base);
    // Each flag has its own bit: pressed adds 1, outlined 2, both 3.
    digest_add(d, uint64_t(b.pressed) | uint64_t(b.outlined) << 1);
    digest_add(d, b.disabled_text_rgb);
    return d.value;
}
