// The four button actions of the window's session, each returning what it changed, and their
// reports on standard output. No X here.
#pragma once
#include <string>

#include "app/session/session.h"

// The two entries' texts as the actions read them; these are the entries' initial texts. An
// empty throttle judges each zone against its own limit.
struct EntryTexts {
    std::string interval = kIntervalDefaultText;
    std::string throttle = "";
};

// Refresh, and once at start-up: a new run over the zones found under the sysfs root.
SessionChange start_tracking(const EntryTexts& texts = {});
SessionChange start_tracking_from(const char* sysfs_root, const EntryTexts& texts = {});
// Changes nothing (mask 0) unless tracking.
SessionChange stop_tracking();
SessionChange show_example_data(const EntryTexts& texts = {});
// 0 when the slope arithmetic checks out on the synthetic zone, 1 when not.
int run_selftest();
int run_selftest_from(const char* sysfs_root);
// The Run selftest button: a live run stopped as by Stop, then run_selftest and the PASS or
// FAIL activity text.
SessionChange run_selftest_action();
