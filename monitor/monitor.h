// The thermal monitor: sample histories, the least-squares heating slope, minutes to throttle,
// every text, curve and row the window shows, the console table and the four button actions.
// No X here: the window installs the hooks of MonitorUi and only copies the data it is given.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "monitor/sensors.h"
#include "toolkit/render/theme.h"  // Rgb only

// Above this slope, in C/min, a zone counts as heating, everywhere in the monitor.
constexpr double kHeatingSlope = 0.05;
// The graph shows at most this many of the latest values of each series.
constexpr int kSeriesShown = 120;

// One zone's slope at every tick since the last reset (0 while it was not fitted). The graph
// draws only the latest kSeriesShown values and ranges over the extremes of all of them, so
// that is all that is kept: a day of ticks costs no more than two minutes of them.
struct SlopeSeries {
    double recent[kSeriesShown];  // value k, counted from 0 since the reset, at k % kSeriesShown
    long length = 0;              // values appended since the reset
    double min_value = 0;         // extremes of all `length` values; meaningful when length > 0
    double max_value = 0;
};

void series_append(SlopeSeries& s, double value);
// The last min(length, kSeriesShown) values, oldest first.
std::vector<double> series_recent(const SlopeSeries& s);

// The four texts of one table row.
struct ZoneRow {
    std::string zone, current, slope, minutes;
};

struct MonitorState {
    // No initialisers on the tables: the global instance is zeroed by static storage, so the
    // pages of unused zones are never touched. Heap instances: `new MonitorState()`.
    ThermalZone zones[kMaxZones];
    int zone_count = 0;
    int zones_left_out = 0;  // inputs the last discovery found beyond the kMaxZones tracked
    ThermalZone selftest_zones[kMaxZones];  // only the self-test fills it, to count real sensors
    double interval_s = 2.0;
    double throttle_c = 95.0;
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
    double slope = 0;     // steepest positive slope among fitted zones; 0 when none
    std::string zone;     // its name; empty when none
    double minutes = 0;   // (throttle - current) / slope when heating, 0 at or past it and else
    bool heating = false; // slope > kHeatingSlope
    bool any_fit = false; // some zone is fitted
};

// What the window's graph shows: its fixed vertical range, one line per non-empty series,
// the index labels. The window clears its series, sets view 0/0 and auto_range false, then
// copies these in.
struct GraphCurve {
    std::string name;
    Rgb color;
    std::vector<double> values;
};
struct GraphData {
    std::vector<GraphCurve> curves;
    std::vector<std::string> x_labels;
    double fixed_min = 0;
    double fixed_max = 1;
};

struct ZoneColumn {
    const char* title;
    int width;
};
// The list view's columns, in order; a refresh replaces all columns with these.
extern const ZoneColumn kZoneColumns[4];
// Curve colours by series index modulo 8.
extern const Rgb kCurveColors[8];

// What changed the data, for the after_change hook.
enum class MonitorChange { Tick, Refresh, Stop, Example };

// Hooks the window installs; any may be left empty (tests, or before the window exists).
struct MonitorUi {
    std::function<std::string()> interval_text;  // the entries' texts; "2.0" and "95" when empty
    std::function<std::string()> throttle_text;
    std::function<void(const std::string&)> set_activity;
    std::function<void(const std::string&)> set_overview;
    std::function<void(const std::string&)> set_summary;
    std::function<void(const GraphData&)> show_graph;
    // Replace all rows, columns = kZoneColumns, then one row per ZoneRow with cells zone,
    // current, slope, minutes. Within a run the selection and first visible row stay where the
    // user left them (clamped to the rows); the first rows of a new run start at the top.
    std::function<void(const std::vector<ZoneRow>&)> show_rows;
    std::function<void()> redraw;  // redraw_all
    // Last step of sample_tick and of the Refresh, Stop (only when it stopped something) and
    // Show example data actions, after the redraw: the throttle alert and the metrics file.
    std::function<void(MonitorChange)> after_change;
};
MonitorUi& monitor_ui();

// Settings. The leading number as strtod reads it, 0 when there is none (a NaN counts as none);
// interval: <= 0 gives 2, else clamped to 0.1 .. 60 s; throttle: <= 0 gives 95, else 1 .. 500 C.
double interval_from_text(const std::string& text);
double throttle_from_text(const std::string& text);
// interval_s and throttle_c from the two entries.
void read_settings();

// Slope, in C/min, of the ordinary least-squares line through the first n samples.
// 0 when n <= 0 or all times are equal.
double fit_slope(const double* times, const double* temps, int n);
// Stores a sample at time t; once kHistoryCapacity are stored it replaces the oldest.
void history_append(ZoneHistory& h, double t, double temp_c);
// Seconds from the oldest stored sample to the newest; 0 below two samples.
double history_span_s(const ZoneHistory& h);
// A zone has a slope once it has a reading and two stored samples.
bool zone_fitted(const ThermalZone& z);
double zone_slope(const ThermalZone& z);  // a fresh fit over all stored samples, oldest first
// Sets z.slope from its stored samples (0 until fitted). Every reader of a zone's slope reads
// z.slope, so a tick fits each zone once however many texts, rows and series it fills.
void zone_refit(ThermalZone& z);
// Stores a reading at time t as the zone's current temperature and newest sample, then refits.
void zone_store_sample(ThermalZone& z, double t, double temp_c);

// Time until a zone at current_c reaches throttle_c at `slope` degrees per time unit, in that
// unit: 0 at or past the throttle, +inf unless the slope is above `heating_slope`.
double time_to_throttle(double current_c, double slope, double throttle_c, double heating_slope);
// Minutes for a slope in C/min: heating means above kHeatingSlope.
double minutes_to_throttle(double current_c, double slope_c_per_min, double throttle_c);
// "AT THROTTLE", "none (stable/cooling)" or the minutes with one decimal.
std::string minutes_text(double current_c, double slope, double throttle_c);

FastestZone find_fastest_zone(const MonitorState& s = monitor_state());
void update_slope_series(MonitorState& s = monitor_state());
// Empties series and rows, zeroes the counters; the zone table, tracking and live stay.
void reset_samples(MonitorState& s = monitor_state());
// One row per zone from its stored slope; the console table prints the same texts.
std::vector<ZoneRow> zone_rows(const ThermalZone* zones, int n, double throttle_c);
void build_zone_rows(MonitorState& s = monitor_state());

std::string overview_text(const MonitorState& s);
std::string summary_text(const MonitorState& s);
GraphData graph_data(const MonitorState& s);
// Send the texts and data above through the hooks.
void update_overview_line();
void refresh_graph_and_table();

// Reads every zone, stores the samples, builds the rows, prints them as the table and refreshes
// texts, graph and list.
// The samples are dated tick_count intervals after the reset.
void sample_tick();
// The same tick in `slot` (never before tick_count): the slots skipped stay without samples.
void sample_tick_at(long slot);

// The tick schedule of a run: slot k falls due k + 1 intervals after the reset and its samples
// are dated k intervals, so on-time ticks are dated by their index.
double tick_due_s(long slot, double interval_s);
// The slot of a tick taken elapsed_s after the reset: the latest one due by then, but never one
// before next_slot. A tick delayed past later due times takes the slot it falls in and skips the
// ones it missed, so its date stays within one interval of the on-time rule.
long tick_slot(double elapsed_s, long next_slot, double interval_s);

// The zone table: a header line and one line per row, control bytes in names masked
// (terminal_safe). The zones' form makes the rows of the first n zones first.
std::string zone_table_text(const std::vector<ZoneRow>& rows);
std::string zone_table_text(const ThermalZone* zones, int n, double throttle_c);
void print_zone_table(FILE* out, const ThermalZone* zones, int n, double throttle_c);  // flushed
// Standard output through console_write: a table it cannot take now is skipped, so a stopped
// terminal or an unread pipe never holds up the window. The reports below go the same way.
void print_zone_table(const std::vector<ZoneRow>& rows);
void print_zone_table(const ThermalZone* zones, int n, double throttle_c);

// Button actions. The _from forms take the sysfs root for tests; the program uses "/sys".
void start_tracking();  // Refresh, and once at start-up
void start_tracking_from(const char* sysfs_root);
void stop_tracking();
void show_example_data();
// 0 when the slope arithmetic checks out on the synthetic zone, 1 when not.
int run_selftest();
int run_selftest_from(const char* sysfs_root);
// The Run selftest button: run_selftest, then the PASS or FAIL activity text and a redraw.
void run_selftest_action();
