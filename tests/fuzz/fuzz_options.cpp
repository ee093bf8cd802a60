// parse_common_options on random argument vectors and environments. After a Continue the
// options and the process-wide theme, render mode and rounded preset must agree with what the
// arguments asked for; after an exit outcome nothing process-wide may have moved. All of that
// state is put back before every run so each input behaves the same alone and in a sequence.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/options.h"
#include "tests/fuzz/fuzz_check.h"
#include "toolkit/render/render_mode.h"
#include "toolkit/render/theme.h"

namespace {

const char* const kOptionWords[] = {
    "--help", "-h", "--version", "--theme", "--geometry", "--fullscreen", "--screenshot",
    "--verbose", "--quiet", "--logging", "--interval", "--prerender", "--render-mode", "--logic",
    "--", "-", "-x", "word", "--x", "--y=", "--yes",
};
const char* const kValueWords[] = {
    "immediate", "dirty", "retained", "prerender", "Retained", "7680x4320", "200x150", "199x150",
    "800x600x", "800X600", "800x600 ", " 800x600", "+800x+600", "2147483648x600",
    "-4294966496x600", "2.5", "5s", "0", "-1", "inf", "nan", "1e-300", "1e400", "0x10", " 2", "",
    "a.csv", "dir/shot.png", "0", "off", "1",
};
const char* const kEnvNames[] = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};

// setenv copies every new value and glibc never frees the old ones, so millions of inputs would
// grow the heap without end. Each variable lives in one fixed buffer instead, handed to putenv
// once per run and rewritten in place: the environment points into it and nothing is allocated.
constexpr size_t kEnvValueMax = 64;
char g_env[3][32 + kEnvValueMax + 1];

void env_put(int i, const std::string& value)
{
    std::snprintf(g_env[i], sizeof g_env[i], "%s=%s", kEnvNames[i], value.c_str());
    putenv(g_env[i]);
}

std::string pick_word(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        int i = in.ConsumeIntegralInRange<int>(0, kThemeCount - 1);
        return kThemes[i].name;
    }
    case 1:
        return kValueWords[in.ConsumeIntegralInRange<size_t>(0, std::size(kValueWords) - 1)];
    default:
        return in.ConsumeRandomLengthString(40);
    }
}

std::string pick_argument(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1: {
        std::string a = kOptionWords[in.ConsumeIntegralInRange<size_t>(0, std::size(kOptionWords) - 1)];
        if (in.ConsumeBool()) a += "=" + pick_word(in);
        return a;
    }
    case 2:
        return pick_word(in);
    default:
        return in.ConsumeRandomLengthString(60);
    }
}

bool rounded_switch_off(const char* v)
{
    return v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0);
}

// Parser output is not under test here; keep the fuzzer's own stderr readable.
struct SilencedOutput {
    int saved_out, saved_err;
    SilencedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out = dup(1);
        saved_err = dup(2);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~SilencedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);

    set_current_theme(nullptr);
    style_metrics_reset();
    const RenderMode before = RenderMode(in.ConsumeIntegralInRange(0, 2));
    set_render_mode(before);  // also keeps render_mode() from reading the environment later
    std::string env_values[3];
    bool env_set[3] = {};
    for (int i = 0; i < 3; ++i) {
        unsetenv(kEnvNames[i]);
        if (in.ConsumeBool()) {
            // What the environment can hold: the text up to its first NUL.
            env_values[i] = pick_word(in).c_str();
            env_values[i].resize(std::min(env_values[i].size(), kEnvValueMax));
            env_set[i] = true;
            env_put(i, env_values[i]);
        }
    }

    static const AppDescriptor plain_app{"plainapp", "0.1", "", {"--x", "--y="}, {}};
    const AppDescriptor& app = in.ConsumeBool() ? pyrolark_descriptor() : plain_app;

    std::vector<std::string> args{"pyrolark"};
    const int count = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) args.push_back(pick_argument(in));
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    CommonOptions options;
    ParseOutcome outcome;
    {
        SilencedOutput quiet;
        outcome = parse_common_options(int(args.size()), argv.data(), app, options);
    }

    FUZZ_CHECK(outcome == ParseOutcome::Continue || outcome == ParseOutcome::ExitSuccess ||
                   outcome == ParseOutcome::ExitUsage,
               "outcome %d", int(outcome));
    FUZZ_CHECK(options.app_args.size() < args.size(), "%zu app args", options.app_args.size());
    const Theme* theme = current_theme();
    if (theme)
        FUZZ_CHECK(theme >= kThemes && theme < kThemes + kThemeCount, "theme not a table row");

    if (outcome != ParseOutcome::Continue) {
        FUZZ_CHECK(render_mode() == before, "render mode moved on an exit outcome");
        FUZZ_CHECK(!style_metrics().rounded, "rounded preset applied on an exit outcome");
        return 0;
    }
    FUZZ_CHECK((options.width == 0 && options.height == 0) ||
                   (options.width >= 200 && options.width <= 7680 && options.height >= 150 &&
                    options.height <= 4320),
               "geometry %dx%d", options.width, options.height);
    FUZZ_CHECK(options.log_interval_s > 0, "interval %g", options.log_interval_s);
    FUZZ_CHECK(options.verbosity >= -1 && options.verbosity <= 1, "verbosity %d", options.verbosity);
    if (app.log_columns.empty())
        FUZZ_CHECK(options.log_path.empty() && options.log_interval_s == 5.0,
                   "logging taken by an app without log columns");
    if (!options.log_path.empty())
        FUZZ_CHECK(options.log_path != options.screenshot_path, "'%s' taken as log and screenshot",
                   options.log_path.c_str());
    if (!theme)
        FUZZ_CHECK(!env_set[0] || env_values[0].c_str()[0] == '\0',
                   "FERNKIT_THEME '%s' neither taken nor refused", env_values[0].c_str());

    RenderMode expected = before;
    if (!options.render_mode_word.empty()) {
        RenderMode mapped;
        FUZZ_CHECK(render_mode_from_word(options.render_mode_word.c_str(), mapped),
                   "render mode word '%s' kept", options.render_mode_word.c_str());
        expected = options.prerender ? RenderMode::Retained : mapped;
    } else if (options.prerender) {
        expected = RenderMode::Retained;
    }
    FUZZ_CHECK(render_mode() == expected, "render mode %d, expected %d", int(render_mode()),
               int(expected));
    const bool rounded_wanted =
        theme && !(env_set[2] && rounded_switch_off(env_values[2].c_str()));
    FUZZ_CHECK(style_metrics().rounded == rounded_wanted, "rounded preset %d, expected %d",
               int(style_metrics().rounded), int(rounded_wanted));
    return 0;
}
