// Entry point: options, display, the one window, optional background work, then the loop.
#include <climits>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/x_handles.h"
#include "monitor/monitor.h"
#include "app/options.h"
#include "app/change_hooks.h"
#include "app/window.h"
#include "app/worker.h"

// Task bars group windows and desktop entries match them by these.
static void set_identity_hints()
{
    char name[] = "pyrolark";
    char klass[] = "Pyrolark";
    XClassHint hint{name, klass};
    XSetClassHint(main_display, main_window, &hint);

    // _NET_WM_PID is only meaningful together with the machine it belongs to.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        char* list[] = {host};
        XTextProperty machine;
        if (XStringListToTextProperty(list, 1, &machine)) {
            XSetWMClientMachine(main_display, main_window, &machine);
            XFree(machine.value);
        }
    }
    long pid = static_cast<long>(getpid());
    Atom net_wm_pid = XInternAtom(main_display, "_NET_WM_PID", False);
    XChangeProperty(main_display, main_window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

int main(int argc, char** argv)
{
    // Standard output errors are ignored: "pyrolark | head" must not kill the window.
    std::signal(SIGPIPE, SIG_IGN);
    XInitThreads();

    CommonOptions& options = common_options();
    switch (parse_common_options(argc, argv, pyrolark_descriptor(), options)) {
    case ParseOutcome::ExitSuccess: return 0;
    case ParseOutcome::ExitUsage: return 2;
    case ParseOutcome::Continue: break;
    }

    main_display = XOpenDisplay(nullptr);
    if (!main_display) {
        std::fputs("pyrolark: cannot open display\n", stderr);
        return 1;
    }
    main_screen = DefaultScreen(main_display);
    unsigned long background = main_background_pixel();

    int x = 20, y = 20;
    int width = options.width ? options.width : 960;
    int height = options.height ? options.height : 680;
    if (options.fullscreen) {
        // Screen-sized including the 1-pixel border; no window-manager request.
        x = 0;
        y = 0;
        width = DisplayWidth(main_display, main_screen) - 2;
        height = DisplayHeight(main_display, main_screen) - 2;
    }
    main_window = XCreateSimpleWindow(main_display, RootWindow(main_display, main_screen), x, y,
                                      unsigned(width), unsigned(height), 1,
                                      BlackPixel(main_display, main_screen), background);

    if (!options.log_path.empty() || !options.screenshot_path.empty())
        start_background_work(main_display, main_window);

    XStoreName(main_display, main_window, "pyrolark - quarrydesk");
    XSelectInput(main_display, main_window,
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     ExposureMask | StructureNotifyMask);
    wm_delete_atom = XInternAtom(main_display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(main_display, main_window, &wm_delete_atom, 1);
    set_identity_hints();
    XMapWindow(main_display, main_window);

    build_main_window();
    change_hooks_start(main_display, main_window);
    start_tracking();
    return run_event_loop();
}
