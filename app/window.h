// The main window's contents and the event loop of the main thread.
#pragma once

// Fills the mapped main_window; called once by main right after mapping.
void build_main_window();
// Runs until the window manager asks to close the window; the result is main's exit status.
int run_event_loop();
// Tear-down on a close request: closes the display.
void close_main_window();
// Draws every widget of the main window.
void redraw_all();
