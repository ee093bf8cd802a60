// What the window's two entries give as settings, and what the user is told when a text is not
// taken as typed. The values themselves follow the monitor's rules (interval_from_text,
// throttle_from_text); this unit only says which rule applied. X-free.
#pragma once
#include <string>

enum class SettingKind { Interval, Throttle };

struct SettingRead {
    double value = 0;     // what the monitor uses for the text
    std::string shown;    // what the entry shows once applied: the text itself when taken as typed
    std::string problem;  // empty when taken as typed, else one line, e.g.
                          // "interval 'abc' is not a number: using 2.0 s"
};

// A throttle text that asks for each zone's own limit (auto_throttle_text) is taken as typed;
// an empty interval is not.
SettingRead setting_read(SettingKind kind, const std::string& text);

// The entry's text for a value: the interval with at least one decimal ("2.0"), the throttle
// without a needless one ("95").
std::string setting_text(SettingKind kind, double value);
