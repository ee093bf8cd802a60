// The window's monitoring session: the zones it tracks, their series and rows, the texts and
// graph it shows, and the tick. A tick returns what it changed as plain data; nothing here draws
// and nothing calls up into the window. No X here.
#pragma once
#include <optional>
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
    double interval_s = kIntervalDefaultS;
    double throttle_c = 95.0;     // the typed limit; kDefaultLimitC when the entry asks for "auto"
    bool throttle_typed = false;  // a number typed applies to every zone; else each its own limit
    bool tracking = false;  // the event loop calls sample_tick only while set
    bool live = false;      // real sensors ("live") rather than the synthetic zone ("mock")
    long next_slot = 0;     // the next tick's slot since the reset: the time base of the samples
    long ticks_taken = 0;   // ticks since the reset: the number shown as "samples"
    long resets = 0;        // reset_samples calls: each starts a run, its tick schedule and list
    std::vector<ZoneSeries> temp_series;  // one per zone: its temperature, NaN without a reading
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

// Where a zone stands against its limit: what the headline, the rows, the graph and its
// legend all show of it.
struct ZoneOutlook {
    bool reading = false;  // some reading since discovery
    double current_c = 0;
    double limit_c = kDefaultLimitC;
    const char* limit_source = "typed";  // "trip", "max", "crit", "default" or "typed"
    // Until the limit: 0 at or past it, +inf while the zone is not heading there (or its
    // forecast has no evidence of heating yet).
    double seconds = INFINITY;
    double rate_c_per_min = 0;  // the heating rate the time comes from
};
// Read from the forecast and limit stored with the zone; nothing is fitted here.
ZoneOutlook zone_outlook(const MonitorState& s, int zone);

// Zone indices, the most urgent first: at or past the limit (furthest past first), then heading
// there (soonest first), then the rest by their room below the limit; zones without a reading
// last. Ties keep discovery order.
std::vector<int> zones_by_urgency(const MonitorState& s);
void zones_by_urgency_fill(std::vector<int>& order, const MonitorState& s);

// The text of a limit as the list shows it: "70.0 trip".
std::string limit_text(const ZoneOutlook& o);
void limit_append(std::string& out, const ZoneOutlook& o);

// The headline: the most urgent zone, when there is one at or heading to its limit.
struct Headline {
    bool shown = false;
    bool at_limit = false;
    std::string text;  // "CPUTIN reaches 70.0 C (trip) in 0.3 min", "CPUTIN AT THROTTLE: 71.0 C, limit 70.0 C (trip)"
    double seconds = INFINITY;
};
Headline headline_of(const MonitorState& s);
Headline headline_of(const MonitorState& s, const std::vector<int>& order);  // order: zones_by_urgency
void headline_fill(Headline& h, const MonitorState& s, const std::vector<int>& order);

// What the window's graph shows: each zone's temperature over the latest ticks, most urgent
// first, with its limit and, for a zone heading there, the time its forecast gives; a range
// that one wild reading cannot blow up; a label for every index. The curves take their colour by
// `series`, which stays with the zone.
struct GraphCurve {
    std::string name;
    int series;                  // index of the zone
    std::vector<double> values;  // C at each shown tick, oldest first; NaN without a reading
    double limit_c = kDefaultLimitC;
    double seconds_to_limit = INFINITY;  // 0 at or past it
    std::string legend;          // "CPUTIN 61.2 C, 0.3 min"
};
struct GraphData {
    std::vector<GraphCurve> curves;
    // One per index: the shown ticks, then `future_slots` ticks to come, where the forecasts
    // are drawn to their crossing.
    std::vector<std::string> x_labels;
    int future_slots = 0;
    double interval_s = 2;
    double fixed_min = 0;
    double fixed_max = 1;
};

// The value range of the curves that a few wild readings cannot widen: readings beyond a fence
// of three interquartile ranges (at least 5 C) from the middle half count as outliers and are
// left out; then a margin. `also` values (the limits that matter) are taken in when they lie
// within reach (80 C, or twice the readings' spread). {0, 1} when there is nothing.
struct ValueSpan {
    double lo = 0, hi = 1;
};
ValueSpan robust_span(const std::vector<const std::vector<double>*>& curves, const std::vector<double>& also = {});

// "42s", "4m05s", "1h02m": elapsed seconds as the index axis shows them.
std::string elapsed_text(double seconds);
void elapsed_text_fill(std::string& text, double seconds);

// A throttle text that leaves each zone its own limit: empty, blank or "auto" in any case.
bool auto_throttle_text(const std::string& text);
// interval_s, throttle_c and throttle_typed from the texts of the two entries: an empty (or
// blank) throttle text, or "auto", leaves each zone its own limit.
void read_settings(const std::string& interval_text, const std::string& throttle_text,
                   MonitorState& s = monitor_state());
// Sets each zone's limit: the typed one, else the kernel's (read_zone_limit) or the default.
void judge_zones(MonitorState& s = monitor_state());
// The limit every zone shares: the typed one, or the same kernel limit for all; none when the
// zones' own limits differ.
std::optional<double> shared_limit(const MonitorState& s);
// "%.1f C" of the shared limit, else "per zone".
std::string throttle_text(const MonitorState& s);

FastestZone find_fastest_zone(const MonitorState& s = monitor_state());
// "fastest %.2f C/min (%s), %.1f min to %.1f C" of a heating zone (its limit last), or
// "fastest %.2f C/min (%s), not heading for its limit" when its forecast says never.
std::string fastest_text(const FastestZone& f, const std::string& zone);
void fastest_append(std::string& out, const FastestZone& f, const std::string& zone);
void update_temp_series(MonitorState& s = monitor_state());
// Empties series and rows, zeroes the counters; the zone table, tracking and live stay.
void reset_samples(MonitorState& s = monitor_state());
void build_zone_rows(MonitorState& s = monitor_state());

std::string overview_text(const MonitorState& s);
std::string summary_text(const MonitorState& s);
// The same into a text that keeps its storage: these, like the graph's data and the rows
// below, are made every tick.
void overview_text_fill(std::string& text, const MonitorState& s);
void summary_text_fill(std::string& text, const MonitorState& s);
GraphData graph_data(const MonitorState& s);
GraphData graph_data(const MonitorState& s, const std::vector<int>& order);
void graph_data_fill(GraphData& d, const MonitorState& s, const std::vector<int>& order);
// The zone rows in urgency order, with their limits and times.
std::vector<ZoneRow> window_rows(const MonitorState& s);
std::vector<ZoneRow> window_rows(const MonitorState& s, const std::vector<int>& order);
void window_rows_fill(std::vector<ZoneRow>& rows, const MonitorState& s, const std::vector<int>& order);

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
    std::vector<ZoneRow> rows;  // the most urgent first (zones_by_urgency)
    Headline headline;
    // The run the rows belong to (MonitorState::resets): within a run the list keeps its place,
    // a new run shows its rows from the top.
    long run = 0;
    // The zones as stored after the change, read in place.
    const ThermalZone* zones = nullptr;
    int zone_count = 0;
};

// The overview, summary, graph, rows and zones of `s` as they stand, under `event` and `mask`.
SessionChange session_view(SessionEvent event, unsigned mask, const MonitorState& s = monitor_state());
// The same into `c`: everything in it is set, its strings and vectors keeping their storage.
void session_view_fill(SessionChange& c, SessionEvent event, unsigned mask, const MonitorState& s);

// Reads every zone, stores the samples, builds the rows, prints them as the table, appends the
// series; returns the view with the readings changed. The samples are dated next_slot
// intervals after the reset. The view is the session's own, made again by the next tick.
const SessionChange& sample_tick();
// The same tick in `slot` (never before next_slot): the slots skipped stay without samples.
const SessionChange& sample_tick_at(long slot);
