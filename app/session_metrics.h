// The window's metrics file: the session in the exposition format, written to
// PYROLARK_METRICS_FILE for node exporter's textfile collector or any scraper.
#pragma once
#include <cstdio>
#include <string>

#include "app/session/session.h"
#include "io/metrics.h"

// Replaces `out` with the exposition of `s`: the zone families (throttle from the window's
// setting, source "setting") and the throttle, tracked zones, tick and tracking gauges. Unless
// live sensors are being tracked it is the stopped form below.
void metrics_format(std::string& out, const MonitorState& s);
// What a window that tracks nothing live says: the zone families announced without a sample,
// tracked zones 0, tracking 0, and the throttle and the ticks of the last live run.
void metrics_format_stopped(std::string& out, double throttle_c, long ticks);
// Formats `s` and replaces the file as metrics_file_write_text does.
bool metrics_file_write(MetricsFile& f, const MonitorState& s, FILE* warn_to = stderr);

// The program's metrics file: PYROLARK_METRICS_FILE read by metrics_start, which starts the
// writer thread (io/metrics_writer) when it is set (non-empty); a later call starts afresh.
// metrics_update formats `s` and hands it to the thread, never waiting for the file.
void metrics_start();
void metrics_update(const MonitorState& s);
// Waits until the texts handed over are written; false when `deadline_s` (monotonic) came first.
bool metrics_flush(double deadline_s);
// The last write, in the stopped form with the throttle and ticks of the last update, waited
// for until `deadline_s` (monotonic) and abandoned after. Any thread; later updates write
// nothing. True when it landed or no file is written.
bool metrics_stop(double deadline_s);
