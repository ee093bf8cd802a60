// Helpers of the monitor tests: a clean global monitor, and hooks that record what the window
// would be told.
#pragma once
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

// The global monitor as the program starts it, with no hooks.
inline void monitor_reset_global()
{
    monitor_ui() = MonitorUi{};
    MonitorState& s = monitor_state();
    reset_samples(s);
    s.zone_count = 0;
    s.interval_s = 2.0;
    s.throttle_c = 95.0;
    s.tracking = false;
    s.live = false;
}

// Stands in for the window: keeps the last of everything it is given, as the widgets would.
struct UiRecorder {
    std::string interval = "2.0", throttle = "95";
    std::string activity, overview, summary;
    GraphData graph;
    bool graph_set = false;
    std::vector<ZoneRow> rows;
    int hook_calls = 0;
    int redraws = 0;

    void install()
    {
        MonitorUi& ui = monitor_ui();
        ui.interval_text = [this] { return interval; };
        ui.throttle_text = [this] { return throttle; };
        ui.set_activity = [this](const std::string& t) { activity = t, ++hook_calls; };
        ui.set_overview = [this](const std::string& t) { overview = t, ++hook_calls; };
        ui.set_summary = [this](const std::string& t) { summary = t, ++hook_calls; };
        ui.show_graph = [this](const GraphData& g) { graph = g, graph_set = true, ++hook_calls; };
        ui.show_rows = [this](const std::vector<ZoneRow>& r) { rows = r, ++hook_calls; };
        ui.redraw = [this] { ++redraws; };
    }
};

inline std::string thermal_temp(int i) { return "class/thermal/thermal_zone" + std::to_string(i) + "/temp"; }
inline std::string thermal_type(int i) { return "class/thermal/thermal_zone" + std::to_string(i) + "/type"; }
