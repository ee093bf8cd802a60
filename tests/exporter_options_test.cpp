// The exporter's command line.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "exporter/exporter.h"
#include "pyro_version.h"

namespace {

// Result of one parse: the outcome, the options as filled in, and the text sent to each of the two
// streams.
struct Parsed {
    ExporterParse outcome;
    ExporterOptions options;
    std::string out, err;
};
Parsed parse(std::vector<std::string> args)
{
    // Stands in for argv[0], so the tests list only real arguments.
    args.insert(args.begin(), "pyrolark-exporter");
    std::vector<char*> argv;
    // No null pointer ends this argv, so the count passed along is the only bound the parser gets.
    for (std::string& a : args) argv.push_back(a.data());
    Parsed p;
    // Temporary files take the place of standard output and error, which keeps the two texts
    // apart; fclose deletes them.
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    p.outcome = exporter_parse(p.options, int(argv.size()), argv.data(), out, err);
    for (auto [f, s] : {std::pair{out, &p.out}, std::pair{err, &p.err}}) {
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
        std::fclose(f);
    }
    return p;
}

TEST(ExporterOptions, CommandLine)
{
    // Only the required option is given, so the checks below pin the defaults: a reading every 2 s
    // over a window of 300 s.
    Parsed p = parse({"--metrics-file", "/tmp/x.prom"});
    EXPECT_EQ(p.outcome, ExporterParse::Run);
    EXPECT_EQ(p.options.metrics_file, "/tmp/x.prom");
    EXPECT_EQ(p.options.interval_s, 2);
    EXPECT_EQ(p.options.window_s, 300);
    EXPECT_FALSE(p.options.throttle_given);

    p = parse({"--metrics-file=/m.prom", "--interval=0.5", "--window", "60", "--throttle", "85"});
    EXPECT_EQ(p.outcome, ExporterParse::Run);
    EXPECT_EQ(p.options.interval_s, 0.5);
    EXPECT_EQ(p.options.window_s, 60);
    EXPECT_EQ(p.options.throttle_c, 85);
    EXPECT_TRUE(p.options.throttle_given);

    struct Bad {
        // The literal "2\xc2\x9b" "5\xff" is split because a hex escape takes in every hex digit
        // that follows; unsplit, the 5 would become part of \x9b.
        std::vector<std::string> args;
        // A doubled backslash is visible text: the single byte 0x1b must come out as the four
        // characters \x1b. The two bytes of an accented letter, valid printable UTF-8, are
        // expected unchanged.
        const char* first_line;
    } bad[] = {
        {{}, "error: --metrics-file PATH is required"},
        {{"--metrics-file"}, "error: --metrics-file needs a path"},
        {{"--metrics-file="}, "error: --metrics-file needs a path"},
        {{"--metrics-file", "m", "--interval", "0.05"}, "error: --interval must be seconds in 0.1..60, got '0.05'"},
        {{"--metrics-file", "m", "--interval", "61"}, "error: --interval must be seconds in 0.1..60, got '61'"},
        {{"--metrics-file", "m", "--interval", "2s"}, "error: --interval must be seconds in 0.1..60, got '2s'"},
        {{"--metrics-file", "m", "--interval"}, "error: --interval needs seconds"},
        {{"--metrics-file", "m", "--throttle", "nan"}, "error: --throttle must be degrees Celsius in 1..500, got 'nan'"},
        {{"--metrics-file", "m", "--window", "5"}, "error: --window must be seconds in 10..3600, got '5'"},
        {{"--metrics-file", "m", "--frobnicate"}, "error: unknown option --frobnicate"},
        // What an argument brings along is shown, never acted on by the terminal.
        {{"--metrics-file", "m", "--\x1b]0;owned\x07"}, "error: unknown option --\\x1b]0;owned\\x07"},
        {{"--metrics-file", "m", "--interval", "2\xc2\x9b" "5\xff"},
         "error: --interval must be seconds in 0.1..60, got '2\\xc2\\x9b5\\xff'"},
        {{"--metrics-file", "m", "--window=6\n0"}, "error: --window must be seconds in 10..3600, got '6\\x0a0'"},
        {{"--metrics-file", "m", "--temp\xc3\xa9rature"}, "error: unknown option --temp\xc3\xa9rature"},
        // Fewer than five readings in a window: a slope on some ticks only, or never.
        {{"--metrics-file", "m", "--interval", "20", "--window", "10"},
         "error: --window must cover at least 5 intervals (100 s at --interval 20), got 10"},
        {{"--metrics-file", "m", "--interval", "10", "--window", "49.9"},
         "error: --window must cover at least 5 intervals (50 s at --interval 10), got 49.9"},
        {{"--metrics-file", "m", "--window", "120", "--interval", "30"},
         "error: --window must cover at least 5 intervals (150 s at --interval 30), got 120"},
        {{"--metrics-file", "m", "--sysfs"}, "error: --sysfs needs a directory"},
        {{"--metrics-file", "m", "--sysfs="}, "error: --sysfs needs a directory"},
    };
    // The interval and window cases also show that the two are compared after the whole line is
    // read: "--window 120 --interval 30" fails although 120 is fine with the default interval, as
    // 5 * 30 = 150.
    for (const Bad& b : bad) {
        p = parse(b.args);
        EXPECT_EQ(p.outcome, ExporterParse::ExitUsage) << b.first_line;
        EXPECT_EQ(p.err.substr(0, p.err.find('\n')), b.first_line);
        // Splits the text at the first newline: the error on one side, the full usage text on the
        // other.
        EXPECT_EQ(p.err.substr(p.err.find('\n') + 1), exporter_usage_text());
        EXPECT_EQ(p.out, "");
    }

    // 5 * 60 = 300 equals the default window exactly, so the limit itself is accepted.
    p = parse({"--metrics-file", "m", "--interval", "60"});  // five intervals in the default window
    EXPECT_EQ(p.outcome, ExporterParse::Run) << p.err;
    // The smallest window allowed at 10 s; 49.9 is refused above.
    p = parse({"--metrics-file", "m", "--interval", "10", "--window", "50"});
    EXPECT_EQ(p.outcome, ExporterParse::Run);
    EXPECT_EQ(p.options.sysfs_root, "/sys");
    EXPECT_FALSE(p.options.once);

    // A dry run needs no file; --sysfs names the tree that holds class/.
    struct Root {
        const char* given;
        // Trailing slashes are dropped, however many: "rel//" becomes "rel". For "/" that leaves
        // an empty string.
        const char* root;
    } roots[] = {{"/host/sys", "/host/sys"}, {"/host/sys/", "/host/sys"}, {"/", ""}, {"rel//", "rel"}};
    for (const Root& r : roots) {
        // The same line without --once would fail for want of --metrics-file, as the first bad
        // case shows.
        p = parse({"--once", "--sysfs", r.given});
        EXPECT_EQ(p.outcome, ExporterParse::Run) << p.err;
        EXPECT_TRUE(p.options.once);
        EXPECT_EQ(p.options.sysfs_root, r.root) << r.given;
    }

    // Help that was asked for goes to standard output with success, while the same text after an
    // error goes to standard error. Neither this nor --version needs --metrics-file.
    p = parse({"--help"});
    EXPECT_EQ(p.outcome, ExporterParse::ExitSuccess);
    EXPECT_EQ(p.out, exporter_usage_text());
    p = parse({"--version"});
    EXPECT_EQ(p.outcome, ExporterParse::ExitSuccess);
    EXPECT_EQ(p.out, std::string("pyrolark-exporter ") + kPyrolarkVersion + "\n");
}

}  // namespace
