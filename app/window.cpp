#include "app/window.h"

#include "app/app.h"
#include "app/worker.h"

void build_main_window() {}

void redraw_all() {}

void close_main_window()
{
    background_work_before_close();  // the worker must not capture from a closed display
    XCloseDisplay(main_display);
    main_display = nullptr;
}

int run_event_loop()
{
    XEvent ev;
    for (;;) {
        XNextEvent(main_display, &ev);
        if (ev.type == ClientMessage && Atom(ev.xclient.data.l[0]) == wm_delete_atom) {
            close_main_window();
            return 0;
        }
    }
}
