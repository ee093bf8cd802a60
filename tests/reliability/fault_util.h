// Helpers of the fault and load tests: the shape of a finished event log, the resident memory
// of a running program, run counts taken from the environment so the report can run more,
// and "figure:" lines that tests/reliability/report collects.
// Header-only.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/process.h"

// A count from the environment (the report raises them), else the suite's default.
inline int env_count(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return (*end == '\0' && n > 0 && n < 1000000) ? int(n) : fallback;
}

// One line the report picks up: "figure: <name> key=value ...".
inline void print_figure(const char* name, const char* fmt, ...)
{
    char body[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    std::printf("figure: %s %s\n", name, body);
    std::fflush(stdout);
}

inline bool is_log_stamp(const std::string& s)
{
    static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != sizeof kShape - 1) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (kShape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != kShape[i]) return false;
    return true;
}

// A value field of this program's log: a decimal integer, or empty.
inline bool is_log_value(const std::string& s)
{
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i == 1 && s.size() == 1) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "sample", "shutdown", or empty when the line is not a whole event line of this program.
inline std::string log_line_event(const std::string& line)
{
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        size_t comma = line.find(',', at);
        f.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (f.size() != 5 || !is_log_stamp(f[0]) || f[1] != "pyrolark") return "";
    if (f[2] == "sample" && is_log_value(f[3]) && is_log_value(f[4])) return "sample";
    if (f[2] == "shutdown" && f[3].empty() && f[4].empty()) return "shutdown";
    return "";
}

inline const char* kLogHeader = "timestamp,app,event,max_temp_millic,battery_percent";

// What is wrong with a finished log, or empty: the header, then whole sample lines, and the one
// shutdown line last (unless shutdown_expected is false: then no shutdown line at all).
inline std::string log_fault(const std::string& text, bool shutdown_expected = true)
{
    if (text.empty()) return "empty log";
    if (text.back() != '\n') return "last line has no line end (torn)";
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines[0] != kLogHeader) return "first line is not the header: '" + lines[0] + "'";
    int shutdowns = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string event = log_line_event(lines[i]);
        if (event.empty()) return "line " + std::to_string(i + 1) + " is torn or foreign: '" + lines[i] + "'";
        if (event == "shutdown") {
            ++shutdowns;
            if (i + 1 != lines.size()) return "a line follows the shutdown line";
        }
    }
    if (shutdown_expected && shutdowns != 1) return std::to_string(shutdowns) + " shutdown lines";
    if (!shutdown_expected && shutdowns != 0) return "a shutdown line on a full file system";
    return "";
}

// VmRSS of a process in KiB, -1 when it cannot be read.
inline long rss_kib(pid_t pid)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// The child's ASAN_OPTIONS with more appended. Freed blocks otherwise wait in the sanitizer's
// quarantine (up to 256 MiB), which would show as growth in a memory figure.
inline std::pair<std::string, std::string> asan_options_with(const char* more)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string v = asan ? asan : "";
    if (!v.empty()) v += ':';
    return {"ASAN_OPTIONS", v + more};
}

inline bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Counts occurrences of `needle` in a growing text without rescanning what was counted.
struct OutputCounter {
    std::string needle;
    size_t scanned = 0;
    size_t count = 0;
    size_t last_at = std::string::npos;

    size_t update(const std::string& text)
    {
        // Resume a little before the end of the last scan: a needle may straddle it.
        size_t from = scanned >= needle.size() ? scanned - needle.size() + 1 : 0;
        for (size_t p = text.find(needle, from); p != std::string::npos; p = text.find(needle, p + 1)) {
            if (last_at != std::string::npos && p <= last_at) continue;
            ++count;
            last_at = p;
        }
        scanned = text.size();
        return count;
    }

    // Drops the counted part of `text` (keeping what a needle could still start in).
    void drop_scanned(std::string& text)
    {
        const size_t keep = needle.size() - 1;
        if (scanned <= keep) return;
        const size_t n = scanned - keep;
        text.erase(0, n);
        scanned -= n;
        last_at = (last_at != std::string::npos && last_at >= n) ? last_at - n : std::string::npos;
    }
};
