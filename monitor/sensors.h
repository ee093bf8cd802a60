// Temperature sources under sysfs: discovery, readings, the event log's two extra values.
// Plain file access only: discovery reads sysfs again on every call; a zone's temperature file
// stays open between readings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/forecast.h"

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

// A temperature file kept open between readings. All zero is closed, so zeroed tables need no
// set-up.
struct SensorFile {
    int fd;
    bool open;
    bool may_be_replaced;  // not sysfs: a file renamed over the path leaves the descriptor stale
    int opens;             // times opened: after the first, the path may name another device's file
    int watch;   // zones_read's inotify watch on the open file (it tells of a rename over it), or 0
    int misses;  // zones_read's attempts in a row that found no file to keep open
    int wait;    // zones_read's calls still to pass before it tries the path again
};

struct ThermalZone {
    char name[80];   // unique readable name (see SensorInfo)
    char path[512];  // the file holding the millidegrees
    char chip[80];   // the hwmon chip's name line (else its directory name), or "thermal"
    ZoneHistory history;
    ZoneLimit limit;        // what the zone is judged against; all zero: kDefaultLimitC
    ZoneForecast forecast;  // made when the last sample was stored
    double slope;           // forecast.heating_c_per_min, 0 until fitted
    SensorFile file;
};

// One temperature input as discovery finds it.
struct SensorInfo {
    // Unique and readable: a thermal zone's type, an hwmon input's label, else the chip's name
    // and the input ("nct6798 temp7"), else the directory ("thermal_zone3"); a name met again
    // gets " #2", " #3" in discovery order.
    std::string name;
    std::string plain_name;  // the name before numbering
    std::string path;        // the file holding the millidegrees
    std::string driver;  // the hwmon chip's name line (else its directory name), or "thermal"
    // Identity that survives a reboot, as node exporter labels the same input: for hwmon, chip
    // from the device link ("platform_coretemp_0", "nvme_nvme0"; else the name line, else the
    // directory) and sensor "temp1"; for a thermal zone chip "thermal", sensor "thermal_zone0".
    std::string chip, sensor;
};

// Every temperature input under sysfs_root/class: thermal zones first, then hwmon chips in the
// order of their chip label (not of their hwmon number, which changes across reboots), each in
// natural order (temp2 before temp10). No limit on the count.
// The root is a parameter so tests and --sysfs can point it at another tree.
std::vector<SensorInfo> discover_sensors(const char* sysfs_root = "/sys");

// Whether the input at s.path is still the one discovery described (same chip, label and
// input): a file opened again may belong to a device that took the old one's place.
bool sensor_still_same(const SensorInfo& s);

// Less in natural order: runs of digits compare by their value, the rest byte by byte.
bool natural_less(const std::string& a, const std::string& b);

// Fills table[0 .. n-1] with the first kMaxZones of discover_sensors and returns n. Resets
// count, oldest, has_reading, limit, forecast, slope and file of the filled entries only (close their files
// first: zones_close). `left_out`, when given, receives how many inputs did not fit.
int discover_zones(ThermalZone* table, const char* sysfs_root = "/sys", int* left_out = nullptr);
void zones_close(ThermalZone* table, int n);

// A reading through a kept file: opened on first use, re-read from its start with pread, and
// opened afresh after a read error (the driver may have gone and come back) or when the file
// was replaced; text that is no number is no reading, and the file stays open. Only a regular file is kept open; anything else is read as read_integer_file
// does, each time.
std::optional<long> sensor_read(SensorFile& f, const char* path);
void sensor_close(SensorFile& f);

// values[i] = what sensor_read would give for zones[i], for a caller that reads its zones every
// tick, on one thread. Two things cost less:
// - A file that may be replaced (not sysfs) is watched with inotify rather than checked with an
//   fstat on every read: one read of the watch queue for all zones, a file checked only when
//   its queue says something happened to it. Without inotify, every read checks as before.
// - A path that gives no file to keep open is tried again after 1, 2, 4 ... and then every 32
//   calls, not on every call: a sensor that went away costs no open() per tick.
void zones_read(ThermalZone* zones, int n, std::optional<long>* values);

// Kernel limits outside this range are no limit: an NVMe's unset max reads 65261.85 C, an
// unset trip 0 or below, a broken crit 0.001 C.
constexpr double kLimitMinC = 1;
constexpr double kLimitMaxC = 500;
// The limit of a zone whose kernel gives none that is usable, and the throttle typed or given
// as an option takes the same range.
constexpr double kDefaultLimitC = 95;

// The temperature the kernel gives as a zone's limit, in millidegrees: for a thermal zone its
// lowest "passive" trip point, else its lowest "critical" one; for an hwmon input its
// temp<N>_max, else temp<N>_crit. Values outside kLimitMinC .. kLimitMaxC and unreadable files
// are skipped, so the next source is used.
struct SensorLimit {
    long millidegrees = 0;
    const char* source = nullptr;  // "passive", "critical", "max", "crit"; nullptr when none
};
SensorLimit read_zone_limit(const char* path);
inline SensorLimit read_zone_limit(const ThermalZone& z) { return read_zone_limit(z.path); }

// One signed decimal integer as a "%ld" scan reads it (leading white space allowed).
// Missing or unreadable file, no number, or a number that does not fit a long: nullopt.
// Reads a bounded prefix without blocking, whatever kind of file the path names.
std::optional<long> read_integer_file(const char* path);

// {hottest thermal zone in millidegrees, first battery's capacity}; either may be empty.
// Touches only the file system, so the worker thread may call it.
std::vector<std::string> read_system_summary(const char* sysfs_root = "/sys");
