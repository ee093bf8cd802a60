/*
 * Button handlers run a session action and pass the change it returns to publish, which fans it
 * out to window, alert and metrics.
 */
#include "app/publish.h"

#include "app/alert.h"
#include "app/session/actions.h"
#include "app/session_metrics.h"
#include "app/window.h"

void publish_start(Display* display, Window window)
{
    alert_start(display, window);
    metrics_start();
}

void publish(const SessionChange& change)
{
    // Stop pressed while nothing is tracked ends here, leaving the window's texts alone.
    if (change.mask == 0) return;
    main_window_show(change);
    const MonitorState& s = monitor_state();
    alert_update(s);
    if (change.mask & kChangedReadings) metrics_update(s);
}

void refresh_pressed() { publish(start_tracking(main_window_apply_entries())); }
void stop_pressed() { publish(stop_tracking()); }
void example_pressed() { publish(show_example_data(main_window_apply_entries())); }
void selftest_pressed() { publish(run_selftest_action()); }
