// How exposed parts of the window are repainted: process-wide, fixed before the window opens.
#pragma once

enum class RenderMode { Immediate = 0, Dirty = 1, Retained = 2 };

// First use initialises it from FERNKIT_RENDER_MODE ("immediate", "dirty", "retained" or
// "prerender", exact); anything else, or no variable, gives retained.
RenderMode render_mode();
// Only the option parser writes it, at the end of a successful parse.
void set_render_mode(RenderMode mode);
// "immediate" / "dirty" / "retained" / "prerender" -> mode; false for any other word.
bool render_mode_from_word(const char* word, RenderMode& mode);
