// Process-wide X handles of the one window, set once during start-up.
#pragma once
#include <X11/Xlib.h>

extern Display* main_display;  // opened with the default name (DISPLAY)
extern int main_screen;
extern Window main_window;
extern Atom wm_delete_atom;    // "WM_DELETE_WINDOW", compared by the event loop
