// The zones as text: the table rows the window lists and the console table printing the same.
#include <cmath>
#include <unistd.h>

#include "monitor/monitor.h"
#include "posix/terminal.h"

std::vector<ZoneRow> zone_rows(const ThermalZone* zones, int n)
{
    std::vector<ZoneRow> rows;
    rows.reserve(size_t(n > 0 ? n : 0));
    char current[64], slope_text[64];
    for (int i = 0; i < n; ++i) {
        const ThermalZone& z = zones[i];
        if (!zone_fitted(z)) {
            rows.push_back({z.name, "n/a", "need 2+ samples", "-", "", INFINITY});
            continue;
        }
        std::snprintf(current, sizeof current, "%.1f", z.history.current);
        std::snprintf(slope_text, sizeof slope_text, "%.2f", z.slope);
        rows.push_back({z.name, current, slope_text, minutes_text(z.forecast.minutes_to_throttle), "", INFINITY});
    }
    return rows;
}

std::string zone_table_text(const std::vector<ZoneRow>& rows)
{
    // The name is padded by the columns a terminal gives it, so UTF-8 names keep the columns
    // in line; the other texts are ASCII, right-aligned: "%8s" of "%.1f" is "%8.1f", and so on.
    std::string text;
    auto line = [&text](std::string_view zone, const char* current, const char* slope, const char* minutes) {
        pad_columns(text, zone, 28);
        text += format_text(" %8s %12s  %s\n", current, slope, minutes);
    };
    line("zone", "current", "slope C/min", "minutes to throttle");
    for (const ZoneRow& r : rows) line(terminal_safe(r.zone), r.current.c_str(), r.slope.c_str(), r.minutes.c_str());
    return text;
}

std::string zone_table_text(const ThermalZone* zones, int n) { return zone_table_text(zone_rows(zones, n)); }

void print_zone_table(FILE* out, const ThermalZone* zones, int n)
{
    std::fputs(zone_table_text(zones, n).c_str(), out);
    std::fflush(out);
}

void print_zone_table(const std::vector<ZoneRow>& rows) { console_write(STDOUT_FILENO, zone_table_text(rows)); }

void print_zone_table(const ThermalZone* zones, int n)
{
    console_write(STDOUT_FILENO, zone_table_text(zones, n));
}
