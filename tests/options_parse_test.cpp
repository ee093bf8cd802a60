// The common option parser, each case run in a forked child: the render mode decides itself
// once per process from the environment, so every case needs a fresh one.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/options.h"
#include "pyro_version.h"
#include "tests/support/process.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/theme.h"

namespace {

// The parser's output is compared with this text byte for byte, so a changed word or space in a
// help line has to be changed here too. It stands apart from kUsage because the usage of "tool"
// and "x" further down wraps the same block in other head and tail lines.
const char* const kUsageBlock =
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; FERNKIT_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         FERNKIT_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n";

// The full usage of the pyrolark descriptor. The CSV header in the tail is timestamp,app,event
// followed by that descriptor's log columns, so a column added there changes this text as well.
const std::string kUsage =
    std::string("usage: pyrolark [common options] [app options]\n"
                "app options: none (GUI app; common options above)\n") +
    kUsageBlock +
    "  --logging FILE.csv     CSV log (append; header timestamp,app,event,max_temp_millic,"
    "battery_percent)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";

// Expected on stdout with a success exit for a bare --theme, and on stderr behind an error line
// for an unknown name. The order of the themes is part of the comparison.
const std::string kThemeList =
    "Available themes (--theme <name> or FERNKIT_THEME=<name>):\n"
    "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
    "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
    "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. (dark)\n"
    "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
    "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. (dark)\n"
    "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
    "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
    "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
    "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
    "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
    "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
    "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";

// Builds the whole stderr of a refused command line: one error line, then the full usage. The
// message must already be in its printed form, with control bytes written as \xHH.
std::string usage_error(const std::string& message) { return "error: " + message + "\n" + kUsage; }
std::string unknown_theme(const std::string& name)
{
    // An unknown theme is answered with the list of themes instead of the usage, so usage_error()
    // does not serve here.
    return "error: unknown theme '" + name + "'\n" + kThemeList;
}

using Env = std::vector<std::pair<std::string, std::string>>;  // value "-" unsets
using Fields = std::map<std::string, std::string>;

// What the parent gets back from one child: its exit status, its two output streams, and the
// fields that snapshot() took after the parse.
struct ParseRun {
    int outcome = -1;
    std::string out, err;
    // Keyed by the names snapshot() uses, with each value as text, so that numbers, flags and
    // paths go through one comparison.
    Fields fields;
};

// The whole observable state after a parse, as text.
Fields snapshot(const CommonOptions& o)
{
    std::string args;
    // The separator goes before each argument but the first: word, -x, - and w2 become
    // "word|-x|-|w2". An argument that itself holds "|" could not be told from two.
    for (size_t i = 0; i < o.app_args.size(); ++i) args += (i ? "|" : "") + o.app_args[i];
    char interval[64];
    // %g drops trailing zeros, so the default shows as "5" and 1e-1 as "0.1"; a number too large
    // for a double shows as "inf".
    std::snprintf(interval, sizeof interval, "%g", o.log_interval_s);
    // Indexed by the number of the render mode, so the words must stand in the order of that
    // enum's values. The shadow opacity below goes through std::to_string, which prints six
    // decimals: 0.45 is expected as "0.450000".
    const char* modes[] = {"immediate", "dirty", "retained"};
    return {
        {"theme", current_theme() ? current_theme()->name : "none"},
        {"width", std::to_string(o.width)},
        {"height", std::to_string(o.height)},
        {"fullscreen", o.fullscreen ? "1" : "0"},
        {"screenshot", o.screenshot_path},
        {"verbosity", std::to_string(o.verbosity)},
        {"log", o.log_path},
        {"interval", interval},
        {"mode_word", o.render_mode_word},
        {"prerender", o.prerender ? "1" : "0"},
        {"args", args},
        {"mode", modes[int(render_mode())]},
        {"rounded", style_metrics().rounded ? "1" : "0"},
        {"opacity", std::to_string(style_metrics().shadow_opacity)},
    };
}

// Runs the parser once in a forked child and brings the result back by three ways: the outcome as
// exit status, the printed text through the captured streams, and the parsed options through a
// file of name=value lines. The child's memory is its own copy, so nothing it assigns to captured
// variables would reach the parent.
ParseRun parse_in_child(const std::vector<std::string>& args, const Env& env,
                        const AppDescriptor& app = pyrolark_descriptor())
{
    // Made before the fork, so that parent and child agree on the path of the fields file.
    std::string dir = make_temp_dir("pyro-opt-");
    std::string fields_path = dir + "/fields";
    RunResult r = child_run([&] {
        // Drops what the shell running the tests may have set, before the case's own variables go
        // in. In the other order a case's FERNKIT_THEME would be removed again.
        for (const char* name : {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"})
            unsetenv(name);
        // An empty value sets the variable to an empty string and does not unset it; the
        // "FERNKIT_THEME empty" case depends on that difference. The 1 lets the value replace an
        // existing one.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // The program name takes index 0, as in main(), so the case's arguments start at index 1.
        // The pointers that follow refer into args, which outlives the parse.
        std::vector<const char*> argv{"pyrolark"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        CommonOptions options;
        ParseOutcome outcome = parse_common_options(int(argv.size()), argv.data(), app, options);
        // A file and not stdout, because stdout is itself compared with the expected text. It is
        // written after a refused parse too, which lets a case check what an error left behind.
        FILE* f = std::fopen(fields_path.c_str(), "w");
        for (const auto& [k, v] : snapshot(options)) std::fprintf(f, "%s=%s\n", k.c_str(), v.c_str());
        std::fclose(f);
        // Becomes the child's exit status, which check() compares with kContinue, kSuccess or
        // kUsageExit.
        return int(outcome);
    });
    ParseRun run;
    run.outcome = r.exit_status;
    run.out = r.out;
    run.err = r.err;
    std::string text = read_file(fields_path);
    size_t start = 0;
    // Reads back the lines the child wrote. An empty file gives no fields, and check() then fails
    // on the first field a case asks for.
    while (start < text.size()) {
        // Relies on the line feed that the child puts after each field, since the next start is
        // one past it. For the same reason a value must hold no line feed: it would be cut into
        // two entries.
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // Splits at the first "=" because the names contain none while values may:
        // "screenshot=a=b.png" gives the value "a=b.png".
        size_t eq = line.find('=');
        run.fields[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    remove_tree(dir);
    return run;
}

// The outcomes as plain ints, the form in which they come back as an exit status.
constexpr int kContinue = int(ParseOutcome::Continue);
constexpr int kSuccess = int(ParseOutcome::ExitSuccess);
constexpr int kUsageExit = int(ParseOutcome::ExitUsage);

// One command line with its environment and the expected result. The members are filled by
// position in the tables below, so a new member belongs at the end unless the tables are changed
// with it.
struct Case {
    // Not copied, so the text must live until check() returns; string literals do, a built string
    // needs a named variable.
    const char* what;
    std::vector<std::string> args;
    Env env;
    int outcome;
    // Compared whole, not searched for a part: an empty string here demands that the stream stayed
    // empty.
    std::string out, err;
    Fields want;  // only the fields named here are compared
};

// Runs one case and compares exit status, both streams and the wanted fields. The three EXPECT
// lines let the rest go on after a mismatch, so one run shows all that differs.
void check(const Case& c, const AppDescriptor& app = pyrolark_descriptor())
{
    // Puts the case's name into each failure message below; without it a failing row of a table
    // could not be told from its neighbours.
    SCOPED_TRACE(c.what);
    ParseRun r = parse_in_child(c.args, c.env, app);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [k, v] : c.want) {
        // Guards the operator[] below, which would insert an empty string for an unknown name and
        // so let a misspelt field pass wherever "" is wanted. ASSERT leaves this function but not
        // the caller's loop, so the remaining cases still run.
        ASSERT_TRUE(r.fields.count(k)) << k;
        EXPECT_EQ(r.fields[k], v) << "field " << k;
    }
}

}  // namespace

TEST(OptionsParse, NoArgumentsGivesTheDefaults)
{
    // Width and height stay 0 when no geometry is given, and with no theme named the style is not
    // rounded. The mode is retained because the child has FERNKIT_RENDER_MODE unset.
    check({"no arguments", {}, {}, kContinue, "", "",
           {{"theme", "none"}, {"width", "0"}, {"height", "0"},
            {"fullscreen", "0"}, {"screenshot", ""}, {"verbosity", "0"}, {"log", ""},
            {"interval", "5"}, {"mode_word", ""}, {"prerender", "0"}, {"args", ""},
            {"mode", "retained"}, {"rounded", "0"}}});
}

TEST(OptionsParse, InformationOptions)
{
    // Arguments are handled from left to right and the first one that ends the parse decides:
    // --help before --foo succeeds, --foo before --help is a usage error. A --theme counts as bare
    // when it is last or when the next argument starts with two dashes. --logic itself and
    // whatever follows it are handed to the app unread, -- words included.
    const Case cases[] = {
        {"--help", {"--help"}, {}, kSuccess, kUsage, "", {}},
        {"-h", {"-h"}, {}, kSuccess, kUsage, "", {}},
        {"--version", {"--version"}, {}, kSuccess, std::string("pyrolark ") + kPyrolarkVersion + "\n", "", {}},
        {"bare --theme last", {"--theme"}, {}, kSuccess, kThemeList, "", {}},
        {"bare --theme before an option", {"--theme", "--verbose"}, {}, kSuccess, kThemeList, "", {}},
        {"--help before an unknown option", {"--help", "--foo"}, {}, kSuccess, kUsage, "", {}},
        {"unknown option before --help", {"--foo", "--help"}, {}, kUsageExit, "",
         usage_error("unknown option --foo"), {}},
        {"--help=1 is no help", {"--help=1"}, {}, kUsageExit, "", usage_error("unknown option --help=1"),
         {}},
        {"--logic ends processing", {"-x", "--logic", "--help", "--foo", "w"}, {}, kContinue, "", "",
         {{"args", "-x|--logic|--help|--foo|w"}}},
        {"--logical is not --logic", {"--logical"}, {}, kUsageExit, "",
         usage_error("unknown option --logical"), {}},
    };
    for (const Case& c : cases) check(c);
}

TEST(OptionsParse, Themes)
{
    // Naming a theme also brings in its style: nord is rounded with shadow opacity 0.45,
    // github-light rounded with 0.18. A single dash does not make --theme bare, so "-x" is looked
    // up as a name. FERNKIT_THEME matters when the command line names no theme: with "--theme
    // dracula" the value "bogus" does no harm. Options read before an error keep their effect, as
    // the fullscreen row shows.
    const Case cases[] = {
        {"--theme name", {"--theme", "nord"}, {}, kContinue, "", "",
         {{"theme", "nord"}, {"rounded", "1"}, {"opacity", "0.450000"}}},
        {"--theme=name, light", {"--theme=github-light"}, {}, kContinue, "", "",
         {{"theme", "github-light"}, {"rounded", "1"}, {"opacity", "0.180000"}}},
        {"case matters", {"--theme", "Nord"}, {}, kUsageExit, "", unknown_theme("Nord"), {{"theme", "none"}}},
        {"empty --theme=", {"--theme="}, {}, kUsageExit, "", unknown_theme(""), {{"theme", "none"}}},
        {"--theme -x takes -x as the name", {"--theme", "-x"}, {}, kUsageExit, "", unknown_theme("-x"), {}},
        {"--themes is another option", {"--themes"}, {}, kUsageExit, "",
         usage_error("unknown option --themes"), {}},
        {"a later name overwrites", {"--theme", "nord", "--theme=dracula"}, {}, kContinue, "", "",
         {{"theme", "dracula"}}},
        {"FERNKIT_ROUNDED=off skips the preset", {"--theme", "nord"}, {{"FERNKIT_ROUNDED", "off"}},
         kContinue, "", "", {{"theme", "nord"}, {"rounded", "0"}}},
        {"FERNKIT_ROUNDED=OFF does not count", {"--theme", "nord"}, {{"FERNKIT_ROUNDED", "OFF"}},
         kContinue, "", "", {{"rounded", "1"}}},
        {"FERNKIT_THEME fallback", {}, {{"FERNKIT_THEME", "monokai"}}, kContinue, "", "",
         {{"theme", "monokai"}, {"rounded", "1"}}},
        {"FERNKIT_THEME unknown", {}, {{"FERNKIT_THEME", "bogus"}}, kUsageExit, "", unknown_theme("bogus"),
         {{"theme", "none"}}},
        {"FERNKIT_THEME empty", {}, {{"FERNKIT_THEME", ""}}, kContinue, "", "",
         {{"theme", "none"}, {"rounded", "0"}}},
        {"CLI wins, environment unread", {"--theme", "dracula"}, {{"FERNKIT_THEME", "bogus"}}, kContinue,
         "", "", {{"theme", "dracula"}}},
        {"unknown theme found after a good option", {"--fullscreen", "--theme", "x"}, {}, kUsageExit, "",
         unknown_theme("x"), {{"fullscreen", "1"}}},
        {"FERNKIT_THEME is checked only after the loop", {"--foo"}, {{"FERNKIT_THEME", "bogus"}},
         kUsageExit, "", usage_error("unknown option --foo"), {}},
    };
    for (const Case& c : cases) check(c);
}

TEST(OptionsParse, Geometry)
{
    // The refused value is echoed in full between the quotes, blanks included.
    auto bad = [](const std::string& v) {
        return usage_error("invalid --geometry '" + v + "' (want WxH, 200x150..7680x4320)");
    };
    // Both limits belong to the range: 200 and 7680 pass as width, 199 and 7681 do not. A blank or
    // a plus sign may stand before a number, but a blank after one is refused, as in "800 x600".
    // The value to wrap in 32 bits is 4294967296 + 800. A bad height leaves the width at 0 too, so
    // a half-read geometry is not stored. Unlike --theme, --geometry takes a following
    // "--fullscreen" as its value.
    const Case cases[] = {
        {"largest", {"--geometry", "7680x4320"}, {}, kContinue, "", "", {{"width", "7680"}, {"height", "4320"}}},
        {"smallest, = form", {"--geometry=200x150"}, {}, kContinue, "", "", {{"width", "200"}, {"height", "150"}}},
        {"blanks and signs before numbers", {"--geometry", " +1024x\t768"}, {}, kContinue, "", "",
         {{"width", "1024"}, {"height", "768"}}},
        {"leading zeros", {"--geometry", "0000000000000000001024x0768"}, {}, kContinue, "", "",
         {{"width", "1024"}, {"height", "768"}}},
        {"repeated: the last wins", {"--geometry", "800x600", "--geometry", "1024x768"}, {}, kContinue, "", "",
         {{"width", "1024"}, {"height", "768"}}},
        {"width too small", {"--geometry", "199x150"}, {}, kUsageExit, "", bad("199x150"), {}},
        {"height too small", {"--geometry", "200x149"}, {}, kUsageExit, "", bad("200x149"), {}},
        {"width too large", {"--geometry", "7681x4320"}, {}, kUsageExit, "", bad("7681x4320"), {}},
        {"height too large", {"--geometry", "7680x4321"}, {}, kUsageExit, "", bad("7680x4321"), {}},
        {"a further x", {"--geometry", "800x600x"}, {}, kUsageExit, "", bad("800x600x"), {}},
        {"trailing blank", {"--geometry", "800x600 "}, {}, kUsageExit, "", bad("800x600 "), {}},
        {"capital X", {"--geometry", "800X600"}, {}, kUsageExit, "", bad("800X600"), {}},
        {"blank before x", {"--geometry", "800 x600"}, {}, kUsageExit, "", bad("800 x600"), {}},
        {"no height", {"--geometry", "800x"}, {}, kUsageExit, "", bad("800x"), {}},
        {"negative", {"--geometry", "-800x600"}, {}, kUsageExit, "", bad("-800x600"), {}},
        {"empty after =", {"--geometry="}, {}, kUsageExit, "", bad(""), {}},
        {"embedded =", {"--geometry=800x600=1"}, {}, kUsageExit, "", bad("800x600=1"), {}},
        {"last argument", {"--geometry"}, {}, kUsageExit, "", usage_error("--geometry needs WxH"), {}},
        {"takes the next option as value", {"--geometry", "--fullscreen"}, {}, kUsageExit, "",
         bad("--fullscreen"), {{"fullscreen", "0"}}},
        // Would wrap to 800x600 in 32 bits: a number that does not fit is refused.
        {"wraps in 32 bits", {"--geometry", "4294968096x600"}, {}, kUsageExit, "", bad("4294968096x600"), {}},
        {"huge", {"--geometry", "800x99999999999999999999999999999"}, {}, kUsageExit, "",
         bad("800x99999999999999999999999999999"), {{"width", "0"}}},
        {"--fullscreen", {"--fullscreen", "--geometry", "1024x768"}, {}, kContinue, "", "",
         {{"fullscreen", "1"}, {"width", "1024"}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(OptionsParse, FilesVerbosityAndInterval)
{
    // One message serves text that is no number, such as "5s", and numbers outside the range, such
    // as "0" and "-1".
    auto bad_interval = [](const std::string& v) {
        return usage_error("invalid --interval '" + v + "' (must be a number > 0)");
    };
    // The last of --verbose and --quiet wins and the two do not add up: the result is 1 or -1, not
    // 0. An interval must be a number to its last character, so "2 " and "5s" are refused, while a
    // leading blank and an exponent are accepted. "nan" parses as a number but is not greater than
    // 0.
    const Case cases[] = {
        {"--screenshot", {"--screenshot", "out.png"}, {}, kContinue, "", "", {{"screenshot", "out.png"}}},
        {"--screenshot= empty", {"--screenshot="}, {}, kUsageExit, "", usage_error("--screenshot needs a file"), {}},
        {"--screenshot last", {"--screenshot"}, {}, kUsageExit, "", usage_error("--screenshot needs a file"), {}},
        {"--screenshot takes --help as a path", {"--screenshot", "--help"}, {}, kContinue, "", "",
         {{"screenshot", "--help"}}},
        {"--screenshot= keeps later =", {"--screenshot=a=b.png"}, {}, kContinue, "", "", {{"screenshot", "a=b.png"}}},
        {"--verbose then --quiet", {"--verbose", "--quiet"}, {}, kContinue, "", "", {{"verbosity", "-1"}}},
        {"--quiet then --verbose", {"--quiet", "--verbose"}, {}, kContinue, "", "", {{"verbosity", "1"}}},
        {"--logging", {"--logging", "dir/log.csv"}, {}, kContinue, "", "", {{"log", "dir/log.csv"}}},
        {"--logging= empty", {"--logging="}, {}, kUsageExit, "", usage_error("--logging needs a file"), {}},
        {"--logging last", {"--logging"}, {}, kUsageExit, "", usage_error("--logging needs a file"), {}},
        {"--interval 2.5", {"--interval", "2.5"}, {}, kContinue, "", "", {{"interval", "2.5"}}},
        {"--interval= exponent, leading blank", {"--interval= 1e-1"}, {}, kContinue, "", "", {{"interval", "0.1"}}},
        {"--interval 5s", {"--interval", "5s"}, {}, kUsageExit, "", bad_interval("5s"), {}},
        {"--interval 0", {"--interval", "0"}, {}, kUsageExit, "", bad_interval("0"), {}},
        {"--interval -1", {"--interval", "-1"}, {}, kUsageExit, "", bad_interval("-1"), {}},
        {"--interval= empty", {"--interval="}, {}, kUsageExit, "", bad_interval(""), {}},
        {"--interval nan", {"--interval", "nan"}, {}, kUsageExit, "", bad_interval("nan"), {}},
        {"--interval trailing blank", {"--interval", "2 "}, {}, kUsageExit, "", bad_interval("2 "), {}},
        {"--interval last", {"--interval"}, {}, kUsageExit, "", usage_error("--interval needs seconds"), {}},
    };
    for (const Case& c : cases) check(c);
}

// One file named by --logging and --screenshot, however it is spelt: refused before anything
// is written. Different files, a link's name and its target among them, are two files.
TEST(OptionsParse, LoggingAndScreenshotOnOneFile)
{
    const std::string dir = make_temp_dir("pyro-opt-same-");
    // Gives the "sub/.." spelling and the linked directory a real directory to pass through.
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // An empty file is enough, but it has to exist: link() below needs a file to give a second
    // name to.
    std::FILE* old = std::fopen((dir + "/old.png").c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fclose(old);
    // A relative target is resolved from the directory that holds the link, so this one leads to
    // old.png in the temporary directory, wherever the test is started.
    ASSERT_EQ(symlink("old.png", (dir + "/to-old.csv").c_str()), 0);
    // A second name for the same inode. There is no link to follow here, so comparing resolved
    // paths would take the two for different files.
    ASSERT_EQ(link((dir + "/old.png").c_str(), (dir + "/hard.csv").c_str()), 0);
    ASSERT_EQ(symlink("new.png", (dir + "/to-new.csv").c_str()), 0);  // dangling: new.png is still to come
    // Makes sublink/a and sub/a one file although a does not exist yet, so that the directory part
    // has to be resolved by itself.
    ASSERT_EQ(symlink("sub", (dir + "/sublink").c_str()), 0);
    // The message names the log file first whichever option came first, and shows both paths as
    // they were typed, not resolved.
    auto same = [](const std::string& log, const std::string& shot) {
        return usage_error("--logging '" + log + "' and --screenshot '" + shot + "' are the same file");
    };
    // Two paths and whether the parser must refuse them together; both are written as full paths
    // into the temporary directory.
    struct Pair {
        const char* what;
        std::string log, shot;
        bool refused;
    } pairs[] = {
        {"one new name", dir + "/x.png", dir + "/x.png", true},
        {"one name in a directory still to be made", dir + "/new/x", dir + "/new/x", true},
        {"./ and .. spellings", dir + "/sub/../x.png", dir + "/./x.png", true},
        {"link to an existing file", dir + "/to-old.csv", dir + "/old.png", true},
        {"hard link", dir + "/hard.csv", dir + "/old.png", true},
        {"link to a file still to be made", dir + "/to-new.csv", dir + "/new.png", true},
        {"through a linked directory", dir + "/sublink/a", dir + "/sub/a", true},
        {"two new files", dir + "/log.csv", dir + "/shot.png", false},
        {"a link and another file", dir + "/to-old.csv", dir + "/new.png", false},
    };
    for (const Pair& p : pairs) {
        // Runs the nine pairs in both orders, 18 children in all, since the clash can be seen only
        // once both options are known.
        for (bool log_first : {true, false}) {
            std::vector<std::string> args = {"--logging", p.log, "--screenshot", p.shot};
            // The reversed order also switches --logging to its "=" spelling, so both spellings
            // meet the check.
            if (!log_first) args = {"--screenshot", p.shot, "--logging=" + p.log};
            // Needs a name of its own because the Case keeps a bare pointer to its text, which
            // must stay valid while check() runs.
            const std::string what = std::string(p.what) + (log_first ? "" : ", --screenshot first");
            // A refused pair is a usage error with nothing on stdout. An accepted pair must leave
            // both paths exactly as given, so a link's name is not replaced by its target.
            if (p.refused)
                check({what.c_str(), args, {}, kUsageExit, "", same(p.log, p.shot), {}});
            else
                check({what.c_str(), args, {}, kContinue, "", "", {{"log", p.log}, {"screenshot", p.shot}}});
        }
    }
    // The parse made nothing.
    for (const char* name : {"/x.png", "/new", "/new.png", "/log.csv", "/sub/a"})
        EXPECT_FALSE(path_exists(dir + name)) << name;
    // --help before the pair still helps: errors come in argument order, this one last.
    check({"--help first", {"--help", "--logging", "a", "--screenshot", "a"}, {}, kSuccess, kUsage, "", {}});
    // Comes last, because the checks above look for files in this directory that a parse might
    // have created.
    remove_tree(dir);
}

TEST(OptionsParse, RenderMode)
{
    // For a word that is not a mode. An empty or absent value has its own message, "--render-mode
    // needs ...", spelt out in the rows below.
    auto bad = [](const std::string& v) {
        return usage_error("invalid --render-mode '" + v + "' (want immediate|dirty|retained)");
    };
    // Differs from the default, retained, so the resulting mode shows whether the environment, the
    // command line or the default decided.
    const Env env_immediate{{"FERNKIT_RENDER_MODE", "immediate"}};
    // --prerender, as a flag or as the mode word, gives retained even against "immediate". An
    // unknown word in the environment falls back to retained without an error, while the same word
    // on the command line is refused. The last row shows that a mode from the command line takes
    // effect only if the whole parse succeeds: "dirty" is followed by an error, so the
    // environment's "immediate" still rules.
    const Case cases[] = {
        {"environment alone", {}, env_immediate, kContinue, "", "", {{"mode", "immediate"}}},
        {"environment dirty", {}, {{"FERNKIT_RENDER_MODE", "dirty"}}, kContinue, "", "", {{"mode", "dirty"}}},
        {"unknown environment word", {}, {{"FERNKIT_RENDER_MODE", "Dirty"}}, kContinue, "", "",
         {{"mode", "retained"}}},
        {"prerender word", {"--render-mode", "prerender"}, env_immediate, kContinue, "", "",
         {{"mode", "retained"}, {"mode_word", "prerender"}}},
        {"immediate with --prerender", {"--render-mode", "immediate", "--prerender"}, {}, kContinue, "", "",
         {{"mode", "retained"}, {"prerender", "1"}}},
        {"command line wins", {"--render-mode=dirty"}, env_immediate, kContinue, "", "", {{"mode", "dirty"}}},
        {"--prerender alone", {"--prerender"}, env_immediate, kContinue, "", "", {{"mode", "retained"}}},
        {"--render-mode= empty", {"--render-mode="}, {}, kUsageExit, "",
         usage_error("--render-mode needs immediate|dirty|retained"), {}},
        {"--render-mode last", {"--render-mode"}, {}, kUsageExit, "",
         usage_error("--render-mode needs immediate|dirty|retained"), {}},
        {"upper case", {"--render-mode", "Immediate"}, {}, kUsageExit, "", bad("Immediate"), {}},
        {"embedded =", {"--render-mode=dirty=1"}, {}, kUsageExit, "", bad("dirty=1"), {{"mode_word", ""}}},
        {"an error leaves the mode alone", {"--render-mode", "dirty", "--bogus"}, env_immediate,
         kUsageExit, "", usage_error("unknown option --bogus"), {{"mode", "immediate"}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(OptionsParse, OtherArguments)
{
    // Words without two leading dashes go to the app in their order, and the common options
    // between them still act: --verbose in the first row sets the verbosity and is absent from
    // args. Words collected before an error stay collected, here "a". A lone "--" is looked up
    // like an option name and refused.
    const Case cases[] = {
        {"plain words, single dash and a lone dash", {"word", "-x", "-", "--verbose", "w2"}, {}, kContinue,
         "", "", {{"args", "word|-x|-|w2"}, {"verbosity", "1"}}},
        {"--foo", {"a", "--foo"}, {}, kUsageExit, "", usage_error("unknown option --foo"), {{"args", "a"}}},
        {"a lone -- is no end marker", {"--", "--help"}, {}, kUsageExit, "", usage_error("unknown option --"), {}},
    };
    for (const Case& c : cases) check(c);
}

// The value of each option in both spellings, empty, or an option word taken as the value;
// what the tables above leave out.
TEST(OptionsParse, EverySpellingOfEveryOption)
{
    // A word taken as a value loses its own meaning: after "--logging --quiet" the verbosity is
    // still 0, and a --logic used as the screenshot path does not end the options, so --foo behind
    // it is refused. A real --logic stops the reading of options but not the closing check that
    // log and screenshot differ. In "--theme=nord --theme" the first theme is already current when
    // the list is printed.
    const Case cases[] = {
        {"--logging= form", {"--logging=a.csv"}, {}, kContinue, "", "", {{"log", "a.csv"}}},
        {"--logging takes an option as its file", {"--logging", "--quiet"}, {}, kContinue, "", "",
         {{"log", "--quiet"}, {"verbosity", "0"}}},
        {"--interval takes an option as its value", {"--interval", "--verbose"}, {}, kUsageExit, "",
         usage_error("invalid --interval '--verbose' (must be a number > 0)"), {{"verbosity", "0"}}},
        {"--render-mode takes an option as its value", {"--render-mode", "--prerender"}, {}, kUsageExit,
         "", usage_error("invalid --render-mode '--prerender' (want immediate|dirty|retained)"),
         {{"prerender", "0"}}},
        {"--render-mode empty separate value", {"--render-mode", ""}, {}, kUsageExit, "",
         usage_error("--render-mode needs immediate|dirty|retained"), {}},
        {"--screenshot empty separate value", {"--screenshot", ""}, {}, kUsageExit, "",
         usage_error("--screenshot needs a file"), {}},
        {"--geometry empty separate value", {"--geometry", ""}, {}, kUsageExit, "",
         usage_error("invalid --geometry '' (want WxH, 200x150..7680x4320)"), {}},
        {"--theme= keeps a leading --", {"--theme=--verbose"}, {}, kUsageExit, "",
         unknown_theme("--verbose"), {{"verbosity", "0"}}},
        {"--theme takes an empty next argument", {"--theme", ""}, {}, kUsageExit, "", unknown_theme(""),
         {}},
        {"--theme takes a lone -", {"--theme", "-", "--theme"}, {}, kUsageExit, "", unknown_theme("-"),
         {}},
        {"--theme= then bare --theme lists", {"--theme=nord", "--theme"}, {}, kSuccess, kThemeList, "",
         {{"theme", "nord"}}},
        {"a value option eats --logic", {"--screenshot", "--logic", "--foo"}, {}, kUsageExit, "",
         usage_error("unknown option --foo"), {{"screenshot", "--logic"}, {"args", ""}}},
        {"--logic still meets the pair check", {"--logging", "same", "--screenshot", "same", "--logic"},
         {}, kUsageExit, "",
         usage_error("--logging 'same' and --screenshot 'same' are the same file"), {{"args", "--logic"}}},
        {"-h=1 is a plain word", {"-h=1"}, {}, kContinue, "", "", {{"args", "-h=1"}}},
    };
    for (const Case& c : cases) check(c);
}

// A flag with "=value", or a name one piece longer or shorter, is no common option: refused
// whole, before a later --help.
TEST(OptionsParse, NearNamesAreUnknownOptions)
{
    // The argument serves as case name, input and expected message at once. The wanted fields show
    // that a name which merely begins like a flag did not set that flag before being refused.
    for (const char* arg : {"--logic=1", "--version=1", "--fullscreen=1", "--verbose=", "--quiet=yes",
                            "--prerender=1", "--geometryx", "--render-modes=dirty", "--screen"})
        check({arg, {arg, "--help"}, {}, kUsageExit, "", usage_error(std::string("unknown option ") + arg),
               {{"fullscreen", "0"}, {"verbosity", "0"}, {"prerender", "0"}, {"args", ""}}});
}

TEST(OptionsParse, HostileArguments)
{
    // Far more digits than any number type holds: as a geometry it must be refused, as an interval
    // it overflows to infinity, which is greater than 0 and therefore accepted. It also shows that
    // messages and paths are not cut short.
    std::string long_value(100000, '9');
    // A valid two-byte UTF-8 character, then 0xff, which cannot occur in UTF-8, then a control
    // byte. In a message the first stays and the other two become \xff and \x01; in a stored path
    // the four bytes remain as they are.
    std::string bytes = "\xc3\xa9\xff\x01";
    const Case cases[] = {
        {"very long geometry", {"--geometry", long_value + "x600"}, {}, kUsageExit, "",
         usage_error("invalid --geometry '" + long_value + "x600' (want WxH, 200x150..7680x4320)"), {}},
        {"very long interval", {"--interval", long_value}, {}, kContinue, "", "", {{"interval", "inf"}}},
        {"very long unknown option", {"--" + long_value}, {}, kUsageExit, "",
         usage_error("unknown option --" + long_value), {}},
        {"non-ASCII theme name: UTF-8 kept, the rest escaped", {"--theme=" + bytes}, {}, kUsageExit, "",
         unknown_theme("\xc3\xa9\\xff\\x01"), {}},
        {"non-ASCII path kept byte for byte", {"--logging", bytes + ".csv"}, {}, kContinue, "", "",
         {{"log", bytes + ".csv"}}},
        {"long path", {"--screenshot=" + long_value}, {}, kContinue, "", "", {{"screenshot", long_value}}},
    };
    for (const Case& c : cases) check(c);
}

// What an argument brings along is echoed where the user can read it, never acted on by the
// terminal: control bytes and bytes outside UTF-8 as \xHH, printable text as it was.
TEST(OptionsParse, EchoedArgumentsCannotDriveTheTerminal)
{
    // An escape sequence that sets a terminal's window title, closed by the BEL byte. In the shown
    // form only the ESC and BEL bytes are replaced; the printable part between them stays.
    const std::string title = "\x1b]0;owned\x07", shown_title = "\\x1b]0;owned\\x07";
    // The geometry literal is split after \x9b because a hex escape takes in as many hex digits as
    // follow, and the "2" would join it. The bytes c2 9b are valid UTF-8 but encode a control
    // character, so both are escaped, as is the stray 9b. A backslash typed by the user is not
    // doubled, so the text \x1b in the last row comes out unchanged.
    const Case cases[] = {
        {"unknown option", {"--x" + title}, {}, kUsageExit, "", usage_error("unknown option --x" + shown_title), {}},
        {"geometry: C1 CSI as UTF-8 and as a byte", {"--geometry", "\xc2\x9b" "2J\x9b"}, {}, kUsageExit, "",
         usage_error("invalid --geometry '\\xc2\\x9b2J\\x9b' (want WxH, 200x150..7680x4320)"), {}},
        {"interval: a line feed and DEL", {"--interval=1\n\x7f"}, {}, kUsageExit, "",
         usage_error("invalid --interval '1\\x0a\\x7f' (must be a number > 0)"), {}},
        {"render mode", {"--render-mode", "\x1b[2J"}, {}, kUsageExit, "",
         usage_error("invalid --render-mode '\\x1b[2J' (want immediate|dirty|retained)"), {}},
        {"theme from the environment", {}, {{"FERNKIT_THEME", title}}, kUsageExit, "", unknown_theme(shown_title),
         {}},
        {"printable text, backslashes and UTF-8 as given", {"--temp\xc3\xa9rature\\x1b"}, {}, kUsageExit, "",
         usage_error("unknown option --temp\xc3\xa9rature\\x1b"), {}},
    };
    for (const Case& c : cases) check(c);
}

TEST(OptionsParse, ProgramWithoutSampledStateAndWithAppOptions)
{
    // An app without log columns, which turns --logging and --interval into errors, and with two
    // options of its own. An entry that ends in "=" matches whatever begins with it; an entry
    // without it must match the whole argument.
    AppDescriptor app{"tool", "0.3", "", {"--size=", "--exact"}, {}};
    // Has the shared block in common with kUsage but ends in the note that logging is not
    // supported, where the other lists the two logging options.
    const std::string usage = std::string("usage: tool [common options] [app options]\n") + kUsageBlock +
                              "  --logging/--interval   not supported by this app: one-shot file/content\n"
                              "operation, no sampled state (see README)\n";
    EXPECT_EQ(build_usage_text(app), usage);
    // Stands in for usage_error(), which would append the usage of pyrolark and not that of this
    // app.
    auto err = [&](const std::string& m) { return "error: " + m + "\n" + usage; };
    // Lack of support is reported before the value is looked at: "--logging=" and a final
    // "--interval" get this message, not the one about a value they need. App options reach the
    // app untouched and in order, with "v" passed on as a plain word. "--size" without "=" matches
    // neither entry and is unknown.
    const Case cases[] = {
        {"help", {"-h"}, {}, kSuccess, usage, "", {}},
        {"version", {"--version"}, {}, kSuccess, "tool 0.3\n", "", {}},
        {"--logging refused", {"--logging", "x.csv"}, {}, kUsageExit, "",
         err("--logging not supported by this app"), {}},
        {"--logging= refused before its value", {"--logging="}, {}, kUsageExit, "",
         err("--logging not supported by this app"), {}},
        {"--interval refused", {"--interval", "2"}, {}, kUsageExit, "",
         err("--interval not supported by this app (logging is N/A, see README)"), {}},
        {"--interval last refused before its value", {"--interval"}, {}, kUsageExit, "",
         err("--interval not supported by this app (logging is N/A, see README)"), {}},
        {"--interval= refused before its value", {"--interval=x"}, {}, kUsageExit, "",
         err("--interval not supported by this app (logging is N/A, see README)"), {}},
        {"a longer name is not refused as --logging", {"--loggingx"}, {}, kUsageExit, "",
         err("unknown option --loggingx"), {}},
        {"app options and their values", {"--size=3", "--exact", "v", "--size="}, {}, kContinue, "", "",
         {{"args", "--size=3|--exact|v|--size="}}},
        {"prefix entry needs its =", {"--size"}, {}, kUsageExit, "", err("unknown option --size"), {}},
        {"exact entry is exact", {"--exactly"}, {}, kUsageExit, "", err("unknown option --exactly"), {}},
    };
    for (const Case& c : cases) check(c, app);
}

TEST(OptionsParse, DescriptorAndUsageText)
{
    // The descriptor that the other tests use by default, checked here directly so that a wrong
    // entry shows up by itself and not just as a difference in the usage text.
    const AppDescriptor& app = pyrolark_descriptor();
    EXPECT_EQ(app.app_name, "pyrolark");
    EXPECT_EQ(app.app_version, kPyrolarkVersion);
    EXPECT_TRUE(app.app_options.empty());
    // The order counts too, as the CSV header in the usage lists the columns in this order.
    EXPECT_EQ(app.log_columns, (std::vector<std::string>{"max_temp_millic", "battery_percent"}));
    EXPECT_EQ(build_usage_text(app), kUsage);
    // The overload that takes the parts without a descriptor. The single column "a" ends up behind
    // timestamp,app,event in the header, and the text has no line about app options.
    EXPECT_EQ(build_usage_text("x", "", {"a"}),
              std::string("usage: x [common options] [app options]\n") + kUsageBlock +
                  "  --logging FILE.csv     CSV log (append; header timestamp,app,event,a)\n"
                  "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n");
    // Equal addresses mean that both calls return a reference to one shared object and not to
    // separate copies.
    EXPECT_EQ(&common_options(), &common_options());
}

TEST(OptionsParse, TakeOptionValue)
{
    // The 5 passed below is the length of this array. The index goes in and out by reference,
    // which is how the function reports whether it used up a second argument.
    const char* argv[] = {"p", "--x=a=b", "--x", "--y", "--z"};
    std::string v;
    int i = 1;
    // The value stands in the same argument, so the index stays at 1. It begins after the first
    // "=", which keeps the later one: "--x=a=b" gives "a=b".
    ASSERT_TRUE(take_option_value(argv[1], i, 5, argv, v));
    EXPECT_EQ(v, "a=b");
    EXPECT_EQ(i, 1);
    i = 2;
    // The value is the next argument, even though "--y" looks like an option. The index moves from
    // 2 to 3, onto the value, so a loop that then adds one goes on at 4.
    ASSERT_TRUE(take_option_value(argv[2], i, 5, argv, v));
    EXPECT_EQ(v, "--y");
    EXPECT_EQ(i, 3);
    i = 4;
    v = "kept";
    // Index 4 is the last argument, so no value follows. The call reports that and leaves the
    // index where it was.
    EXPECT_FALSE(take_option_value(argv[4], i, 5, argv, v));
    EXPECT_EQ(i, 4);
}

TEST(OptionsParse, ThemeListToAnyStream)
{
    // Runs in the test process itself, since printing the list to a given stream involves neither
    // the parser nor the environment.
    std::string dir = make_temp_dir("pyro-opt-");
    std::string path = dir + "/list";
    FILE* f = std::fopen(path.c_str(), "w");
    print_theme_list(f);
    // Closing writes out the buffered text; read before this, the file could still be empty or cut
    // short.
    std::fclose(f);
    EXPECT_EQ(read_file(path), kThemeList);
    remove_tree(dir);
}
