// Helpers of the session tests: a clean global session, and a stand-in for the window that
// keeps what the changes gave it.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/session/actions.h"
#include "tests/monitor_test_util.h"

// The global session as the program starts it.
inline void monitor_reset_global()
{
    MonitorState& s = monitor_state();
    reset_samples(s);
    s.zone_count = 0;
    s.interval_s = 2.0;
    s.throttle_c = 95.0;
    s.tracking = false;
    s.live = false;
}

// A clean global session over a fixture sysfs tree of its own.
class SessionTest : public ::testing::Test {
protected:
    FakeSys sys;
    void SetUp() override
    {
        monitor_reset_global();
        ASSERT_TRUE(fake_sys_create(sys));
    }
    void TearDown() override
    {
        monitor_reset_global();
        fake_sys_remove(sys);
    }
    void set_temp(int zone, long mdeg) { fake_sys_write(sys, thermal_temp(zone), std::to_string(mdeg) + "\n"); }
};

// Keeps the last of every part the changes named, as the widgets would, and counts the redraws
// the window would make.
struct UiRecorder {
    std::string interval = "2.0", throttle = "95";  // the entries' texts
    std::string activity, overview, summary;
    GraphData graph;
    bool graph_set = false;
    std::vector<ZoneRow> rows;
    int parts = 0;  // parts applied
    int redraws = 0;

    void apply(const SessionChange& c)
    {
        if (c.mask == 0) return;
        const auto take = [&](unsigned bit, auto& to, const auto& from) {
            if (!(c.mask & bit)) return;
            to = from;
            ++parts;
        };
        take(kChangedActivity, activity, c.activity);
        take(kChangedOverview, overview, c.overview);
        take(kChangedSummary, summary, c.summary);
        take(kChangedGraph, graph, c.graph);
        take(kChangedRows, rows, c.rows);
        graph_set = graph_set || (c.mask & kChangedGraph);
        ++redraws;
    }
    EntryTexts entries() const { return EntryTexts{interval, throttle}; }
    void start(const char* sysfs_root) { apply(start_tracking_from(sysfs_root, entries())); }
    void tick() { apply(sample_tick()); }
    void stop() { apply(stop_tracking()); }
    void example() { apply(show_example_data(entries())); }
    void selftest() { apply(run_selftest_action()); }
};
