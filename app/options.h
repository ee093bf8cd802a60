// The family's common command-line options: one parser shared by every quarrydesk program.
// It never opens the display, so help, version and the theme list work without X.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/render/theme.h"

// What a program tells the parser about itself.
struct AppDescriptor {
    std::string app_name;
    std::string app_version;
    std::string usage_extra;               // one line after the usage line; may be empty
    std::vector<std::string> app_options;  // extra spellings; "x=" also takes every "x=..."
    std::vector<std::string> log_columns;  // empty: no sampled state, --logging/--interval refused
    // An environment variable naming one more file the program writes; empty: none. No two of
    // it, --logging and --screenshot may name one file.
    std::string output_env = {};
};

struct CommonOptions {
    int32_t width = 0;   // 0: the default 960
    int32_t height = 0;  // 0: the default 680
    bool fullscreen = false;
    std::string screenshot_path;
    int32_t verbosity = 0;  // 1 verbose, 0 normal, -1 quiet
    std::string log_path;
    double log_interval_s = 5.0;
    std::string render_mode_word;
    bool prerender = false;
    std::vector<std::string> app_args;  // everything handed through to the program
};

// The one process-wide instance, filled once by the parser in main.
CommonOptions& common_options();

// This program's constant description.
const AppDescriptor& pyrolark_descriptor();

enum class ParseOutcome { Continue = 0, ExitSuccess = 1, ExitUsage = 2 };

// Reads argv[1..argc-1] into `options`; sets the current theme, the render mode and the
// rounded preset. Help, version and theme list go to stdout, errors to stderr.
ParseOutcome parse_common_options(int argc, const char* const* argv, const AppDescriptor& app,
                                  CommonOptions& options);

std::string build_usage_text(const std::string& app_name, const std::string& usage_extra,
                             const std::vector<std::string>& log_columns);
std::string build_usage_text(const AppDescriptor& app);

// "error: <message>\n" and the usage text on stderr, the message's control bytes and bytes
// outside UTF-8 escaped (terminal_escaped); always ExitUsage.
ParseOutcome report_usage_error(const AppDescriptor& app, const std::string& message);

// The text after the first "=" of `argument`, else argv[index + 1] whatever it looks like
// (index then moves past it). False when neither exists.
bool take_option_value(const char* argument, int& index, int argc, const char* const* argv,
                       std::string& value);

// The header line, then one line per theme in table order.
void print_theme_list(FILE* stream);

// "WxH" with both numbers in range (200..7680 by 150..4320); false for anything else.
bool parse_geometry(const std::string& text, int32_t& width, int32_t& height);
