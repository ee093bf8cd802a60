// Single-line text field. The text is bytes; caret and anchor are byte indices and the
// selection lies between them; scroll_x is the pixels scrolled out at the left.
// Invariant: 0 <= caret, anchor <= text length, and scroll_x follows the caret after every move.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "toolkit/widgets/widget.h"

// What the entry knows of its text's widths: px[i] is the width of its first i bytes in font.
// Kept by the entry's own edits; text written past them is measured afresh at the next use
// when its length differs, so write base.text through entry_set_text.
struct EntryWidths {
    std::vector<int> px;
    XFontStruct* font = nullptr;
};

struct TextEntry {
    Widget base;                       // text holds the contents
    std::string placeholder = "Type here...";
    int caret = 0;
    int anchor = 0;
    int scroll_x = 0;                  // never negative
    int max_length = 0;                // bytes typing or entry_set_text may leave; <= 0: no limit
    bool editable = true;              // navigation, selection and Return work either way
    bool masked = false;               // "*" for every character...
    bool reveal = false;               // ...unless this is set
    int align = 0;                     // 0 left, 1 centre, other positive right; while the text fits
    int case_mode = 0;                 // 1 upper-cases a..z, 2 lower-cases A..Z
    bool digits_only = false;
    bool hide_selection_unfocused = false;
    bool select_all_on_click = false;
    bool dragging = false;             // button 1 went down inside; the caret follows the pointer
    bool caret_visible = true;
    bool invalid = false;              // the text cannot be used as it stands: alarm-coloured border
    Rgb bg_rgb{255, 255, 255};
    Rgb disabled_bg_rgb{235, 235, 235};
    Rgb focus_border_rgb{60, 120, 200};
    Rgb selection_rgb{180, 205, 245};
    Rgb placeholder_rgb{150, 150, 150};
    Rgb disabled_text_rgb{140, 140, 140};
    Rgb caret_rgb{20, 20, 20};
    Rgb alarm_rgb{200, 40, 40};
    std::function<void()> on_change;   // after an edit made by a key
    std::function<void()> on_activate; // Return or keypad Enter
    mutable EntryWidths widths;
};

void entry_create(TextEntry& e, Display* display, int screen, Window window, GC gc,
                  WindowContext* context, int x, int y, int width, int height);
// Through the filters and max_length; caret at the end; on_change is not called.
void entry_set_text(TextEntry& e, const std::string& text);

bool entry_press(TextEntry& e, int x, int y, int button_number);
void entry_drag(TextEntry& e, int x);
void entry_release(TextEntry& e);
// chars: the NUL-terminated bytes the key produced (may be empty or null).
bool entry_key(TextEntry& e, KeySym key, const char* chars);
void entry_draw(TextEntry& e);
// Changes whenever entry_draw would draw other pixels.
uint64_t entry_signature(const TextEntry& e);

// What a KeyPress produced: XLookupString into a 32-byte buffer limited to 31 bytes, so the
// terminating NUL always lies inside it.
struct KeyText {
    KeySym keysym = NoSymbol;
    char bytes[32] = {};
    int length = 0;
};
KeyText entry_lookup_key(XKeyEvent* event);

// Helpers of the above, exposed for the event loop's tests.
int entry_inset();
int entry_inner_width(const TextEntry& e);
int entry_prefix_width(const TextEntry& e, int n);
int entry_text_origin_x(const TextEntry& e);
void entry_scroll_to_caret(TextEntry& e);
void entry_delete_selection(TextEntry& e);
int entry_index_at(const TextEntry& e, int x);
