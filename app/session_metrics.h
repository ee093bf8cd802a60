// The window's metrics file: the session in the exposition format, written to
// PYROLARK_METRICS_FILE for node exporter's textfile collector or any scraper.
#pragma once
#include <cstdio>
#include <string>

#include "app/session/session.h"
#include "io/metrics.h"

// Replaces `out` with the exposition of `s`: the zone families (throttle from the window's
// setting, source "setting") and the throttle, tracked zones, tick and tracking gauges.
void metrics_format(std::string& out, const MonitorState& s);
// Formats `s` and replaces the file as metrics_file_write_text does.
bool metrics_file_write(MetricsFile& f, const MonitorState& s, FILE* warn_to = stderr);

// The program's metrics file: PYROLARK_METRICS_FILE read once by metrics_start; metrics_update
// writes it when the variable was set (non-empty).
void metrics_start();
void metrics_update(const MonitorState& s);
