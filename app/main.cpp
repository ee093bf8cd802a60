// Entry point: options, display, the one window, optional background work, then the loop.
#include <cstdio>
#include <X11/Xlib.h>

#include "app/x_handles.h"
#include "app/options.h"
#include "app/publish.h"
#include "app/window.h"
#include "app/worker.h"
#include "app/session_metrics.h"
#include "posix/posix_io.h"
#include "posix/signal_wake.h"

// The worker needs the window only to exist: it starts before the window is named and mapped.
static void start_background_work_if_asked()
{
    const CommonOptions& options = common_options();
    if (!options.log_path.empty() || !options.screenshot_path.empty())
        start_background_work(main_display, main_window);
}

// The last metrics write after a close gets this long before it is abandoned.
constexpr double kLastWriteS = 0.4;

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the mask: the stop signals go to
    // one thread that waits for them. SIGPIPE is ignored: "pyrolark | head" must not kill the
    // window.
    signals_take_over();
    start_stop_signals();  // before anything can block: a stalled file system at the options too
    XInitThreads();

    CommonOptions& options = common_options();
    switch (parse_common_options(argc, argv, pyrolark_descriptor(), options)) {
    case ParseOutcome::ExitSuccess: return 0;
    case ParseOutcome::ExitUsage: return 2;
    case ParseOutcome::Continue: break;
    }

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fputs("pyrolark: cannot open display\n", stderr);
        return 1;
    }
    main_window_open(dpy, options, start_background_work_if_asked);
    publish_start(main_display, main_window);
    refresh_pressed();
    int status = run_event_loop();
    metrics_stop(monotonic_s() + kLastWriteS);  // the window is gone: tracking 0
    return status;
}
