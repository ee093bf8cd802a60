// The window's monitoring session: the zones it tracks, their series and rows, the texts and
// graph it shows, and the tick. A tick returns what it changed as plain data; nothing here draws
// and nothing calls up into the window. No X here.
#pragma once
#include <string>
#include <vector>

#include "monitor/monitor.h"

struct MonitorState {
    // No initialisers on the tables: the global instance is zeroed by static storage, so the
    // pages of unused zones are never touched. Heap instances: `new MonitorState()`.
    ThermalZone zones[kMaxZones];
    int zone_count = 0;
    int zones_left_out = 0;  // inputs the last discovery found beyond the kMaxZones tracked
    ThermalZone selftest_zones[kMaxZones];  // only the self-test fills it, to count real sensors
    double interval_s = 2.0;
    double throttle_c = 95.0;    // the typed limit; kDefaultLimitC when the entry asks for "auto"
    bool throttle_typed = false;  // a number typed applies to every zone; else each its own limit
    bool tracking = false;  // the event loop calls sample_tick only while set
    bool live = false;      // real sensors ("live") rather than the synthetic zone ("mock")
    long tick_count = 0;    // the next tick's slot since the reset: the time base of the samples
    long sample_count = 0;  // ticks since the reset: the number shown as "samples"
    long resets = 0;        // reset_samples calls: each starts a run, its tick schedule and list
    std::vector<SlopeSeries> slope_series;  // one per zone
    std::vector<ZoneRow> zone_rows;
};

// The one instance, main thread only.
MonitorState& monitor_state();

struct FastestZone {
    double slope = 0;     // steepest positive heating rate among fitted zones; 0 when none
    std::string zone;     // its name; empty when none
    double minutes = 0;   // its forecast's minutes to its limit when heating (+inf: not heading
                          // there), 0 at or past it and else
    double limit_c = 0;   // its limit
    bool heating = false; // slope > kHeatingSlope
    bool any_fit = false; // some zone is fitted
};

// What the window's graph shows: its fixed vertical range, one line per non-empty series,
// the index labels. The window clears its series, sets view 0/0 and auto_range false, then
// copies these in.
struct GraphCurve {
    std::string name;
    int series;  // index of the zone's series: the window colours curves by it
    std::vector<double> values;
};
struct GraphData {
    std::vector<GraphCurve> curves;
    std::vector<std::string> x_labels;
    double fixed_min = 0;
    double fixed_max = 1;
};

// interval_s, throttle_c and throttle_typed from the texts of the two entries: an empty (or
// blank) throttle text, or "auto", leaves each zone its own limit.
void read_settings(const std::string& interval_text, const std::string& throttle_text,
                   MonitorState& s = monitor_state());
// Sets each zone's limit: the typed one, else the kernel's (read_zone_limit) or the default.
void judge_zones(MonitorState& s = monitor_state());
// "%.1f C" of the limit every zone shares (the typed one, or the same kernel limit for all),
// else "per zone".
std::string throttle_text(const MonitorState& s);

FastestZone find_fastest_zone(const MonitorState& s = monitor_state());
// "fastest %.2f C/min (%s), %.1f min to %.1f C" of a heating zone (its limit last), or
// "fastest %.2f C/min (%s), not heading for its limit" when its forecast says never.
std::string fastest_text(const FastestZone& f, const std::string& zone);
void update_slope_series(MonitorState& s = monitor_state());
// Empties series and rows, zeroes the counters; the zone table, tracking and live stay.
void reset_samples(MonitorState& s = monitor_state());
void build_zone_rows(MonitorState& s = monitor_state());

std::string overview_text(const MonitorState& s);
std::string summary_text(const MonitorState& s);
GraphData graph_data(const MonitorState& s);

// What produced a change.
enum class SessionEvent { Tick, Refresh, Stop, Example, Selftest };

// Bits of SessionChange::mask.
enum : unsigned {
    kChangedActivity = 1u << 0,
    kChangedOverview = 1u << 1,
    kChangedSummary = 1u << 2,
    kChangedGraph = 1u << 3,
    kChangedRows = 1u << 4,
    // The machine's readings or whether they are taken: what the metrics file exports. The
    // example data are no reading of the machine, but showing them ends a live run.
    kChangedReadings = 1u << 5,
};
constexpr unsigned kChangedView = kChangedOverview | kChangedSummary | kChangedGraph | kChangedRows;

// What a tick or an action changed, with the new values of the parts named in `mask`; a mask
// of 0 changed nothing, not even the picture.
struct SessionChange {
    SessionEvent event = SessionEvent::Tick;
    unsigned mask = 0;
    std::string activity, overview, summary;
    GraphData graph;
    std::vector<ZoneRow> rows;
    // The run the rows belong to (MonitorState::resets): within a run the list keeps its place,
    // a new run shows its rows from the top.
    long run = 0;
    // The zones as stored after the change, read in place.
    const ThermalZone* zones = nullptr;
    int zone_count = 0;
};

// The overview, summary, graph, rows and zones of `s` as they stand, under `event` and `mask`.
SessionChange session_view(SessionEvent event, unsigned mask, const MonitorState& s = monitor_state());

// Reads every zone, stores the samples, builds the rows, prints them as the table, appends the
// series; returns the view with the readings changed. The samples are dated tick_count
// intervals after the reset.
SessionChange sample_tick();
// The same tick in `slot` (never before tick_count): the slots skipped stay without samples.
SessionChange sample_tick_at(long slot);
