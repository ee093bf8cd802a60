// Push button: a press of button 1 inside arms it; the release of button 1 inside activates it,
// as do Return and space while it has focus.
#pragma once
#include <functional>
#include <string>

#include "toolkit/widgets/widget.h"

struct Button {
    Widget base;                     // text is the caption
    bool pressed = false;            // button 1 went down inside and has not come up yet
    bool outlined = false;           // extra one-pixel rectangle one pixel inside the edge
    int command_id = 0;              // reported through last_command; 0 = none
    Rgb disabled_text_rgb{140, 140, 140};
    std::function<void()> on_click;  // may be empty
    bool activated = false;          // an activation with a non-zero command_id happened
    int last_command = 0;
};

void button_create(Button& b, Display* display, int screen, Window window, GC gc,
                   WindowContext* context, int x, int y, int width, int height);
void button_draw(Button& b);
// Changes whenever button_draw would draw other pixels.
uint64_t button_signature(const Button& b);

// Input: true when handled; the caller then stops offering the event.
bool button_press(Button& b, int x, int y, int button_number);
bool button_release(Button& b, int x, int y, int button_number);
// Return and space only; keypad Enter does not activate a button.
bool button_key(Button& b, KeySym key);
