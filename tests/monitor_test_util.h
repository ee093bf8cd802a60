// Helpers of the monitor tests: standard output captured through a temporary file, a clean
// global monitor, and hooks that record what the window would be told.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/monitor.h"
#include "tests/support/process.h"

// Runs fn with file descriptor 1 redirected to a temporary file and returns what it printed.
inline std::string capture_stdout(const std::function<void()>& fn)
{
    std::fflush(stdout);
    char path[] = "/tmp/pyro-stdout-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "<mkstemp failed>";
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::string out = read_file(path);
    unlink(path);
    return out;
}

// Runs fn with standard output discarded.
inline void discard_stdout(const std::function<void()>& fn)
{
    std::fflush(stdout);
    int null_fd = open("/dev/null", O_WRONLY);
    int saved = dup(1);
    dup2(null_fd, 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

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
