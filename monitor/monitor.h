// The thermal monitor's pure part: sample histories, the least-squares heating slope, minutes
// to throttle, the tick schedule, the settings' texts and the console table. Plain C++: no X,
// no threads and no state of its own, so the exporter links it alone.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "monitor/sensors.h"

// Above this slope, in C/min, a zone counts as heating, everywhere in the monitor.
constexpr double kHeatingSlope = 0.05;
// The graph shows at most this many of the latest values of each series.
constexpr int kSeriesShown = 120;

// One zone's value at every tick since the last reset. The graph draws only the latest
// kSeriesShown values, so that is all that is kept: a day of ticks costs no more than two
// minutes of them.
struct ZoneSeries {
    double recent[kSeriesShown];  // value k, counted from 0 since the reset, at k % kSeriesShown
    long length = 0;              // values appended since the reset
};

void series_append(ZoneSeries& s, double value);
// The last min(length, kSeriesShown) values, oldest first.
std::vector<double> series_recent(const ZoneSeries& s);
void series_recent_fill(std::vector<double>& out, const ZoneSeries& s);

// The four texts of one table row; the window's list adds the limit, and the time it counts
// (0 at or past the limit, +inf when not heading there) to flag rows by.
struct ZoneRow {
    std::string zone, current, slope, minutes;
    std::string limit;
    double seconds = INFINITY;
};

// The sampling interval of both programs, in seconds; the window's entry starts at the text.
constexpr double kIntervalDefaultS = 2;
constexpr double kIntervalMinS = 0.1;
constexpr double kIntervalMaxS = 60;
constexpr const char kIntervalDefaultText[] = "2.0";

// Settings. The leading number as strtod reads it, 0 when there is none (a NaN counts as none);
// interval: <= 0 gives kIntervalDefaultS, else clamped to kIntervalMinS .. kIntervalMaxS;
// throttle: <= 0 gives kDefaultLimitC, else clamped to kLimitMinC .. kLimitMaxC.
double interval_from_text(const std::string& text);
double throttle_from_text(const std::string& text);

// Slope, in C/min, of the ordinary least-squares line through the first n samples.
// 0 when n <= 0 or all times are equal.
double fit_slope(const double* times, const double* temps, int n);
// Stores a sample at time t; once kHistoryCapacity are stored it replaces the oldest.
void history_append(ZoneHistory& h, double t, double temp_c);
// Seconds from the oldest stored sample to the newest; 0 below two samples.
double history_span_s(const ZoneHistory& h);
// A zone has a slope once it has a reading and two stored samples.
bool zone_fitted(const ThermalZone& z);
double zone_slope(const ThermalZone& z);  // a fresh line over all stored samples, oldest first

// The forecast reads the stored samples of the last kForecastSpanS seconds, and at least
// kForecastMinSamples of them at long intervals: what is true now, whatever came before.
constexpr double kForecastSpanS = 300;
constexpr int kForecastMinSamples = 10;
// The limit the zone is judged against: its own, kDefaultLimitC while none is chosen.
double zone_limit_c(const ThermalZone& z);
// Sets z.forecast from its recent samples against its limit, and z.slope to the heating rate
// now in C/min (0 until fitted). Every reader of a zone's rate and time to its limit reads
// these, so a tick forecasts each zone once however many texts, rows and series it fills.
void zone_refit(ThermalZone& z);
// Stores a reading at time t as the zone's current temperature and newest sample, then refits.
void zone_store_sample(ThermalZone& z, double t, double temp_c);

// Time until a zone at current_c reaches throttle_c at `slope` degrees per time unit, in that
// unit: 0 at or past the throttle, +inf unless the slope is above `heating_slope`.
double time_to_throttle(double current_c, double slope, double throttle_c, double heating_slope);
// Minutes for a slope in C/min: heating means above kHeatingSlope.
double minutes_to_throttle(double current_c, double slope_c_per_min, double throttle_c);
// The same in seconds for a slope in C/s.
double seconds_to_throttle(double current_c, double slope_c_per_s, double throttle_c);
// "AT THROTTLE", "none (stable/cooling)" or the minutes with one decimal.
std::string minutes_text(double current_c, double slope, double throttle_c);
// The same text for minutes already known: 0, +inf or a number.
std::string minutes_text(double minutes);
void minutes_append(std::string& out, double minutes);

// One row per zone from its stored forecast; the console table prints the same texts.
std::vector<ZoneRow> zone_rows(const ThermalZone* zones, int n);
// The same rows into `rows`, whose strings keep their storage: the tick rebuilds them all.
void zone_rows_fill(std::vector<ZoneRow>& rows, const ThermalZone* zones, int n);

// The tick schedule of a run: slot k falls due k + 1 intervals after the reset and its samples
// are dated k intervals, so on-time ticks are dated by their index.
double tick_due_s(long slot, double interval_s);
// The slot of a tick taken elapsed_s after the reset: the latest one due by then, but never one
// before next_slot. A tick delayed past later due times takes the slot it falls in and skips the
// ones it missed, so its date stays within one interval of the on-time rule.
long tick_slot(double elapsed_s, long next_slot, double interval_s);

// The zone table: a header line and one line per row, control bytes in names masked
// (terminal_safe) and names padded to 28 display columns (a longer one pushes the rest right).
// The zones' form makes the rows of the first n zones first.
std::string zone_table_text(const std::vector<ZoneRow>& rows);
void zone_table_text_fill(std::string& text, const std::vector<ZoneRow>& rows);  // storage kept
std::string zone_table_text(const ThermalZone* zones, int n);
void print_zone_table(FILE* out, const ThermalZone* zones, int n);  // flushed
// Standard output through console_write: a table it cannot take now is skipped, so a stopped
// terminal or an unread pipe never holds up the window.
void print_zone_table(const std::vector<ZoneRow>& rows);
void print_zone_table(const ThermalZone* zones, int n);
