// Helpers of the monitor tests: the sysfs paths of fixture zones.
#pragma once
#include <string>

#include "monitor/monitor.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

inline std::string thermal_temp(int i) { return "class/thermal/thermal_zone" + std::to_string(i) + "/temp"; }
inline std::string thermal_type(int i) { return "class/thermal/thermal_zone" + std::to_string(i) + "/type"; }
