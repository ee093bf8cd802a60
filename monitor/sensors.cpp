#include "monitor/sensors.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include "posix/posix_io.h"

namespace {

// A sysfs path could be swapped for a FIFO, a device or a huge file: open without waiting for a
// writer and never read more than this many bytes from one file.
constexpr int kReadLimit = 4096;

int open_nonblocking(const char* path)
{
    return fd_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// 0 at end of file, on an error, or when nothing is ready (a FIFO without a writer).
ssize_t read_some(int fd, char* buf, size_t size)
{
    ssize_t got;
    do got = read(fd, buf, size);
    while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : got;
}

// Byte source over one file descriptor, refilled in small chunks up to kReadLimit.
struct ByteReader {
    int fd;
    char buf[64];
    int len = 0, pos = 0, total = 0;
    bool limit_hit = false;
};

int reader_next(ByteReader& r)
{
    if (r.pos == r.len) {
        if (r.total >= kReadLimit) {
            r.limit_hit = true;
            return -1;
        }
        size_t want = sizeof r.buf;
        if (size_t(kReadLimit - r.total) < want) want = size_t(kReadLimit - r.total);
        ssize_t got = read_some(r.fd, r.buf, want);
        if (got <= 0) return -1;
        r.len = int(got);
        r.pos = 0;
        r.total += int(got);
    }
    return (unsigned char)r.buf[r.pos++];
}

bool is_scan_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "%ld" syntax: white space, an optional sign, at least one digit. Overflow is a failure.
std::optional<long> scan_long(ByteReader& r)
{
    int c = reader_next(r);
    while (is_scan_space(c)) c = reader_next(r);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = reader_next(r);
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Accumulate downwards: LONG_MIN has no positive counterpart.
    long value = 0;
    while (c >= '0' && c <= '9') {
        if (__builtin_mul_overflow(value, 10L, &value) || __builtin_sub_overflow(value, long(c - '0'), &value))
            return std::nullopt;
        c = reader_next(r);
    }
    // A number still running at the read limit might go on: its value is unknown.
    if (r.limit_hit) return std::nullopt;
    if (!negative) {
        if (value == LONG_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

// The first line as fgets with an 80-byte buffer reads it, one trailing newline removed;
// `out` stays empty when the file is missing, unreadable or empty.
void read_first_line(const char* path, char (&out)[80])
{
    std::memset(out, 0, sizeof out);
    int fd = open_nonblocking(path);
    if (fd < 0) return;
    size_t len = 0;
    while (len < sizeof out - 1) {
        ssize_t got = read_some(fd, out + len, sizeof out - 1 - len);
        if (got <= 0) break;
        const void* newline = std::memchr(out + len, '\n', size_t(got));
        len += size_t(got);
        if (newline) {
            len = size_t(static_cast<const char*>(newline) - out) + 1;
            break;
        }
    }
    close(fd);
    std::memset(out + len, 0, sizeof out - len);
    size_t shown = std::strlen(out);
    if (shown > 0 && out[shown - 1] == '\n') out[shown - 1] = '\0';
}

// Copies at most size - 1 characters and terminates.
template <size_t N>
void copy_cut(char (&dst)[N], const char* src)
{
    std::snprintf(dst, N, "%s", src);
}

void zone_fill(ThermalZone& z, const char* name, const char* path, const char* chip)
{
    copy_cut(z.name, name);
    copy_cut(z.path, path);
    copy_cut(z.chip, chip);
    z.history.count = 0;
    z.history.oldest = 0;
    z.history.has_reading = 0;
    z.slope = 0;
}

// Sorted matches, as glob without flags gives them; false when it fails or matches nothing.
bool glob_sorted(const std::string& pattern, glob_t& g)
{
    g = glob_t{};
    if (glob(pattern.c_str(), 0, nullptr, &g) != 0) {
        globfree(&g);
        return false;
    }
    return true;
}

}  // namespace

std::optional<long> read_millidegrees(const char* path)
{
    int fd = open_nonblocking(path);
    if (fd < 0) return std::nullopt;
    ByteReader r{fd, {}};
    std::optional<long> value = scan_long(r);
    close(fd);
    return value;
}

int discover_zones(ThermalZone* table, const char* sysfs_root)
{
    std::string root = sysfs_root;
    int n = 0;
    char work[512];
    char name[80];
    glob_t g;

    if (glob_sorted(root + "/class/thermal/thermal_zone*/temp", g)) {
        for (size_t i = 0; i < g.gl_pathc && n < kMaxZones; ++i) {
            copy_cut(work, g.gl_pathv[i]);
            char* slash = std::strrchr(work, '/');
            name[0] = '\0';
            if (slash) {
                std::snprintf(slash + 1, sizeof work - size_t(slash + 1 - work), "type");
                read_first_line(work, name);
            }
            zone_fill(table[n++], name[0] ? name : "thermal_zone", g.gl_pathv[i], "thermal");
        }
        globfree(&g);
    }

    if (glob_sorted(root + "/class/hwmon/hwmon*/temp*_input", g)) {
        for (size_t i = 0; i < g.gl_pathc && n < kMaxZones; ++i) {
            copy_cut(work, g.gl_pathv[i]);
            char* suffix = std::strstr(work, "_input");
            name[0] = '\0';
            if (suffix) {
                std::memcpy(suffix, "_label", 6);
                read_first_line(work, name);
            }
            // Two chips often label their inputs alike ("Core 0" on each socket): the chip's
            // name tells them apart; a chip without one is known by its directory.
            char chip[80] = "";
            if (char* slash = std::strrchr(work, '/')) {
                *slash = '\0';
                const char* dir = std::strrchr(work, '/');
                std::string name_file = std::string(work) + "/name";
                read_first_line(name_file.c_str(), chip);
                if (!chip[0]) copy_cut(chip, dir ? dir + 1 : work);
            }
            zone_fill(table[n++], name[0] ? name : "hwmon", g.gl_pathv[i], chip);
        }
        globfree(&g);
    }
    return n;
}

namespace {

// The lowest reading among `paths` that is a usable limit; 0 when none.
long lowest_limit(const std::vector<std::string>& paths)
{
    long best = 0;
    for (const std::string& p : paths) {
        std::optional<long> v = read_millidegrees(p.c_str());
        if (!v || *v < long(kLimitMinC * 1000) || *v > long(kLimitMaxC * 1000)) continue;
        if (best == 0 || *v < best) best = *v;
    }
    return best;
}

// Everything up to and including the last '/' of `path`.
std::string dir_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(path, size_t(slash - path + 1)) : std::string();
}

}  // namespace

SensorLimit read_zone_limit(const ThermalZone& z)
{
    SensorLimit limit;
    std::string dir = dir_of(z.path);
    const char* base = z.path + dir.size();
    if (std::strcmp(base, "temp") == 0) {
        std::vector<std::string> passive, critical;
        glob_t g;
        if (glob_sorted(dir + "trip_point_*_type", g)) {
            for (size_t i = 0; i < g.gl_pathc; ++i) {
                char type[80];
                read_first_line(g.gl_pathv[i], type);
                std::string temp = g.gl_pathv[i];
                temp.replace(temp.size() - 4, 4, "temp");
                if (std::strcmp(type, "passive") == 0) passive.push_back(temp);
                else if (std::strcmp(type, "critical") == 0) critical.push_back(temp);
            }
            globfree(&g);
        }
        if ((limit.millidegrees = lowest_limit(passive))) limit.source = "passive";
        else if ((limit.millidegrees = lowest_limit(critical))) limit.source = "critical";
        return limit;
    }
    const char* suffix = std::strstr(base, "_input");
    if (!suffix) return limit;
    std::string stem = dir + std::string(base, size_t(suffix - base));
    if ((limit.millidegrees = lowest_limit({stem + "_max"}))) limit.source = "max";
    else if ((limit.millidegrees = lowest_limit({stem + "_crit"}))) limit.source = "crit";
    return limit;
}

std::vector<std::string> read_system_summary(const char* sysfs_root)
{
    std::vector<std::string> texts(2);
    char path[512];

    std::string thermal = std::string(sysfs_root) + "/class/thermal";
    if (DIR* dir = opendir(thermal.c_str())) {
        long best = -1;
        while (const dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, "thermal_zone", 12) != 0) continue;
            // A cut path would name some other file.
            if (std::snprintf(path, sizeof path, "%s/%s/temp", thermal.c_str(), e->d_name) >= int(sizeof path))
                continue;
            std::optional<long> v = read_millidegrees(path);
            if (v && *v > best) best = *v;
        }
        closedir(dir);
        if (best > -1) texts[0] = std::to_string(best);
    }

    std::string supplies = std::string(sysfs_root) + "/class/power_supply";
    if (DIR* dir = opendir(supplies.c_str())) {
        while (texts[1].empty()) {
            const dirent* e = readdir(dir);
            if (!e) break;
            if (std::strncmp(e->d_name, "BAT", 3) != 0) continue;
            if (std::snprintf(path, sizeof path, "%s/%s/capacity", supplies.c_str(), e->d_name) >= int(sizeof path))
                continue;
            if (std::optional<long> v = read_millidegrees(path)) texts[1] = std::to_string(*v);
        }
        closedir(dir);
    }
    return texts;
}
