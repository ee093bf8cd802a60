#include "app/options.h"

#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/number.h"
#include "posix/terminal.h"
#include "pyro_version.h"
#include "toolkit/render/render_mode.h"

CommonOptions& common_options()
{
    static CommonOptions options;
    return options;
}

const AppDescriptor& pyrolark_descriptor()
{
    static const AppDescriptor app{
        "pyrolark", kPyrolarkVersion, "app options: none (GUI app; common options above)", {},
        {"max_temp_millic", "battery_percent"}, "PYROLARK_METRICS_FILE"};
    return app;
}

static bool starts_with(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

static bool is_option(const char* arg, const char* name)
{
    return std::strcmp(arg, name) == 0;
}

// The bare name, or the name followed by "=" and a value.
static bool is_option_with_value(const char* arg, const char* name)
{
    size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

std::string build_usage_text(const std::string& app_name, const std::string& usage_extra,
                             const std::vector<std::string>& log_columns)
{
    std::string t = "usage: " + app_name + " [common options] [app options]\n";
    if (!usage_extra.empty()) t += usage_extra + "\n";
    t += "common options:\n"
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
    if (log_columns.empty()) {
        t += "  --logging/--interval   not supported by this app: one-shot file/content\n"
             "operation, no sampled state (see README)\n";
    } else {
        t += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
        for (const std::string& c : log_columns) t += "," + c;
        t += ")\n"
             "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    }
    return t;
}

std::string build_usage_text(const AppDescriptor& app)
{
    return build_usage_text(app.app_name, app.usage_extra, app.log_columns);
}

ParseOutcome report_usage_error(const AppDescriptor& app, const std::string& message)
{
    // Messages quote the arguments: their control bytes must not reach the terminal.
    std::fprintf(stderr, "error: %s\n%s", terminal_escaped(message).c_str(), build_usage_text(app).c_str());
    std::fflush(stderr);
    return ParseOutcome::ExitUsage;
}

bool take_option_value(const char* argument, int& index, int argc, const char* const* argv,
                       std::string& value)
{
    if (const char* eq = std::strchr(argument, '=')) {
        value = eq + 1;
        return true;
    }
    if (index + 1 < argc) {
        value = argv[++index];
        return true;
    }
    return false;
}

void print_theme_list(FILE* stream)
{
    std::fputs("Available themes (--theme <name> or FERNKIT_THEME=<name>):\n", stream);
    for (const Theme& t : kThemes)
        std::fprintf(stream, "  %-20s %s (%s)\n", t.name, t.description, t.dark ? "dark" : "light");
    std::fflush(stream);
}

// As "%dx%d%c" yielding exactly two conversions, without scanf's undefined behaviour on
// numbers that do not fit: those are refused.
static bool scan_int(const char*& p, int32_t& out)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    bool fits = true;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*p - '0');
        if (v > int64_t(INT32_MAX) + 1) fits = false;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) fits = false;
    out = fits ? int32_t(v) : 0;
    return fits;
}

bool parse_geometry(const std::string& text, int32_t& width, int32_t& height)
{
    const char* p = text.c_str();
    int32_t w = 0, h = 0;
    if (!scan_int(p, w) || *p++ != 'x' || !scan_int(p, h)) return false;
    // Embedded NULs cannot come from argv, but a string may carry one.
    if (p != text.c_str() + text.size()) return false;
    if (w < 200 || w > 7680 || h < 150 || h > 4320) return false;
    width = w;
    height = h;
    return true;
}

static bool parse_interval(const std::string& text, double& seconds)
{
    const NumberRead n = number_read(text.c_str());
    if (!n.whole || !(n.value > 0)) return false;
    seconds = n.value;
    return true;
}

static ParseOutcome report_unknown_theme(const char* name)
{
    std::fprintf(stderr, "error: unknown theme '%s'\n", terminal_escaped(name).c_str());
    print_theme_list(stderr);
    return ParseOutcome::ExitUsage;
}

static ParseOutcome choose_theme(const char* name)
{
    const Theme* theme = theme_find(name);
    set_current_theme(theme);
    if (!theme) return report_unknown_theme(name);
    return ParseOutcome::Continue;
}

static bool app_option_accepts(const AppDescriptor& app, const char* arg)
{
    for (const std::string& o : app.app_options) {
        if (o == arg) return true;
        if (!o.empty() && o.back() == '=' && starts_with(arg, o.c_str())) return true;
    }
    return false;
}

// `path` after its own symbolic links, at most 40 hops: the kernel's own limit.
static std::string path_follow_links(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) break;
        target[n] = '\0';
        size_t slash = path.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            path = target;
        else
            path = path.substr(0, slash + 1) + target;
    }
    return path;
}

// Where `path` leads: links followed as far as they go and the directory made canonical, so a
// file that does not exist yet compares by the name it will be created under.
static std::string resolved_path(const std::string& name)
{
    const std::string path = path_follow_links(name);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return path;  // a directory still to be made: only the words can be compared
    std::string out = real;
    std::free(real);
    if (out.back() != '/') out += '/';
    return out + base;
}

// Two names of one file: the same inode when both exist, else the same resolved path.
static bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolved_path(a) == resolved_path(b);
}

namespace {

// Everything a row's handler may read or move: the program, the record being filled and the
// position in argv (a handler that takes the next argument moves past it).
struct ParseState {
    const AppDescriptor& app;
    CommonOptions& options;
    int argc;
    const char* const* argv;
    int index;
};

// How a row takes its value.
enum class ValueForm {
    None,        // the name alone, exactly: "--fullscreen=1" is an unknown option
    Text,        // "name=value" or the next argument whatever it looks like; may be empty
    NonEmpty,    // as text; an empty value counts as missing
    NameOrList,  // "name=value" or the next argument unless it begins with "--"; else the list
};

struct OptionRow {
    const char* name;
    ParseOutcome (*apply)(ParseState& s, const std::string& value);
    ValueForm form = ValueForm::None;
    const char* missing = nullptr;      // usage error when the value is missing
    const char* unsupported = nullptr;  // usage error, before any value, without log columns
};

}  // namespace

static ParseOutcome logic_apply(ParseState& s, const std::string&)
{
    // Nothing from here on is examined, not even a later --help.
    for (; s.index < s.argc && s.argv[s.index]; ++s.index)
        s.options.app_args.emplace_back(s.argv[s.index]);
    s.index = s.argc;  // also ends the caller's loop when a null stopped this one
    return ParseOutcome::Continue;
}

template <bool CommonOptions::*flag>
static ParseOutcome flag_set(ParseState& s, const std::string&)
{
    s.options.*flag = true;
    return ParseOutcome::Continue;
}

template <int32_t level>
static ParseOutcome verbosity_set(ParseState& s, const std::string&)
{
    s.options.verbosity = level;
    return ParseOutcome::Continue;
}

template <std::string CommonOptions::*path>
static ParseOutcome path_store(ParseState& s, const std::string& value)
{
    s.options.*path = value;
    return ParseOutcome::Continue;
}

static ParseOutcome help_apply(ParseState& s, const std::string&)
{
    std::fputs(build_usage_text(s.app).c_str(), stdout);
    std::fflush(stdout);
    return ParseOutcome::ExitSuccess;
}

static ParseOutcome version_apply(ParseState& s, const std::string&)
{
    std::printf("%s %s\n", s.app.app_name.c_str(), s.app.app_version.c_str());
    std::fflush(stdout);
    return ParseOutcome::ExitSuccess;
}

static ParseOutcome theme_apply(ParseState&, const std::string& name)
{
    return choose_theme(name.c_str());
}

static ParseOutcome geometry_apply(ParseState& s, const std::string& value)
{
    if (parse_geometry(value, s.options.width, s.options.height)) return ParseOutcome::Continue;
    return report_usage_error(s.app,
                              "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
}

static ParseOutcome interval_apply(ParseState& s, const std::string& value)
{
    if (parse_interval(value, s.options.log_interval_s)) return ParseOutcome::Continue;
    return report_usage_error(s.app, "invalid --interval '" + value + "' (must be a number > 0)");
}

static ParseOutcome render_mode_word_apply(ParseState& s, const std::string& word)
{
    RenderMode mode;
    if (!render_mode_from_word(word.c_str(), mode))
        return report_usage_error(
            s.app, "invalid --render-mode '" + word + "' (want immediate|dirty|retained)");
    s.options.render_mode_word = word;
    return ParseOutcome::Continue;
}

// One row per common option; an argument no row matches goes to argument_pass.
constexpr OptionRow kOptionRows[] = {
    {"--logic", logic_apply},
    {"--help", help_apply},
    {"-h", help_apply},
    {"--version", version_apply},
    {"--theme", theme_apply, ValueForm::NameOrList},
    {"--geometry", geometry_apply, ValueForm::Text, "--geometry needs WxH"},
    {"--fullscreen", flag_set<&CommonOptions::fullscreen>},
    {"--screenshot", path_store<&CommonOptions::screenshot_path>, ValueForm::NonEmpty,
     "--screenshot needs a file"},
    {"--verbose", verbosity_set<1>},
    {"--quiet", verbosity_set<-1>},
    {"--logging", path_store<&CommonOptions::log_path>, ValueForm::NonEmpty,
     "--logging needs a file", "--logging not supported by this app"},
    {"--interval", interval_apply, ValueForm::Text, "--interval needs seconds",
     "--interval not supported by this app (logging is N/A, see README)"},
    {"--prerender", flag_set<&CommonOptions::prerender>},
    {"--render-mode", render_mode_word_apply, ValueForm::NonEmpty,
     "--render-mode needs immediate|dirty|retained"},
};

static const OptionRow* option_find(const char* arg)
{
    for (const OptionRow& row : kOptionRows) {
        bool match = row.form == ValueForm::None ? is_option(arg, row.name)
                                                 : is_option_with_value(arg, row.name);
        if (match) return &row;
    }
    return nullptr;
}

// The value as the row's form takes it; false when there is none, or an empty one where
// that counts as none.
static bool option_take_value(const OptionRow& row, ParseState& s, std::string& value)
{
    const char* arg = s.argv[s.index];
    if (row.form == ValueForm::NameOrList) {
        const char* after_name = arg + std::strlen(row.name);
        const char* next = s.index + 1 < s.argc ? s.argv[s.index + 1] : nullptr;
        if (*after_name == '=') {
            value = after_name + 1;
        } else if (next && !starts_with(next, "--")) {
            value = next;
            ++s.index;
        } else {
            return false;
        }
        return true;
    }
    if (!take_option_value(arg, s.index, s.argc, s.argv, value)) return false;
    return !(row.form == ValueForm::NonEmpty && value.empty());
}

static ParseOutcome option_apply(const OptionRow& row, ParseState& s)
{
    if (row.unsupported && s.app.log_columns.empty())
        return report_usage_error(s.app, row.unsupported);
    std::string value;
    if (row.form != ValueForm::None && !option_take_value(row, s, value)) {
        if (row.form == ValueForm::NameOrList) {  // bare --theme
            print_theme_list(stdout);
            return ParseOutcome::ExitSuccess;
        }
        return report_usage_error(s.app, row.missing);
    }
    return row.apply(s, value);
}

// A word that is no common option goes to the program, unless it looks like an option the
// program did not declare.
static ParseOutcome argument_pass(ParseState& s, const char* arg)
{
    if (starts_with(arg, "--") && !app_option_accepts(s.app, arg))
        return report_usage_error(s.app, std::string("unknown option ") + arg);
    s.options.app_args.emplace_back(arg);
    return ParseOutcome::Continue;
}

static ParseOutcome arguments_parse(ParseState& s)
{
    for (s.index = 1; s.index < s.argc && s.argv[s.index]; ++s.index) {
        const char* arg = s.argv[s.index];
        const OptionRow* row = option_find(arg);
        ParseOutcome r = row ? option_apply(*row, s) : argument_pass(s, arg);
        if (r != ParseOutcome::Continue) return r;
    }
    return ParseOutcome::Continue;
}

// Two outputs in one file destroy each other: the screenshot overwrites the log, the log's lines
// land after the PNG's end, the metrics file replaces either whole. Checked before anything is
// opened, so nothing is written.
static ParseOutcome output_paths_check(const AppDescriptor& app, const CommonOptions& options)
{
    struct Output {
        std::string what, path;
    };
    std::vector<Output> outputs = {{"--logging", options.log_path}, {"--screenshot", options.screenshot_path}};
    if (!app.output_env.empty()) {
        const char* env = std::getenv(app.output_env.c_str());
        outputs.push_back({app.output_env, env ? env : ""});
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            const Output &a = outputs[i], &b = outputs[j];
            if (!a.path.empty() && !b.path.empty() && same_file(a.path, b.path))
                return report_usage_error(app, a.what + " '" + a.path + "' and " + b.what + " '" + b.path +
                                                   "' are the same file");
        }
    return ParseOutcome::Continue;
}

static ParseOutcome theme_from_environment()
{
    const char* env = std::getenv("FERNKIT_THEME");
    if (!env || !*env) return ParseOutcome::Continue;
    return choose_theme(env);
}

// The only write of the render mode, so the command line wins over FERNKIT_RENDER_MODE.
static void render_mode_from_options(const CommonOptions& options)
{
    if (!options.render_mode_word.empty()) {
        RenderMode mode = RenderMode::Retained;
        render_mode_from_word(options.render_mode_word.c_str(), mode);
        set_render_mode(options.prerender ? RenderMode::Retained : mode);
    } else if (options.prerender) {
        set_render_mode(RenderMode::Retained);
    }
}

ParseOutcome parse_common_options(int argc, const char* const* argv, const AppDescriptor& app,
                                  CommonOptions& options)
{
    set_current_theme(nullptr);  // the toolkit holds the chosen theme; none until one is found
    ParseState s{app, options, argc, argv, 1};
    ParseOutcome r = arguments_parse(s);
    if (r == ParseOutcome::Continue) r = output_paths_check(app, options);
    if (r == ParseOutcome::Continue && !current_theme()) r = theme_from_environment();
    if (r != ParseOutcome::Continue) return r;
    render_mode_from_options(options);
    apply_rounded_preset(current_theme());
    return ParseOutcome::Continue;
}
