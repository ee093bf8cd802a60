// Static text: optional "&" mnemonics, word wrapping at spaces, alignment in its box and one
// highlighted byte range. It paints no background; clearing behind changed text is the caller's.
#pragma once
#include <string>
#include <vector>

#include "toolkit/widgets/widget.h"

struct Label {
    Widget base;
    double h_align = 0.0;      // 0 left, 0.5 centre, 1 right, of each line in the free width
    double v_align = 0.5;      // of the block of lines in the free height
    bool wrap = false;         // break at spaces to fit the width
    bool show_selection = false;
    bool mnemonics = true;     // "&&" shows "&", a single "&" disappears
    int sel_start = -1;        // byte range of text, end exclusive; -1: none
    int sel_end = -1;
    Rgb disabled_text_rgb{140, 140, 140};
    Rgb selection_rgb{160, 190, 230};
};

void label_create(Label& l, Display* display, int screen, Window window, GC gc,
                  WindowContext* context, int x, int y, int width, int height);
// Replaces the text and drops the highlight range.
void label_set_text(Label& l, const std::string& text);

// Horizontal distance kept between the text and the label's sides.
int label_inset(const Style& s);
// The lines as drawn; widths through text_width with the style's font (8 px a byte without).
std::vector<std::string> label_build_lines(const Label& l, const Style& s);

void label_draw(Label& l);
// What label_draw draws, as a list: one operation per word, so a changed number redraws alone.
void label_record(Label& l, DrawList& list);
// Changes whenever label_draw would draw other pixels.
uint64_t label_signature(const Label& l);
