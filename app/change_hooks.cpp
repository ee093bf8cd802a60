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
    // The example data are no reading of the machine: a scraper keeps the last real one. Refresh
    // is written, or a Refresh that finds no sensor would leave "tracking 1" up for good.
    if (change != MonitorChange::Example) metrics_update(s);
}
