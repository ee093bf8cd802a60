#include "app/entry_settings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/session/session.h"
#include "monitor/monitor.h"
#include "posix/number.h"

namespace {

// Longer than any number a person types here; refusing it unread keeps the check made on
// every key cheap however much is pasted.
constexpr size_t kLongestSetting = 64;

const char* kind_name(SettingKind kind) { return kind == SettingKind::Interval ? "interval" : "throttle"; }
const char* kind_unit(SettingKind kind) { return kind == SettingKind::Interval ? "s" : "C"; }

double used_value(SettingKind kind, const std::string& text)
{
    return kind == SettingKind::Interval ? interval_from_text(text) : throttle_from_text(text);
}

// The text as the message quotes it: short enough for the summary line.
std::string quoted(const std::string& text)
{
    constexpr size_t kShown = 24;
    return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "'";
}

// Why the text is not taken as typed; empty when it is.
std::string reason(SettingKind kind, const std::string& text, double used)
{
    if (text.size() > kLongestSetting) return "is too long";
    const NumberRead n = number_read(text.c_str());
    const double read = n.value;
    if (!n.found || std::isnan(read)) return "is not a number";
    if (!n.blank_after) return "has text after the number";
    if (read <= 0) return "is not above 0";
    const std::string limit = setting_text(kind, used) + " " + kind_unit(kind);
    if (read < used) return "is below " + limit;
    if (read > used) return "is above " + limit;
    return "";
}

}  // namespace

std::string setting_text(SettingKind kind, double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    std::string s = buf;
    if (kind == SettingKind::Interval && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

SettingRead setting_read(SettingKind kind, const std::string& text)
{
    SettingRead r;
    if (kind == SettingKind::Throttle && auto_throttle_text(text)) {
        r.value = used_value(kind, "");
        r.shown = text;
        return r;
    }
    const bool too_long = text.size() > kLongestSetting;
    r.value = too_long ? used_value(kind, "") : used_value(kind, text);
    const std::string why = text.empty() ? "is empty" : reason(kind, text, r.value);
    if (why.empty()) {
        r.shown = text;
        return r;
    }
    r.shown = setting_text(kind, r.value);
    r.problem = std::string(kind_name(kind)) + (text.empty() ? " " : " " + quoted(text) + " ") + why + ": using " +
                r.shown + " " + kind_unit(kind);
    return r;
}
