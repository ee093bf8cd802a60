#include "app/change_hooks.h"

#include <functional>

#include "app/alert.h"
#include "io/metrics.h"

void change_hooks_start(Display* display, Window window)
{
    alert_start(display, window);
    metrics_start();
    MonitorUi& ui = monitor_ui();
    std::function<void(MonitorChange)> earlier = ui.after_change;
    if (earlier)
        ui.after_change = [earlier](MonitorChange change) {
            earlier(change);
            change_hooks_run(change);
        };
    else
        ui.after_change = change_hooks_run;
}

void change_hooks_run(MonitorChange change)
{
    const MonitorState& s = monitor_state();
    alert_update(s);
    // Every change is written, so the file never claims more than the window does: the
    // example data and a stop write tracking 0 without zone series.
    (void)change;
    metrics_update(s);
}
