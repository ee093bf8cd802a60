#include "app/options.h"

#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/render/render_mode.h"

CommonOptions& common_options()
{
    static CommonOptions options;
    return options;
}

const AppDescriptor& pyrolark_descriptor()
{
    static const AppDescriptor app{
        "pyrolark", "1.0.0", "app options: none (GUI app; common options above)", {},
        {"max_temp_millic", "battery_percent"}};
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
    std::fprintf(stderr, "error: %s\n%s", message.c_str(), build_usage_text(app).c_str());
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
    const char* begin = text.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end != begin + text.size() || !(v > 0)) return false;
    seconds = v;
    return true;
}

static ParseOutcome report_unknown_theme(const char* name)
{
    std::fprintf(stderr, "error: unknown theme '%s'\n", name);
    print_theme_list(stderr);
    return ParseOutcome::ExitUsage;
}

static ParseOutcome choose_theme(const char* name, CommonOptions& options)
{
    const Theme* theme = theme_find(name);
    options.theme = theme;
    if (!theme) return report_unknown_theme(name);
    set_current_theme(theme);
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

// Where `path` leads: links followed as far as they go and the directory made canonical, so a
// file that does not exist yet compares by the name it will be created under.
static std::string resolved_path(std::string path)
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

static ParseOutcome finish_parse(CommonOptions& options)
{
    if (!options.theme) {
        const char* env = std::getenv("FERNKIT_THEME");
        if (env && *env && choose_theme(env, options) != ParseOutcome::Continue)
            return ParseOutcome::ExitUsage;
    }
    if (!options.render_mode_word.empty()) {
        RenderMode mode = RenderMode::retained;
        render_mode_from_word(options.render_mode_word.c_str(), mode);
        set_render_mode(options.prerender ? RenderMode::retained : mode);
    } else if (options.prerender) {
        set_render_mode(RenderMode::retained);
    }
    apply_rounded_preset(options.theme);
    return ParseOutcome::Continue;
}

ParseOutcome parse_common_options(int argc, const char* const* argv, const AppDescriptor& app,
                                  CommonOptions& options)
{
    const bool sampled = !app.log_columns.empty();
    std::string value;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) break;
        if (is_option(arg, "--logic")) {
            for (; i < argc && argv[i]; ++i) options.app_args.emplace_back(argv[i]);
            break;
        }
        if (is_option(arg, "--help") || is_option(arg, "-h")) {
            std::fputs(build_usage_text(app).c_str(), stdout);
            std::fflush(stdout);
            return ParseOutcome::ExitSuccess;
        }
        if (is_option(arg, "--version")) {
            std::printf("%s %s\n", app.app_name.c_str(), app.app_version.c_str());
            std::fflush(stdout);
            return ParseOutcome::ExitSuccess;
        }
        if (is_option_with_value(arg, "--theme")) {
            const char* name;
            if (arg[7] == '=') {
                name = arg + 8;
            } else if (i + 1 >= argc || !argv[i + 1] || starts_with(argv[i + 1], "--")) {
                print_theme_list(stdout);
                return ParseOutcome::ExitSuccess;
            } else {
                name = argv[++i];
            }
            if (choose_theme(name, options) != ParseOutcome::Continue) return ParseOutcome::ExitUsage;
            continue;
        }
        if (is_option_with_value(arg, "--geometry")) {
            if (!take_option_value(arg, i, argc, argv, value))
                return report_usage_error(app, "--geometry needs WxH");
            if (!parse_geometry(value, options.width, options.height))
                return report_usage_error(
                    app, "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
            continue;
        }
        if (is_option(arg, "--fullscreen")) {
            options.fullscreen = true;
            continue;
        }
        if (is_option_with_value(arg, "--screenshot")) {
            if (!take_option_value(arg, i, argc, argv, value) || value.empty())
                return report_usage_error(app, "--screenshot needs a file");
            options.screenshot_path = value;
            continue;
        }
        if (is_option(arg, "--verbose")) {
            options.verbosity = 1;
            continue;
        }
        if (is_option(arg, "--quiet")) {
            options.verbosity = -1;
            continue;
        }
        if (is_option_with_value(arg, "--logging")) {
            if (!sampled) return report_usage_error(app, "--logging not supported by this app");
            if (!take_option_value(arg, i, argc, argv, value) || value.empty())
                return report_usage_error(app, "--logging needs a file");
            options.log_path = value;
            continue;
        }
        if (is_option_with_value(arg, "--interval")) {
            if (!sampled)
                return report_usage_error(
                    app, "--interval not supported by this app (logging is N/A, see README)");
            if (!take_option_value(arg, i, argc, argv, value))
                return report_usage_error(app, "--interval needs seconds");
            if (!parse_interval(value, options.log_interval_s))
                return report_usage_error(app,
                                          "invalid --interval '" + value + "' (must be a number > 0)");
            continue;
        }
        if (is_option(arg, "--prerender")) {
            options.prerender = true;
            continue;
        }
        if (is_option_with_value(arg, "--render-mode")) {
            if (!take_option_value(arg, i, argc, argv, value) || value.empty())
                return report_usage_error(app, "--render-mode needs immediate|dirty|retained");
            RenderMode mode;
            if (!render_mode_from_word(value.c_str(), mode))
                return report_usage_error(
                    app, "invalid --render-mode '" + value + "' (want immediate|dirty|retained)");
            options.render_mode_word = value;
            continue;
        }
        if (starts_with(arg, "--") && !app_option_accepts(app, arg))
            return report_usage_error(app, std::string("unknown option ") + arg);
        options.app_args.emplace_back(arg);
    }
    // The screenshot would overwrite the log, or the log's lines land after the PNG's end.
    if (!options.log_path.empty() && !options.screenshot_path.empty() &&
        same_file(options.log_path, options.screenshot_path))
        return report_usage_error(app, "--logging '" + options.log_path + "' and --screenshot '" +
                                           options.screenshot_path + "' are the same file");
    return finish_parse(options);
}
