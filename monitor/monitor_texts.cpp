// The zones as text: the table rows the window lists and the console table printing the same.
#include <cmath>
#include <unistd.h>

#include "monitor/monitor.h"
#include "posix/number.h"
#include "posix/terminal.h"

std::vector<ZoneRow> zone_rows(const ThermalZone* zones, int n)
{
    std::vector<ZoneRow> rows;
    zone_rows_fill(rows, zones, n);
    return rows;
}

void zone_rows_fill(std::vector<ZoneRow>& rows, const ThermalZone* zones, int n)
{
    rows.resize(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        const ThermalZone& z = zones[i];
        ZoneRow& r = rows[size_t(i)];
        r.zone = z.name;
        r.limit.clear();
        r.seconds = INFINITY;
        if (!zone_fitted(z)) {
            r.current = "n/a";
            r.slope = "need 2+ samples";
            r.minutes = "-";
            continue;
        }
        r.current.clear();
        number_append_fixed(r.current, z.history.current, 1);
        r.slope.clear();
        number_append_fixed(r.slope, z.slope, 2);
        r.minutes.clear();
        minutes_append(r.minutes, z.forecast.minutes_to_throttle);
    }
}

std::string zone_table_text(const std::vector<ZoneRow>& rows)
{
    std::string text;
    zone_table_text_fill(text, rows);
    return text;
}

void zone_table_text_fill(std::string& text, const std::vector<ZoneRow>& rows)
{
    // The name is padded by the columns a terminal gives it, so UTF-8 names keep the columns
    // in line; the other texts are ASCII, right-aligned: "%8s" of "%.1f" is "%8.1f", and so on.
    // Put together by hand rather than printed: the table goes out on every tick.
    text.clear();
    auto right = [&text](std::string_view s, size_t width) {
        if (s.size() < width) text.append(width - s.size(), ' ');
        text += s;
    };
    auto line = [&](std::string_view zone, std::string_view current, std::string_view slope, std::string_view minutes) {
        pad_columns(text, zone, 28);
        text += ' ';
        right(current, 8);
        text += ' ';
        right(slope, 12);
        text += "  ";
        text += minutes;
        text += '\n';
    };
    text.reserve(64 * (rows.size() + 1));
    line("zone", "current", "slope C/min", "minutes to throttle");
    for (const ZoneRow& r : rows) line(terminal_safe(r.zone), r.current, r.slope, r.minutes);
}

std::string zone_table_text(const ThermalZone* zones, int n) { return zone_table_text(zone_rows(zones, n)); }

void print_zone_table(FILE* out, const ThermalZone* zones, int n)
{
    std::fputs(zone_table_text(zones, n).c_str(), out);
    std::fflush(out);
}

void print_zone_table(const std::vector<ZoneRow>& rows)
{
    thread_local std::string text;  // kept: the table goes out every tick
    zone_table_text_fill(text, rows);
    console_write(STDOUT_FILENO, text);
}

void print_zone_table(const ThermalZone* zones, int n)
{
    console_write(STDOUT_FILENO, zone_table_text(zones, n));
}
