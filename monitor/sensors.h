// Temperature sources under sysfs: discovery, one reading, the event log's two extra values.
// Plain file access only; every call reads sysfs again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int kMaxZones = 64;
constexpr int kHistoryCapacity = 4096;

// The latest kHistoryCapacity samples since discovery, a ring once full: the fit then follows
// the sensor over its most recent samples, and the memory stays the two fixed arrays.
struct ZoneHistory {
    double times[kHistoryCapacity];  // seconds since tracking began, nominal: tick index * interval
    double temps[kHistoryCapacity];  // degrees Celsius
    int32_t count;                   // stored samples; the arrays beyond it are ignored
    int32_t oldest;                  // index of the oldest stored sample; 0 until the ring is full
    double current;                  // latest reading, C; follows the sensor also when full
    int32_t has_reading;             // 1 once any read succeeded since discovery
};

struct ThermalZone {
    char name[80];   // type or label line, or "thermal_zone" / "hwmon"
    char path[512];  // the file holding the millidegrees
    char chip[80];   // the hwmon chip's name line (else its directory name), or "thermal"
    ZoneHistory history;
    double slope;    // C/min over the stored samples, fitted when the last one was stored
};

// Fills table[0 .. n-1] (thermal zones first, then hwmon inputs, each in sorted path order)
// and returns n, at most kMaxZones. Resets count, oldest, has_reading and slope of the filled
// entries only.
// The root is a parameter so tests can point it at a fixture tree.
int discover_zones(ThermalZone* table, const char* sysfs_root = "/sys");

// Kernel limits outside this range are no limit: an NVMe's unset max reads 65261.85 C, an
// unset trip 0 or below, a broken crit 0.001 C.
constexpr double kLimitMinC = 1;
constexpr double kLimitMaxC = 500;

// The temperature the kernel gives as a zone's limit, in millidegrees: for a thermal zone its
// lowest "passive" trip point, else its lowest "critical" one; for an hwmon input its
// temp<N>_max, else temp<N>_crit. Values outside kLimitMinC .. kLimitMaxC and unreadable files
// are skipped, so the next source is used.
struct SensorLimit {
    long millidegrees = 0;
    const char* source = nullptr;  // "passive", "critical", "max", "crit"; nullptr when none
};
SensorLimit read_zone_limit(const ThermalZone& z);

// One signed decimal integer as a "%ld" scan reads it (leading white space allowed).
// Missing or unreadable file, no number, or a number that does not fit a long: nullopt.
// Reads a bounded prefix without blocking, whatever kind of file the path names.
std::optional<long> read_millidegrees(const char* path);

// {hottest thermal zone in millidegrees, first battery's capacity}; either may be empty.
// Touches only the file system, so the worker thread may call it.
std::vector<std::string> read_system_summary(const char* sysfs_root = "/sys");
