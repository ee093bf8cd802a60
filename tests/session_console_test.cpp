/*
 * Checks what a session prints on the console and, from the same calls, what it hands the window.
 * A test writes temperatures into a fixture sysfs tree, drives the session through a UiRecorder,
 * then compares the captured lines with the parts the recorder kept. The session behind those
 * calls is one global MonitorState, which the fixture resets around each test. Two table tests go
 * round the session and give zones or finished rows straight to the printing functions. A slope
 * needs two samples, so the tests that expect one change a temperature between two ticks.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "tests/session_test_util.h"

namespace {

using Lines = std::vector<std::string>;

// The 26 blanks make "current" end at column 37, where the numbers under it end: 28 for the name,
// a space and 8. "slope C/min" ends at column 50 in the same way, after a space and 12.
const std::string kHeader = "zone" + std::string(26, ' ') + "current  slope C/min  minutes to throttle";

// The table rows as the console shows them: name padded to 28, then 8, 12 and the minutes.
std::string unfitted_row(const std::string& name)
{
    // size() is unsigned, so 28 - name.size() would wrap to a huge count for a longer name; the
    // test for < 28 turns that into no padding. "need 2+ samples" is 15 wide in a column of 12, so
    // the dash stands 3 columns further right than the minutes of a fitted row.
    return name + std::string(name.size() < 28 ? 28 - name.size() : 0, ' ') + "      n/a need 2+ samples  -";
}

// One call gives both outputs: the printed lines are returned and the window's parts stay in ui.
// There is no wrapper for stop, example and selftest, so tests capture those themselves.
class ConsoleTest : public SessionTest {
protected:
    UiRecorder ui;
    Lines start() { return split_lines(capture_stdout([&] { ui.start(sys.root.c_str()); })); }
    Lines tick() { return split_lines(capture_stdout([&] { ui.tick(); })); }
};

TEST_F(ConsoleTest, ZoneTableLines)
{
    // The trailing () value-initialises the zones, so fields not set below hold zero or their
    // declared defaults.
    std::unique_ptr<ThermalZone[]> zones(new ThermalZone[4]());
    std::strcpy(zones[0].name, "x86_pkg_temp");
    zones[0].history = {};
    for (int i = 0; i < 6; ++i) {
        zones[0].history.times[i] = 2.0 * i;
        // 0.5 C every 2 s is 15 C/min, and (95 - 42.5) / 15 gives the 3.5 minutes expected in the
        // row.
        zones[0].history.temps[i] = 40 + 0.5 * i;
    }
    zones[0].history.count = 6;
    zones[0].history.has_reading = 1;
    zones[0].history.current = 42.5;
    std::strcpy(zones[1].name, "one sample");
    // One sample gives no slope, and the row then says n/a for the temperature too, although
    // has_reading is set.
    zones[1].history.count = 1;
    zones[1].history.has_reading = 1;
    // 31 characters: the name is printed whole and moves its numbers 3 columns to the right.
    std::strcpy(zones[2].name, "a name longer than twenty-eight");
    zones[2].history = zones[0].history;
    // The printed temperature comes from current, not from the last sample, which is 49.5 here.
    // -7.25 is exact in binary, so the tie rounds to even and prints as -7.2. The samples below
    // fall 0.1 C in 2 s, which is -3 C/min.
    zones[2].history.current = -7.25;
    for (int i = 0; i < 6; ++i) zones[2].history.temps[i] = 50 - 0.1 * i;
    // The samples were written straight into the arrays, so the fit has to be made before the
    // table is printed.
    for (int i = 0; i < 3; ++i) zone_refit(zones[i]);

    Lines lines = split_lines(capture_stdout([&] { print_zone_table(zones.get(), 3); }));
    EXPECT_EQ(lines, (Lines{
                         kHeader,
                         "x86_pkg_temp                     42.5        15.00  3.5",
                         unfitted_row("one sample"),
                         "a name longer than twenty-eight     -7.2        -3.00  none (stable/cooling)",
                     }));
    EXPECT_EQ(split_lines(capture_stdout([&] { print_zone_table(zones.get(), 0); })), Lines{kHeader});
    // Another stream gets the same text.
    char buf[4096] = {};
    FILE* mem = fmemopen(buf, sizeof buf, "w");
    // Judged against a limit of 40 C, which it is past.
    zones[0].limit = ZoneLimit{40, "typed"};
    zone_refit(zones[0]);
    print_zone_table(mem, zones.get(), 1);
    // Closing flushes the stream into buf, so the text can be compared only after this.
    std::fclose(mem);
    EXPECT_EQ(split_lines(buf), (Lines{kHeader, "x86_pkg_temp                     42.5        15.00  AT THROTTLE"}));
}

// A name is padded by the columns a terminal gives it: UTF-8 names keep the numbers in line, a
// byte outside UTF-8 takes a column (its replacement character), a masked control one.
TEST_F(ConsoleTest, ZoneTableColumnsHoldForUtf8Names)
{
    // Bytes and columns differ here. The first name has 12 bytes but 11 columns, so it gets 17
    // blanks; the third has 8 bytes and 6 columns, its last byte being no valid UTF-8. In the
    // fourth the tab and the two-byte control character become one "?" each. The last is 29
    // columns wide and gets no padding.
    const std::vector<ZoneRow> rows = {
        {"Temp\xc3\xa9rature", "41.0", "0.50", "108.0", "", INFINITY},
        {"Core 0 \xc3\xa9", "n/a", "need 2+ samples", "-", "", INFINITY},
        {"\xe2\x82\xac caf\xe9", "7.0", "-1.00", "none (stable/cooling)", "", INFINITY},
        {"tab\there \xc2\x9b", "40.0", "0.00", "none (stable/cooling)", "", INFINITY},
        {"\xc3\xa9" + std::string(28, 'x'), "40.0", "0.00", "none (stable/cooling)", "", INFINITY},
    };
    EXPECT_EQ(split_lines(zone_table_text(rows)),
              (Lines{
                  kHeader,
                  "Temp\xc3\xa9rature                      41.0         0.50  108.0",
                  "Core 0 \xc3\xa9                          n/a need 2+ samples  -",
                  "\xe2\x82\xac caf\xe9                            7.0        -1.00  none (stable/cooling)",
                  "tab?here ?                       40.0         0.00  none (stable/cooling)",
                  "\xc3\xa9" + std::string(28, 'x') + "     40.0         0.00  none (stable/cooling)",
              }));
}

TEST_F(ConsoleTest, TrackingThreeZonesThenTicks)
{
    // The temperature files must exist before start, which is when the zones are discovered.
    for (int i = 0; i < 3; ++i) set_temp(i, 40000);
    fake_sys_write(sys, thermal_type(0), "x86_pkg_temp\n");
    EXPECT_EQ(start(), (Lines{"pyrolark: tracking 3 zone(s), throttle at 95.0 C, sampling every 2.0s (Ctrl-C to stop)"}));
    MonitorState& s = monitor_state();
    EXPECT_TRUE(s.tracking);
    EXPECT_TRUE(s.live);
    EXPECT_EQ(ui.activity, "watching live...");
    EXPECT_EQ(ui.overview, "zones 3 | samples 0 | throttle 95.0 C");
    EXPECT_EQ(ui.summary, "(no samples yet)");
    // Starting takes no sample: rows and curves stay empty until the first tick, and the graph has
    // the 0 to 1 axis of a span without readings.
    EXPECT_TRUE(ui.rows.empty());
    ASSERT_TRUE(ui.graph_set);
    EXPECT_TRUE(ui.graph.curves.empty());
    EXPECT_EQ(ui.graph.fixed_min, 0.0);
    EXPECT_EQ(ui.graph.fixed_max, 1.0);
    EXPECT_EQ(ui.redraws, 1);

    Lines first = tick();
    // Zones without a type are known by their directory.
    EXPECT_EQ(first, (Lines{kHeader, unfitted_row("x86_pkg_temp"), unfitted_row("thermal_zone1"),
                            unfitted_row("thermal_zone2")}));
    ASSERT_EQ(ui.rows.size(), 3u);
    for (const ZoneRow& r : ui.rows) {
        EXPECT_EQ(r.current, "n/a");
        EXPECT_EQ(r.slope, "need 2+ samples");
        EXPECT_EQ(r.minutes, "-");
    }
    // After one tick the summary counts 1 sample while the overview still shows 0; after the
    // second tick both say 2.
    EXPECT_EQ(ui.summary, "live: 1 samples; no zone heating");
    EXPECT_EQ(ui.overview, "zones 3 | samples 0 | throttle 95.0 C");
    EXPECT_EQ(ui.redraws, 2);

    set_temp(0, 41000);  // 30 C/min
    set_temp(2, 39000);
    Lines second = tick();
    ASSERT_EQ(second.size(), 4u);
    // 1 C in 2 s is 30 C/min, and (95 - 41) / 30 is 1.8 minutes. The two zones that do not rise
    // get words in place of a time.
    EXPECT_EQ(second[1], "x86_pkg_temp                     41.0        30.00  1.8");
    EXPECT_EQ(second[2], "thermal_zone1                    40.0         0.00  none (stable/cooling)");
    EXPECT_EQ(second[3], "thermal_zone2                    39.0       -30.00  none (stable/cooling)");
    // A 1 C rise over 2 s is no evidence yet: the overview counts no zone heading to its limit.
    EXPECT_EQ(ui.overview, "zones 3 | samples 2 | throttle 95.0 C | no zone heating");
    EXPECT_EQ(ui.summary, "live: 2 samples; fastest 30.00 C/min (x86_pkg_temp), 1.8 min to 95.0 C");
    ASSERT_EQ(ui.rows.size(), 3u);
    EXPECT_EQ(ui.rows[0].zone, "x86_pkg_temp");
    EXPECT_EQ(ui.rows[0].current, "41.0");
    EXPECT_EQ(ui.rows[0].slope, "30.00");
    EXPECT_EQ(ui.rows[0].minutes, "1.8");
    ASSERT_EQ(ui.graph.curves.size(), 3u);
    EXPECT_EQ(ui.graph.curves[0].values, (std::vector<double>{40, 41}));
    EXPECT_EQ(ui.graph.curves[2].values, (std::vector<double>{40, 39}));
    // The axis runs from the lowest reading, 39, to the limit, 95, with 5% of those 56 degrees
    // added at both ends: 36.2 to 97.8.
    EXPECT_NEAR(ui.graph.fixed_min, 39 - 0.05 * (95 - 39), 1e-9);
    EXPECT_NEAR(ui.graph.fixed_max, 95 + 0.05 * (95 - 39), 1e-9) << "the limit is in view";
    // Two ticks shown, and room ahead for where the zones are going.
    EXPECT_EQ(ui.graph.x_labels, (std::vector<std::string>{"0s", "2s", "4s", "6s", "8s", "10s"}));

    // The printed line and the window's summary are the same text, stop being the case where the
    // summary carries the program's name too.
    EXPECT_EQ(split_lines(capture_stdout([&] { ui.stop(); })),
              Lines{"pyrolark: stopped after 2 samples; fastest 30.00 C/min (x86_pkg_temp), 1.8 min to 95.0 C"});
    // Stopping clears tracking but leaves live set, and the last rows and curves stay on view.
    EXPECT_FALSE(s.tracking);
    EXPECT_TRUE(s.live);
    EXPECT_EQ(ui.activity, "stopped");
    EXPECT_EQ(ui.summary, "pyrolark: stopped after 2 samples; fastest 30.00 C/min (x86_pkg_temp), 1.8 min to 95.0 C");
    EXPECT_EQ(ui.rows.size(), 3u);
    EXPECT_EQ(ui.graph.curves.size(), 3u);
}

// A zone at or past the throttle that still heats is there now: every fastest-zone text says
// 0.0 minutes, as its row says AT THROTTLE.
TEST_F(ConsoleTest, PastTheThrottleTheFastestZoneHasZeroMinutes)
{
    // The last two readings are 1 C and 2 s apart, so the slope is 30 C/min in each case and only
    // the throttle differs. At 53 C there are 3 degrees left, 3 / 30 = 0.1 minutes. At 50 C the
    // reading equals the throttle, which already counts as being there.
    struct Case {
        const char* throttle;
        long last_mdeg;
        const char* minutes;
        const char* counts;  // the overview's: the headline names the zone
    } cases[] = {{"40", 50000, "0.0", "1 at throttle, 0 heading there"},
                 {"50", 50000, "0.0", "1 at throttle, 0 heading there"},
                 {"53", 50000, "0.1", "no zone heating"}};
    for (const Case& c : cases) {
        // The entry is read by start, so it has to be set before that call.
        ui.throttle = c.throttle;
        set_temp(0, c.last_mdeg - 1000);
        fake_sys_write(sys, thermal_type(0), "x86_pkg_temp\n");
        // The session is not reset between cases. Start drops the samples of the case before,
        // which is why the count below is 2 each time.
        start();
        tick();
        set_temp(0, c.last_mdeg);
        Lines table = tick();
        const std::string throttle = std::string(c.throttle) + ".0";
        EXPECT_EQ(ui.overview, "zones 1 | samples 2 | throttle " + throttle + " C | " + c.counts);
        EXPECT_EQ(ui.summary, "live: 2 samples; fastest 30.00 C/min (x86_pkg_temp), " + std::string(c.minutes) +
                                  " min to " + throttle + " C");
        EXPECT_EQ(split_lines(capture_stdout([&] { ui.stop(); })),
                  Lines{"pyrolark: stopped after 2 samples; fastest 30.00 C/min (x86_pkg_temp), " +
                        std::string(c.minutes) + " min to " + throttle + " C"});
    }
}

// Names come from sysfs files anyone with a driver can fill: the console never gets their
// control bytes, the window gets the name as it is.
TEST_F(ConsoleTest, ControlBytesInNamesNeverReachTheConsole)
{
    // Holds a title-setting sequence, a clear-screen sequence, a carriage return and a two-byte
    // control character. Each control character becomes one "?", the two-byte one included, which
    // makes the shown name 24 columns wide.
    const std::string name = "evil\x1b]0;owned\x07\x1b[2J\rzone\xc2\x9b";
    const std::string shown = "evil?]0;owned?" "?[2J?zone?";
    fake_sys_write(sys, thermal_type(0), name + "\n");
    set_temp(0, 40000);
    start();
    tick();
    set_temp(0, 41000);
    // Covers the second tick and the stop, where the name appears in a row and in the closing
    // line: header, row and closing line make the 3 lines asserted below.
    std::string out = capture_stdout([&] { ui.tick(); });
    out += capture_stdout([&] { ui.stop(); });
    for (char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(out.find(c), std::string::npos) << int(c) << ": " << out;
    // Looked for as a pair, since the character is encoded in these two bytes.
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
    Lines lines = split_lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[1], shown + std::string(28 - shown.size(), ' ') + "     41.0        30.00  1.8");
    EXPECT_EQ(lines[2], "pyrolark: stopped after 2 samples; fastest 30.00 C/min (" + shown + "), 1.8 min to 95.0 C");
    // The window's row and summary keep the raw bytes; the masking belongs to the console text
    // alone.
    EXPECT_EQ(ui.rows.at(0).zone, name);
    EXPECT_EQ(ui.summary, "pyrolark: stopped after 2 samples; fastest 30.00 C/min (" + name + "), 1.8 min to 95.0 C");
}

// A stop without a running session prints nothing and returns a change with an empty mask, which
// the recorder drops without counting a part or a redraw. This holds before the first start and
// after an earlier stop.
TEST_F(ConsoleTest, StopOnlyActsWhileTracking)
{
    int calls = ui.parts;
    EXPECT_EQ(capture_stdout([&] { ui.stop(); }), "");
    EXPECT_EQ(ui.parts, calls);
    EXPECT_EQ(ui.redraws, 0);

    set_temp(0, 50000);
    start();
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(split_lines(capture_stdout([&] { ui.stop(); })), Lines{"pyrolark: stopped after 10 samples; no zone heating"});
    EXPECT_EQ(ui.summary, "pyrolark: stopped after 10 samples; no zone heating");
    EXPECT_EQ(ui.overview, "zones 1 | samples 10 | throttle 95.0 C | no zone heating");
    calls = ui.parts;
    EXPECT_EQ(capture_stdout([&] { ui.stop(); }), "");
    EXPECT_EQ(ui.parts, calls);
}

// The fixture tree has no temperature file until set_temp writes one, so this start finds nothing.
// It still makes one redraw, because the window has to show the reason.
TEST_F(ConsoleTest, RefreshWithoutSensors)
{
    EXPECT_EQ(start(), (Lines{"pyrolark: no temperature sensor found under /sys/class/thermal or /sys/class/hwmon",
                              "This box (e.g. a VPS) has no readable thermal sensor; nothing is wrong."}));
    MonitorState& s = monitor_state();
    EXPECT_FALSE(s.tracking);
    EXPECT_FALSE(s.live);
    EXPECT_EQ(s.zone_count, 0);
    EXPECT_EQ(ui.activity, "no temperature sensor found");
    EXPECT_EQ(ui.overview, "no temperature sensor found");
    EXPECT_EQ(ui.summary, "(no samples yet)");
    EXPECT_TRUE(ui.rows.empty());
    EXPECT_TRUE(ui.graph.curves.empty());
    EXPECT_EQ(ui.redraws, 1);
}

// The list keeps its 64 zones; the rest are counted, on the console and in the activity line.
TEST_F(ConsoleTest, RefreshSaysHowManyZonesTheListLeftOut)
{
    for (int i = 0; i < 70; ++i) set_temp(i, 40000);
    EXPECT_EQ(start(), (Lines{"pyrolark: tracking 64 zone(s), throttle at 95.0 C, sampling every 2.0s (Ctrl-C to stop)",
                              "pyrolark: 6 more zone(s) left out; the list holds 64"}));
    MonitorState& s = monitor_state();
    EXPECT_EQ(s.zone_count, 64);
    EXPECT_EQ(s.zones_left_out, 6);
    EXPECT_EQ(ui.activity, "watching live... (6 zones left out)");
    // Natural order: the 64 kept are thermal_zone0 to thermal_zone63.
    EXPECT_STREQ(s.zones[63].name, "thermal_zone63");
}

TEST_F(ConsoleTest, ExampleDataAtDefaultSettings)
{
    Lines lines = split_lines(capture_stdout([&] { ui.example(); }));
    const Lines want_rows = {
        "mock-cpu                         40.5        15.00  3.6",
        "mock-cpu                         41.0        15.00  3.6",
        "mock-cpu                         41.5        15.00  3.6",
        "mock-cpu                         42.0        15.00  3.5",
        "mock-cpu                         42.5        15.00  3.5",
    };
    // The first of the six samples has no slope yet, hence the unfitted row. The header is printed
    // again for each tick, so the whole output is 1 + 2 + 5 * 2 + 1 = 14 lines.
    Lines want = {"example: starting synthetic zone (6 samples, 2.0 s apart)", kHeader, unfitted_row("mock-cpu")};
    for (const std::string& row : want_rows) want.insert(want.end(), {kHeader, row});
    want.push_back("example: ok (6 samples, slope 15.00 C/min, 3.5 min to 95.0 C)");
    EXPECT_EQ(lines, want);

    MonitorState& s = monitor_state();
    EXPECT_FALSE(s.tracking);
    EXPECT_FALSE(s.live);
    EXPECT_EQ(s.zone_count, 1);
    EXPECT_EQ(s.ticks_taken, 6);
    EXPECT_EQ(ui.activity, "mock data (6 samples, mock-cpu)");
    // The samples rise 2.5 C over 10 s, which is enough to count the zone as heading to its limit;
    // the 1 C rise of the tracking test is not.
    EXPECT_EQ(ui.overview, "zones 1 | samples 6 | throttle 95.0 C | 0 at throttle, 1 heading there");
    EXPECT_EQ(ui.summary, "mock: 6 samples; fastest 15.00 C/min (mock-cpu), 3.5 min to 95.0 C");
    ASSERT_EQ(ui.graph.curves.size(), 1u);
    EXPECT_EQ(ui.graph.curves[0].name, "mock-cpu");
    EXPECT_EQ(ui.graph.curves[0].series, 0);
    EXPECT_EQ(ui.graph.curves[0].values, (std::vector<double>{40, 40.5, 41, 41.5, 42, 42.5}));
    // (95 - 42.5) / 15 is 3.5 minutes, or 210 s.
    EXPECT_DOUBLE_EQ(ui.graph.curves[0].seconds_to_limit, 210);
    EXPECT_NEAR(ui.graph.fixed_min, 40 - 0.05 * 55, 1e-9);
    EXPECT_NEAR(ui.graph.fixed_max, 95 + 0.05 * 55, 1e-9);
    // Six ticks, and eight ahead: half the shown ticks or 8, whichever is more, at the most.
    ASSERT_EQ(ui.graph.x_labels.size(), 14u);
    EXPECT_EQ(ui.graph.x_labels[5], "10s");
    // 14 labels 2 s apart, so the last index, 13, stands for 26 s.
    EXPECT_EQ(ui.graph.x_labels[13], "26s");
    ASSERT_EQ(ui.rows.size(), 1u);
    EXPECT_EQ(ui.rows[0].current, "42.5");
    EXPECT_EQ(ui.rows[0].minutes, "3.5");
    // "typed" because the recorder's throttle entry holds a number.
    EXPECT_EQ(ui.rows[0].limit, "95.0 typed");
    // The six samples reach the window as one change.
    EXPECT_EQ(ui.redraws, 1);
}

// The samples rise 0.5 C per interval whatever its length: at 1.5 s that is 20 C/min, and 52.5 /
// 20 = 2.625 prints as 2.6. A text that is no number, or an empty one, gives 2.0 s and 95 C, not
// the values of the case before.
TEST_F(ConsoleTest, ExampleDataFollowsTheEntries)
{
    struct Case {
        const char* interval;
        const char* throttle;
        const char* last_line;
    } cases[] = {
        {"1.5", "95", "example: ok (6 samples, slope 20.00 C/min, 2.6 min to 95.0 C)"},
        {"2.0", "40", "example: ok (6 samples, slope 15.00 C/min, AT THROTTLE)"},
        {"abc", "", "example: ok (6 samples, slope 15.00 C/min, 3.5 min to 95.0 C)"},
    };
    for (const Case& c : cases) {
        ui.interval = c.interval;
        ui.throttle = c.throttle;
        Lines lines = split_lines(capture_stdout([&] { ui.example(); }));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_line);
    }
    EXPECT_EQ(ui.rows[0].minutes, "3.5");
}

TEST_F(ConsoleTest, RefreshAfterExampleStartsLiveFromTickZero)
{
    capture_stdout([&] { ui.example(); });
    // Two real zones must replace the single mock one, with the tick count and the series cleared,
    // so that the first live sample is dated 0.
    set_temp(0, 45000);
    set_temp(1, 46000);
    start();
    MonitorState& s = monitor_state();
    EXPECT_EQ(s.zone_count, 2);
    EXPECT_STREQ(s.zones[0].name, "thermal_zone0");
    EXPECT_EQ(s.ticks_taken, 0);
    EXPECT_TRUE(s.temp_series.empty());
    EXPECT_TRUE(s.live);
    tick();
    EXPECT_EQ(s.zones[0].history.count, 1);
    EXPECT_EQ(s.zones[0].history.times[0], 0.0);
    EXPECT_EQ(ui.summary, "live: 1 samples; no zone heating");
}

TEST_F(ConsoleTest, SelftestPassesWithOrWithoutSensors)
{
    MonitorState& s = monitor_state();
    // A marker in the global session: the selftest works on data of its own and must leave this
    // zone as it is.
    s.zone_count = 1;
    std::strcpy(s.zones[0].name, "kept");
    const Lines tail = {kHeader, "mock-cpu                         42.5        15.00  3.5",
                        "selftest: slope=15.00 C/min (expect 15.00), minutes to 95 C=3.50 (expect 3.50)",
                        "selftest: ok (slope math verified on mock data; no-sensor path exercised)"};
    // -1 is neither result expected below, so a 0 can only come from the call.
    int r = -1;
    Lines lines = split_lines(capture_stdout([&] { r = run_selftest_from(sys.root.c_str()); }));
    EXPECT_EQ(r, 0);
    Lines want = {"selftest: real sensors found: 0 (0 is expected on a sensorless VPS)"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(lines, want);

    set_temp(0, 40000);
    set_temp(1, 40000);
    lines = split_lines(capture_stdout([&] { r = run_selftest_from(sys.root.c_str()); }));
    EXPECT_EQ(r, 0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "selftest: real sensors found: 2 (0 is expected on a sensorless VPS)");
    EXPECT_EQ(s.zone_count, 1);
    EXPECT_STREQ(s.zones[0].name, "kept");

    // This machine, whatever it has.
    lines = split_lines(capture_stdout([&] { r = run_selftest(); }));
    EXPECT_EQ(r, 0);
    ASSERT_EQ(lines.size(), 5u);
    // The first line counts this machine's sensors and cannot be known here, so the comparison
    // starts at the second.
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), tail);

    capture_stdout([&] { ui.selftest(); });
    EXPECT_EQ(ui.activity, "selftest: PASS");
    EXPECT_EQ(ui.redraws, 1);
}

}  // namespace
