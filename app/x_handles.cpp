/*
 * Storage for the shared X handles; a zero main_window means no window exists yet.
 */
#include "app/x_handles.h"

Display* main_display = nullptr;
int main_screen = 0;
Window main_window = 0;
Atom wm_delete_atom = 0;
