// The exporter's option parser on random argument vectors. Run: every value in its range,
// the window at least five intervals, a metrics file unless --once, the sysfs root without a
// trailing slash, and each number the last one given for it (or the default). Help and version:
// their text on standard output and nothing else. A usage error: one "error: " line and the
// usage text on standard error, nothing on standard output. The same vector parses the same
// way twice.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "exporter/exporter.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Real options stand beside near misses: a longer name, a shortened one, and a flag given a value.
const char* const kOptions[] = {"--metrics-file", "--interval", "--window", "--throttle", "--sysfs", "--once",
                                "--help", "-h", "--version", "--", "-", "--intervalx", "--once=1", "--metrics"};
// Many of these sit on or just past a limit checked below: 60 and 60.0000001 or 0.1 and 0.0999 for
// the interval, 10 and 9.99 or 3600 and 4e3 for the window, 500, 1 and 0.5 for the throttle. Two
// look like options, to be taken as another option's value.
const char* const kValues[] = {"2", "0.1", "60", "60.0000001", "0.0999", "1e1", "0x10", " 2", "2 ", "inf", "nan",
                               "", "-0", "3600", "10", "9.99", "500", "1", "0.5", "/", "//", "/host/sys/", "a.prom",
                               "--once", "--help", "1e-400", "4e3"};

// Options and values are drawn separately, so "--interval" "2" arises when two picks happen to be
// neighbours; the "=" form joins them in a single pick.
std::string pick(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
    case 1: {
        std::string a = kOptions[in.ConsumeIntegralInRange<size_t>(0, std::size(kOptions) - 1)];
        if (in.ConsumeIntegralInRange(0, 2) == 0)
            a += std::string("=") + kValues[in.ConsumeIntegralInRange<size_t>(0, std::size(kValues) - 1)];
        return a;
    }
    case 2:
    case 3: return kValues[in.ConsumeIntegralInRange<size_t>(0, std::size(kValues) - 1)];
    // c_str() cuts the string at its first NUL, as an argv entry would be. Otherwise last_value
    // would see bytes that the parser, given a char*, cannot.
    default: return in.ConsumeRandomLengthString(24).c_str();
    }
}

struct Result {
    ExporterParse outcome;
    ExporterOptions options;
    std::string out, err;
};

// Takes its own copy of the arguments: argv needs writable strings, and whatever the parser does
// to them must not reach the second parse or last_value.
Result parse(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    static char out_buf[8192], err_buf[8192];
    // The buffers are static and shared by all calls, so they are cleared to keep an earlier
    // parse's text out of this result.
    std::memset(out_buf, 0, sizeof out_buf);
    std::memset(err_buf, 0, sizeof err_buf);
    FILE* out = fmemopen(out_buf, sizeof out_buf, "w");
    FILE* err = fmemopen(err_buf, sizeof err_buf, "w");
    FUZZ_CHECK(out && err, "fmemopen");
    Result r;
    r.options.metrics_file = "stale";
    r.outcome = exporter_parse(r.options, int(args.size()), argv.data(), out, err);
    // The streams are buffered, so they must be closed before the arrays are read.
    std::fclose(out);
    std::fclose(err);
    r.out = out_buf;
    r.err = err_buf;
    return r;
}

// The value of the last "--name V" or "--name=V" before the end, as given.
std::optional<std::string> last_value(const std::vector<std::string>& args, const std::string& name)
{
    std::optional<std::string> v;
    for (size_t i = 1; i < args.size(); ++i) {
        // The next argument is the value even if it looks like an option, and ++i steps over it.
        // In "--interval --window 5", "--window" is the interval's value, so a search for --window
        // finds nothing.
        if (args[i] == name && i + 1 < args.size()) v = args[++i];
        else if (args[i].rfind(name + "=", 0) == 0) v = args[i].substr(name.size() + 1);
        else if (args[i] == "--metrics-file" || args[i] == "--interval" || args[i] == "--window" ||
                 args[i] == "--throttle" || args[i] == "--sysfs")
            ++i;  // another option's value, whatever it looks like
    }
    return v;
}

// Meant for a Run outcome, where the parser has accepted the text. The comparison is exact: "1e1"
// must give 10 and not merely something near it.
void check_number(const std::vector<std::string>& args, const char* name, double got, double fallback)
{
    const std::optional<std::string> v = last_value(args, name);
    const double want = v ? std::strtod(v->c_str(), nullptr) : fallback;
    FUZZ_CHECK(got == want, "%s %.17g, expected %.17g from '%s'", name, got, want, v ? v->c_str() : "(default)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<std::string> args{"pyrolark-exporter"};
    const int count = in.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) args.push_back(pick(in));

    // Parsing twice in one process shows any state that the first call leaves behind for the
    // second.
    const Result r = parse(args);
    const Result again = parse(args);
    FUZZ_CHECK(r.outcome == again.outcome && r.out == again.out && r.err == again.err, "parsed differently twice");
    const std::string usage = exporter_usage_text();
    switch (r.outcome) {
    case ExporterParse::ExitSuccess:
        FUZZ_CHECK(r.err.empty(), "help or version wrote to stderr: %s", r.err.c_str());
        // Either the whole usage text or a single version line, whose only line feed is its last
        // byte. The prefix test comes before back(), which must not be called on an empty string.
        FUZZ_CHECK(r.out == usage || (r.out.rfind("pyrolark-exporter ", 0) == 0 && r.out.back() == '\n' &&
                                      r.out.find('\n') == r.out.size() - 1),
                   "help or version: '%s'", r.out.c_str());
        return 0;
    case ExporterParse::ExitUsage:
        FUZZ_CHECK(r.out.empty(), "a usage error wrote to stdout");
        // The size test comes first so that the subtraction cannot wrap; it is strict because the
        // error line stands in front of the usage text.
        FUZZ_CHECK(r.err.rfind("error: ", 0) == 0 && r.err.size() > usage.size() &&
                       r.err.compare(r.err.size() - usage.size(), usage.size(), usage) == 0,
                   "usage error text: '%s'", r.err.c_str());
        return 0;
    case ExporterParse::Run: break;
    default: FUZZ_CHECK(false, "outcome %d", int(r.outcome));
    }
    const ExporterOptions& o = r.options;
    FUZZ_CHECK(r.out.empty() && r.err.empty(), "Run with output: '%s' '%s'", r.out.c_str(), r.err.c_str());
    // Written as bounds that must hold, these range checks also fail for NaN, which compares false
    // with everything.
    FUZZ_CHECK(o.interval_s >= 0.1 && o.interval_s <= 60, "interval %g", o.interval_s);
    FUZZ_CHECK(o.window_s >= 10 && o.window_s <= 3600, "window %g", o.window_s);
    // At five intervals, the window's own minimum of 10 is enough up to an interval of 2; an
    // interval of 60 needs a window of at least 300.
    FUZZ_CHECK(o.window_s >= kWindowMinIntervals * o.interval_s, "window %g for interval %g", o.window_s,
               o.interval_s);
    FUZZ_CHECK(o.throttle_c >= 1 && o.throttle_c <= 500, "throttle %g", o.throttle_c);
    FUZZ_CHECK(o.once || !o.metrics_file.empty(), "no metrics file without --once");
    // An empty root passes but "/" does not, so a root made only of slashes has to arrive here as
    // empty. "/host/sys/" must have lost its last slash.
    FUZZ_CHECK(o.sysfs_root.empty() || (o.sysfs_root != "/" && (o.sysfs_root.size() == 1 || o.sysfs_root.back() != '/')),
               "sysfs root '%s'", o.sysfs_root.c_str());
    check_number(args, "--interval", o.interval_s, kExporterDefaultInterval);
    check_number(args, "--window", o.window_s, kExporterDefaultWindow);
    check_number(args, "--throttle", o.throttle_c, kExporterDefaultThrottle);
    // The flag tells an explicit --throttle that equals the default from none at all, which the
    // number alone cannot.
    FUZZ_CHECK(o.throttle_given == last_value(args, "--throttle").has_value(), "throttle_given %d",
               int(o.throttle_given));
    if (const std::optional<std::string> file = last_value(args, "--metrics-file"))
        FUZZ_CHECK(o.metrics_file == *file, "metrics file '%s', expected '%s'", o.metrics_file.c_str(), file->c_str());
    return 0;
}
