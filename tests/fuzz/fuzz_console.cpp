// The console's texts on random zones: names of any bytes, readings, slopes and minutes to
// the limit of any double. The zone table is exactly a header and one line per row in its
// columns (name padded to 28 display columns, current right-aligned in 8, slope in 12, two
// blanks, minutes), the rows say
// what the zones hold, and no control byte (C0, DEL, C1) reaches the output but the line
// feeds that end its lines. The exporter's start line the same: one line, nothing masked out
// of it but what the terminal would act on.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "exporter/exporter.h"
#include "monitor/monitor.h"
#include "posix/terminal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::unique_ptr<ThermalZone[]> g_zones;

double any_double(FuzzedDataProvider& in)
{
    static const double kSpecial[] = {NAN, INFINITY, -INFINITY, 0.0, -0.0, 1e300, -1e300, 0.05, 0.0500001,
                                          94.95, 95, 1e-300, 0.049999};
    return fuzz_double(in, kSpecial);
}

// What a zone can hold: readings are whole millidegrees of a long, and slopes fitted to them at
// ticks of 0.1 s or more stay far below 1e30 C/min; the rows' 64-byte texts are made for that.
double zone_value(FuzzedDataProvider& in)
{
    const double v = any_double(in);
    if (std::isfinite(v) && std::fabs(v) >= 1e30) return double(in.ConsumeIntegral<long>()) / 1000;
    return v;
}

std::string any_name(FuzzedDataProvider& in)
{
    static const char* const kNames[] = {"Package id 0", "\x1b[2J\x1b]0;owned\x07", "tab\there", ("\xc2\x9b" "31m"),
                                         "\x7f\x7f", "Temp\xc3\xa9rature", "\xff\xfe", "", "a\r\nb"};
    if (in.ConsumeIntegralInRange(0, 2) == 0) return kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
    return in.ConsumeRandomLengthString(100);
}

// Only a line feed may end a line; nothing else a terminal acts on may appear.
void check_clean(const std::string& s, const char* what)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        FUZZ_CHECK(c == '\n' || (c >= 0x20 && c != 0x7f), "%s: byte 0x%02x at %zu", what, c, i);
        if (c == 0xc2 && i + 1 < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            FUZZ_CHECK(d < 0x80 || d > 0x9f, "%s: C1 control at %zu", what, i);
        }
    }
}

// Columns a terminal gives a text, counted apart from the product's way: each code point decoded
// by value (no overlong form, no surrogate, nothing past U+10FFFF) is one, and so is each byte
// of none.
size_t columns_of(const std::string& s)
{
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t columns = 0;
    for (size_t i = 0; i < s.size(); ++columns) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        bool whole = n > 0 && i + n <= s.size();
        uint32_t v = n > 1 ? c & (0x7fu >> n) : c;
        for (size_t k = 1; whole && k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            whole = (d & 0xc0) == 0x80;
            v = v << 6 | (d & 0x3f);
        }
        whole = whole && v >= kLeast[n] && v <= 0x10ffff && (v < 0xd800 || v > 0xdfff);
        i += whole ? n : 1;
    }
    return columns;
}

std::string pad_right(const std::string& s, size_t width)
{
    const size_t shown = columns_of(s);
    return shown >= width ? s : s + std::string(width - shown, ' ');
}
std::string pad_left(const std::string& s, size_t width) { return s.size() >= width ? s : std::string(width - s.size(), ' ') + s; }

std::string printed(const char* format, double v)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_zones.reset(new ThermalZone[8]());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int n = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < n; ++i) {
        ThermalZone& z = g_zones[i];
        std::snprintf(z.name, sizeof z.name, "%s", any_name(in).c_str());
        z.history.count = in.ConsumeIntegralInRange(0, 3);
        z.history.oldest = 0;
        z.history.has_reading = in.ConsumeBool();
        z.history.current = zone_value(in);
        z.slope = zone_value(in);
        z.forecast.minutes_to_throttle = any_double(in);
    }

    const std::vector<ZoneRow> rows = zone_rows(g_zones.get(), n);
    FUZZ_CHECK(rows.size() == size_t(n), "%zu rows for %d zones", rows.size(), n);
    std::string want = pad_right("zone", 28) + " " + pad_left("current", 8) + " " + pad_left("slope C/min", 12) +
                       "  minutes to throttle\n";
    for (int i = 0; i < n; ++i) {
        const ThermalZone& z = g_zones[i];
        const ZoneRow& r = rows[size_t(i)];
        FUZZ_CHECK(r.zone == z.name, "row %d named '%s'", i, r.zone.c_str());
        if (zone_fitted(z)) {
            FUZZ_CHECK(r.current == printed("%.1f", z.history.current) && r.slope == printed("%.2f", z.slope) &&
                           r.minutes == minutes_text(z.forecast.minutes_to_throttle),
                       "row %d: '%s' '%s' '%s'", i, r.current.c_str(), r.slope.c_str(), r.minutes.c_str());
        } else {
            FUZZ_CHECK(r.current == "n/a" && r.slope == "need 2+ samples" && r.minutes == "-", "row %d unfitted: '%s'",
                       i, r.current.c_str());
        }
        check_clean(r.current + r.slope + r.minutes, "row texts");
        const std::string safe = terminal_safe(r.zone);
        check_clean(safe, "masked name");
        want += pad_right(safe, 28) + " " + pad_left(r.current, 8) + " " + pad_left(r.slope, 12) + "  " + r.minutes + "\n";
    }
    const std::string table = zone_table_text(rows);
    check_clean(table, "zone table");
    FUZZ_CHECK(table == want, "zone table differs:\n%s\nexpected:\n%s", table.c_str(), want.c_str());
    FUZZ_CHECK(zone_table_text(g_zones.get(), n) == table, "the zones' form differs from the rows' form");

    // The minutes texts for any numbers.
    for (const std::string& minutes : {minutes_text(any_double(in), any_double(in), any_double(in)),
                                       minutes_text(any_double(in))}) {
        FUZZ_CHECK(!minutes.empty(), "empty minutes text");
        check_clean(minutes, "minutes text");
    }

    // The exporter's start line over zones of any name and a root and file of any bytes.
    ExporterState s;
    s.options.sysfs_root = in.ConsumeRandomLengthString(40);
    s.options.metrics_file = in.ConsumeRandomLengthString(40);
    s.options.once = in.ConsumeBool();
    s.options.interval_s = any_double(in);
    const int zones = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < zones; ++i) {
        ExporterZone z{};
        z.info.name = any_name(in);
        z.limit = {any_double(in), "passive"};
        s.zones.push_back(std::move(z));
    }
    const std::string line = exporter_start_line(s);
    FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, "start line: '%s'",
               line.c_str());
    check_clean(line, "start line");
    return 0;
}
