#include "monitor/sensors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "posix/posix_io.h"

namespace {

// A sysfs path could be swapped for a FIFO, a device or a huge file: open without waiting for a
// writer and never read more than this many bytes from one file.
constexpr int kReadLimit = 4096;

// openat, retried while interrupted. `at` is a directory the path is relative to, or
// AT_FDCWD; discovery reads a directory's files relative to it, which spares the kernel
// walking the whole path again for each.
int open_at(int at, const char* path, int flags)
{
    int fd;
    do fd = openat(at, path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int open_nonblocking(const char* path, int at = AT_FDCWD)
{
    return open_at(at, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

constexpr long kSysfsMagic = 0x62656572;

// 0 at end of file, on an error, or when nothing is ready (a FIFO without a writer).
ssize_t read_some(int fd, char* buf, size_t size)
{
    ssize_t got;
    do got = read(fd, buf, size);
    while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : got;
}

// Byte source over one file descriptor, filled up to kReadLimit bytes at a time: a sysfs
// attribute (at most a page) comes in one call. `positional` reads from offset 0 with pread,
// leaving the descriptor's own offset alone.
// A read that gives less than it was asked for has met the end, as a regular file or a sysfs
// attribute does: no further call just to hear so. A pipe's writer could still add more, but
// what a pipe holds at the moment of a read that does not wait was never fixed.
struct ByteReader {
    explicit ByteReader(int fd_, bool positional_ = false) : fd(fd_), positional(positional_) {}
    int fd;
    bool positional;
    int len = 0, pos = 0, total = 0;
    bool limit_hit = false;
    bool ended = false;   // the last read came up short
    bool failed = false;  // the file gave an error rather than an end
    char buf[kReadLimit];  // left uninitialised: only bytes read are looked at
};

ssize_t reader_fill(ByteReader& r, size_t want)
{
    ssize_t got;
    if (!r.positional) {
        got = read_some(r.fd, r.buf, want);
    } else {
        do got = pread(r.fd, r.buf, want, off_t(r.total));
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            r.failed = true;
            return 0;
        }
    }
    r.ended = size_t(got) < want;
    return got;
}

int reader_next(ByteReader& r)
{
    if (r.pos == r.len) {
        if (r.ended) return -1;
        if (r.total >= kReadLimit) {
            r.limit_hit = true;
            return -1;
        }
        ssize_t got = reader_fill(r, size_t(kReadLimit - r.total));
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

// The most bytes of a name: a zone's text field holds 79 and a NUL.
constexpr size_t kNameMax = sizeof(ThermalZone::name) - 1;

// How many bytes of `text` fit in `max` without cutting a UTF-8 character in two: a cut at a
// continuation byte moves back to before the lead byte it belongs to. Bytes that are no
// character (a stray continuation, a lead without enough continuations before the cut) are
// cut like any other byte.
size_t utf8_fit(std::string_view text, size_t max)
{
    if (text.size() <= max) return text.size();
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    if (!continuation(max)) return max;
    size_t lead = max;
    while (lead > 0 && max - lead < 3 && continuation(lead)) --lead;
    const unsigned char c = static_cast<unsigned char>(text[lead]);
    const size_t length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return !continuation(lead) && c >= 0xC0 && c < 0xF8 && lead + length > max ? lead : max;
}

// The first line of `text` as a name: up to a newline or a NUL, at most kNameMax bytes, cut
// between characters.
std::string_view first_line_of(std::string_view text)
{
    text = text.substr(0, std::min(text.find('\n'), text.find('\0')));
    return text.substr(0, utf8_fit(text, kNameMax));
}

// first_line_of the file; `out` stays empty when the file is missing, unreadable or empty.
// One byte past kNameMax is read to see whether the cut falls inside a character.
void read_first_line(const char* path, char (&out)[kNameMax + 1], int at = AT_FDCWD)
{
    out[0] = '\0';
    int fd = open_nonblocking(path, at);
    if (fd < 0) return;
    char buf[kNameMax + 1];
    size_t len = 0;
    while (len < sizeof buf) {
        const size_t want = sizeof buf - len;
        ssize_t got = read_some(fd, buf + len, want);
        if (got <= 0) break;
        const bool newline = std::memchr(buf + len, '\n', size_t(got));
        len += size_t(got);
        // A short read met the end (see ByteReader).
        if (newline || size_t(got) < want) break;
    }
    close(fd);
    const std::string_view line = first_line_of(std::string_view(buf, len));
    std::memcpy(out, line.data(), line.size());
    out[line.size()] = '\0';
}

// Copies at most size - 1 characters and terminates.
template <size_t N>
void copy_cut(char (&dst)[N], const char* src)
{
    std::snprintf(dst, N, "%s", src);
}

void zone_fill(ThermalZone& z, const SensorInfo& info)
{
    copy_cut(z.name, info.name.c_str());
    copy_cut(z.path, info.path.c_str());
    copy_cut(z.chip, info.driver.c_str());
    z.history.count = 0;
    z.history.oldest = 0;
    z.history.has_reading = 0;
    z.limit = ZoneLimit{};
    z.forecast = ZoneForecast{};
    z.slope = 0;
    z.file = SensorFile{};
}

// A directory open for listing, relative to `at` unless the path is absolute; -1 when it is
// none or cannot be read.
int open_dir(int at, const char* path)
{
    return open_at(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Calls f(name) for the entries of the directory open at fd, in its own order (as readdir
// gives them), until f returns false; "." and ".." are left out. Straight from the kernel into
// a buffer on the stack: a directory stream takes 32 KB from the heap per directory, and glob
// more, for the few names a sysfs class holds.
template <class F>
void dir_each(int fd, F&& f)
{
    alignas(dirent64) char buf[8192];
    for (;;) {
        ssize_t got = getdents64(fd, buf, sizeof buf);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const dirent64* e = reinterpret_cast<const dirent64*>(buf + at);
            at += e->d_reclen;
            if (e->d_ino == 0 || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (!f(static_cast<const char*>(e->d_name))) return;
        }
    }
}

// Whether `name` is prefix, anything, suffix: the glob pattern "prefix*suffix".
bool name_matches(const char* name, const char* prefix, const char* suffix)
{
    size_t len = std::strlen(name), p = std::strlen(prefix), q = std::strlen(suffix);
    return len >= p + q && std::strncmp(name, prefix, p) == 0 && std::strcmp(name + len - q, suffix) == 0;
}
}  // namespace

namespace {

// read_integer_file for a path relative to `at`.
std::optional<long> read_integer_at(int at, const char* path)
{
    int fd = open_nonblocking(path, at);
    if (fd < 0) return std::nullopt;
    ByteReader r(fd);
    std::optional<long> value = scan_long(r);
    close(fd);
    return value;
}

}  // namespace

std::optional<long> read_integer_file(const char* path)
{
    return read_integer_at(AT_FDCWD, path);
}

bool natural_less(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // Leading zeros do not change a value; a longer run is then the larger one.
            size_t iz = i, jz = j;
            while (iz + 1 < ie && a[iz] == '0') ++iz;
            while (jz + 1 < je && b[jz] == '0') ++jz;
            if (ie - iz != je - jz) return ie - iz < je - jz;
            int c = a.compare(iz, ie - iz, b, jz, je - jz);
            if (c != 0) return c < 0;
            if (ie - i != je - j) return ie - i < je - j;  // "01" after "1": some order, always the same
            i = ie, j = je;
            continue;
        }
        if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
        ++i, ++j;
    }
    return a.size() - i < b.size() - j;
}

namespace {

// As node exporter cleans a name into a label value: lower case, anything but [a-z0-9:_] as
// '_', no '_' at either end.
std::string clean_label(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
        out += keep ? c : '_';
    }
    size_t b = out.find_first_not_of('_');
    if (b == std::string::npos) return {};
    return out.substr(b, out.find_last_not_of('_') - b + 1);
}

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_dir(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The whole of a small file, up to kReadLimit bytes; empty when missing or unreadable.
std::string read_small_file(const char* path, int at = AT_FDCWD)
{
    std::string text;
    int fd = open_nonblocking(path, at);
    if (fd < 0) return text;
    char buf[kReadLimit];
    size_t len = 0;
    ssize_t got;
    while (len < sizeof buf && (got = read_some(fd, buf + len, sizeof buf - len)) > 0) {
        const bool short_read = size_t(got) < sizeof buf - len;
        len += size_t(got);
        if (short_read) break;  // the end (see ByteReader)
    }
    close(fd);
    return text.assign(buf, len);
}

// What realpath(path) gives, for `path` open at fd. The kernel's name of an open descriptor is
// that canonical path, in one call: realpath asks readlink of every component, a dozen for an
// hwmon device link. Without /proc, or for a path gone meanwhile, realpath answers.
std::string real_path_of(int fd, const std::string& path)
{
    char link[32], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, target, sizeof target);
    if (len > 0 && size_t(len) < sizeof target && target[0] == '/') {
        std::string_view out(target, size_t(len));
        constexpr std::string_view kDeleted = " (deleted)";
        if (out.size() < kDeleted.size() || out.substr(out.size() - kDeleted.size()) != kDeleted) return std::string(out);
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// realpath(path), empty when nothing is there; `rel` is the same path relative to `at`.
std::string real_path(const std::string& path, int at = AT_FDCWD, const char* rel = nullptr)
{
    int fd = open_at(at, rel ? rel : path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out = real_path_of(fd, path);
    close(fd);
    return out;
}

// Where an hwmon chip's files are read from. Discovery has the chip's directory open, and its
// listing says which of the files are there: one that is not is not looked for. Describing an
// input again reads by full path, and looks for everything.
struct ChipDir {
    const std::string& path;
    int fd = -1;  // the open directory, or -1
    bool has_name = true, has_device = true;
};

// A file of the chip's directory, relative to its descriptor when it has one. `buf` holds the
// path where one is built.
const char* chip_file(const ChipDir& d, const char* name, std::string& buf)
{
    if (d.fd >= 0) return name;
    buf.assign(d.path).append("/").append(name);
    return buf.c_str();
}

int chip_at(const ChipDir& d) { return d.fd >= 0 ? d.fd : AT_FDCWD; }

// An hwmon directory's two names, from one reading of its name file.
struct HwmonChip {
    // As node exporter labels the chip: its device's parent and own names (the hwmon number is
    // not stable, the device path is), else the name file, else the directory.
    std::string label;
    // The name file's first line, else the directory: two chips often label their inputs alike
    // ("Core 0" on each socket), and this tells them apart.
    std::string driver;
};

HwmonChip hwmon_chip(const ChipDir& d)
{
    const std::string& dir = d.path;
    HwmonChip chip;
    std::string buf;
    std::string name_file = d.has_name ? read_small_file(chip_file(d, "name", buf), chip_at(d)) : std::string();
    chip.driver = std::string(first_line_of(name_file));
    if (chip.driver.empty()) chip.driver = base_name(dir);
    std::string device;
    if (d.has_device) device = real_path(dir + "/device", chip_at(d), d.fd >= 0 ? "device" : nullptr);
    if (!device.empty()) {
        std::string name = clean_label(base_name(device));
        std::string type = clean_label(base_name(parent_dir(device)));
        if (!type.empty() && !name.empty()) chip.label = type + "_" + name;
        else if (!name.empty()) chip.label = name;
        if (!chip.label.empty()) return chip;
    }
    chip.label = clean_label(name_file);
    if (!chip.label.empty()) return chip;
    std::string real = d.fd >= 0 ? real_path_of(d.fd, dir) : real_path(dir);
    chip.label = clean_label(base_name(real.empty() ? dir : real));
    return chip;
}

// The name before numbering, cut to what a zone holds: cut when described, so describing an
// input again (sensor_still_same) gives the name discovery gave.
void name_set(SensorInfo& s, std::string_view name)
{
    s.plain_name = s.name = name.substr(0, utf8_fit(name, kNameMax));
}

// Names met again get " #2", " #3", ... in order, each cut so the whole fits a zone's 79.
void make_names_unique(std::vector<SensorInfo>& sensors)
{
    // Mostly every name is met once: then there is nothing to number.
    if (sensors.size() < 2) return;
    std::vector<const std::string*> sorted;
    sorted.reserve(sensors.size());
    for (const SensorInfo& s : sensors) sorted.push_back(&s.name);
    std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    if (std::adjacent_find(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) {
            return *a == *b;
        }) == sorted.end())
        return;
    std::map<std::string, int> seen;
    for (SensorInfo& s : sensors) seen.emplace(s.name, 0);
    std::map<std::string, int> used;
    for (SensorInfo& s : sensors) {
        int& n = used[s.name];
        if (++n == 1) continue;
        std::string base = s.name, candidate;
        do {
            std::string suffix = " #" + std::to_string(n);
            candidate = base.substr(0, utf8_fit(base, kNameMax - suffix.size())) + suffix;
        } while (seen.count(candidate) && ++n);
        seen.emplace(candidate, 0);
        s.name = candidate;
    }
}

}  // namespace

namespace {

// A thermal zone's description from its temp file at `path`; `type` names the zone's type file
// relative to `at`.
SensorInfo describe_thermal(std::string path, int at, const char* type)
{
    SensorInfo s;
    s.path = std::move(path);
    const size_t slash = s.path.rfind('/');
    const std::string_view dir = std::string_view(s.path).substr(0, slash == std::string::npos ? 0 : slash);
    const size_t dir_slash = dir.rfind('/');
    s.sensor = dir.substr(dir_slash == std::string_view::npos ? 0 : dir_slash + 1);
    char line[80];
    read_first_line(type, line, at);
    name_set(s, line[0] ? line : s.sensor.c_str());
    s.driver = s.chip = "thermal";
    return s;
}

SensorInfo describe_thermal(const std::string& path)
{
    return describe_thermal(path, AT_FDCWD, (parent_dir(path) + "/type").c_str());
}

// An hwmon input's description from its temp<N>_input file and its chip's label and driver;
// `labelled` is false when the chip's listing holds no label file for it.
SensorInfo describe_hwmon(std::string path, const std::string& chip, const std::string& driver, const ChipDir& d,
                          bool labelled = true)
{
    SensorInfo s;
    s.path = std::move(path);
    const size_t slash = s.path.rfind('/');
    const std::string_view file = std::string_view(s.path).substr(slash == std::string::npos ? 0 : slash + 1);
    s.sensor = file.substr(0, file.size() - std::strlen("_input"));
    char line[80] = "";
    if (labelled) {
        std::string label = s.sensor + "_label", buf;
        read_first_line(chip_file(d, label.c_str(), buf), line, chip_at(d));
    }
    if (line[0]) name_set(s, line);
    else name_set(s, driver + " " + s.sensor);
    s.driver = driver;
    s.chip = chip;
    return s;
}

}  // namespace

namespace {

// root/class/<name>, built in one allocation.
std::string class_dir(const char* sysfs_root, const char* name)
{
    std::string dir;
    dir.reserve(std::strlen(sysfs_root) + std::strlen("/class/") + std::strlen(name));
    return dir.append(sysfs_root).append("/class/").append(name);
}

}  // namespace

std::vector<SensorInfo> discover_sensors(const char* sysfs_root)
{
    std::vector<SensorInfo> out;

    // Every thermal_zone* entry holding a temp file, as the glob thermal_zone*/temp finds them,
    // but taking the root literally, whatever characters its path holds.
    const std::string thermal = class_dir(sysfs_root, "thermal");
    if (int fd = open_dir(AT_FDCWD, thermal.c_str()); fd >= 0) {
        std::string rel;
        dir_each(fd, [&](const char* name) {
            if (std::strncmp(name, "thermal_zone", 12) != 0) return true;
            rel.assign(name).append("/temp");
            struct stat st;
            if (fstatat(fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
            std::string path;
            path.reserve(thermal.size() + 1 + rel.size());
            path.append(thermal).append("/").append(rel);
            rel.replace(rel.size() - 4, 4, "type");
            out.push_back(describe_thermal(std::move(path), fd, rel.c_str()));
            return true;
        });
        close(fd);
        std::sort(out.begin(), out.end(),
                  [](const SensorInfo& a, const SensorInfo& b) { return natural_less(a.path, b.path); });
    }

    struct Chip {
        std::string dir, label, driver;
        std::vector<SensorInfo> inputs;
    };
    std::vector<Chip> chips;
    // The chips holding any temp*_input, as the glob hwmon*/temp*_input finds them.
    const std::string hwmon = class_dir(sysfs_root, "hwmon");
    if (int fd = open_dir(AT_FDCWD, hwmon.c_str()); fd >= 0) {
        std::vector<std::string> inputs, labels;
        dir_each(fd, [&](const char* name) {
            if (std::strncmp(name, "hwmon", 5) != 0) return true;
            int chip_fd = open_dir(fd, name);
            if (chip_fd < 0) return true;
            inputs.clear();
            labels.clear();
            bool has_name = false, has_device = false;
            dir_each(chip_fd, [&](const char* file) {
                if (name_matches(file, "temp", "_input")) inputs.emplace_back(file);
                else if (name_matches(file, "temp", "_label")) labels.emplace_back(file);
                else if (std::strcmp(file, "name") == 0) has_name = true;
                else if (std::strcmp(file, "device") == 0) has_device = true;
                return true;
            });
            if (!inputs.empty()) {
                Chip& c = chips.emplace_back();
                c.dir.reserve(hwmon.size() + 1 + std::strlen(name));
                c.dir.append(hwmon).append("/").append(name);
                const ChipDir d{c.dir, chip_fd, has_name, has_device};
                HwmonChip id = hwmon_chip(d);
                c.label = std::move(id.label);
                c.driver = std::move(id.driver);
                c.inputs.reserve(inputs.size());
                for (const std::string& file : inputs) {
                    const std::string_view sensor = std::string_view(file).substr(0, file.size() - std::strlen("_input"));
                    const bool labelled = std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
                        return l.size() == sensor.size() + std::strlen("_label") && l.compare(0, sensor.size(), sensor) == 0;
                    });
                    std::string path;
                    path.reserve(c.dir.size() + 1 + file.size());
                    path.append(c.dir).append("/").append(file);
                    c.inputs.push_back(describe_hwmon(std::move(path), c.label, c.driver, d, labelled));
                }
            }
            close(chip_fd);
            return true;
        });
        close(fd);
    }
    std::sort(chips.begin(), chips.end(), [](const Chip& a, const Chip& b) {
        if (a.label != b.label) return natural_less(a.label, b.label);
        return natural_less(a.dir, b.dir);
    });
    size_t total = out.size();
    for (const Chip& c : chips) total += c.inputs.size();
    out.reserve(total);
    for (Chip& c : chips) {
        std::sort(c.inputs.begin(), c.inputs.end(),
                  [](const SensorInfo& a, const SensorInfo& b) { return natural_less(a.sensor, b.sensor); });
        for (SensorInfo& s : c.inputs) out.push_back(std::move(s));
    }
    make_names_unique(out);
    return out;
}

bool sensor_still_same(const SensorInfo& s)
{
    SensorInfo now;
    if (s.chip == "thermal" && base_name(s.path) == "temp") {
        now = describe_thermal(s.path);
    } else {
        const std::string dir = parent_dir(s.path);
        const ChipDir d{dir};
        HwmonChip id = hwmon_chip(d);
        now = describe_hwmon(s.path, id.label, id.driver, d);
    }
    return now.plain_name == s.plain_name && now.chip == s.chip && now.driver == s.driver && now.sensor == s.sensor;
}

int discover_zones(ThermalZone* table, const char* sysfs_root, int* left_out)
{
    std::vector<SensorInfo> sensors = discover_sensors(sysfs_root);
    int n = int(std::min(sensors.size(), size_t(kMaxZones)));
    for (int i = 0; i < n; ++i) zone_fill(table[i], sensors[size_t(i)]);
    if (left_out) *left_out = int(sensors.size()) - n;
    return n;
}

void zones_close(ThermalZone* table, int n)
{
    for (int i = 0; i < n; ++i) sensor_close(table[i].file);
}

namespace {

// The one inotify queue of zones_read's watches, made on first use; -1 when there is none.
int g_watches = -1;
bool g_watches_tried = false;
// Watches whose queue told of a change not yet checked.
std::vector<int> g_watches_stirred;

void watch_start(SensorFile& f)
{
    if (!g_watches_tried) {
        g_watches_tried = true;
        g_watches = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (g_watches < 0) return;
    // Through the descriptor, so the watch is on the very file opened. A rename over it or an
    // unlink changes its link count: IN_ATTRIB.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", f.fd);
    const int wd = inotify_add_watch(g_watches, path, IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    f.watch = wd > 0 ? wd : 0;
}

void watch_stop(SensorFile& f)
{
    if (f.watch == 0) return;
    inotify_rm_watch(g_watches, f.watch);
    std::erase(g_watches_stirred, f.watch);
    f.watch = 0;
}

// Reads what the queue holds; false when it overflowed, so that any watch may have missed news.
bool watches_take_news()
{
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t got = read(g_watches, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            // Past this many, some are of watches gone meanwhile: start afresh, checking all.
            if (e->mask & IN_Q_OVERFLOW || g_watches_stirred.size() >= 4 * kMaxZones) {
                g_watches_stirred.clear();
                return false;
            }
            if (!(e->mask & IN_IGNORED) && std::find(g_watches_stirred.begin(), g_watches_stirred.end(), e->wd) ==
                                               g_watches_stirred.end())
                g_watches_stirred.push_back(e->wd);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

enum class Replaced { Check, Skip };

std::optional<long> read_kept(SensorFile& f, const char* path, Replaced replaced, bool watch)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (f.open && f.may_be_replaced && replaced == Replaced::Check) {
            // A file renamed over the path leaves ours without a name: read the new one.
            struct stat st;
            if (fstat(f.fd, &st) != 0 || st.st_nlink == 0) sensor_close(f);
        }
        if (!f.open) {
            int fd = open_nonblocking(path);
            if (fd < 0) return std::nullopt;
            ++f.opens;
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                // Not ours to hold: a FIFO, a device or a directory is read once and let go.
                ByteReader r(fd);
                std::optional<long> value = scan_long(r);
                close(fd);
                return value;
            }
            struct statfs sfs;
            f.fd = fd;
            f.open = true;
            f.may_be_replaced = fstatfs(fd, &sfs) != 0 || long(sfs.f_type) != kSysfsMagic;
            if (watch && f.may_be_replaced) watch_start(f);
        }
        ByteReader r(f.fd, true);
        std::optional<long> value = scan_long(r);
        // Text that is no number came from the file itself: a fresh descriptor would read the
        // same, so it stays open.
        if (!r.failed) return value;
        // A driver that went away answers with an error, and one that came back has a new
        // file: once more through a fresh descriptor.
        sensor_close(f);
    }
    return std::nullopt;
}

}  // namespace

void sensor_close(SensorFile& f)
{
    watch_stop(f);
    if (f.open) close(f.fd);
    f.fd = 0;
    f.open = false;
    f.may_be_replaced = false;
}

std::optional<long> sensor_read(SensorFile& f, const char* path)
{
    return read_kept(f, path, Replaced::Check, false);
}

void zones_read(ThermalZone* zones, int n, std::optional<long>* values)
{
    bool news_whole = true;
    bool news_taken = false;
    for (int i = 0; i < n; ++i) {
        SensorFile& f = zones[i].file;
        if (!f.open && f.wait > 0) {
            --f.wait;
            values[i] = std::nullopt;
            continue;
        }
        Replaced replaced = Replaced::Check;
        if (f.open && f.watch != 0) {
            if (!news_taken) {
                news_whole = watches_take_news();
                news_taken = true;
            }
            const auto stirred = std::find(g_watches_stirred.begin(), g_watches_stirred.end(), f.watch);
            if (news_whole && stirred == g_watches_stirred.end()) replaced = Replaced::Skip;
            else if (stirred != g_watches_stirred.end()) g_watches_stirred.erase(stirred);
        }
        values[i] = read_kept(f, zones[i].path, replaced, true);
        if (f.open || values[i]) {
            f.misses = 0;
            continue;
        }
        // Tried again after 1, 2, 4 ... 32 calls, then every 32.
        f.misses = std::min(f.misses + 1, 6);
        f.wait = (1 << (f.misses - 1)) - 1;
    }
}

namespace {

// A reading that is a usable limit, else 0.
long usable_limit(std::optional<long> v)
{
    return v && *v >= long(kLimitMinC * 1000) && *v <= long(kLimitMaxC * 1000) ? *v : 0;
}

// The lowest reading among the files named in `names` (each ended by a NUL, relative to `at`)
// that is a usable limit; 0 when none.
long lowest_limit(int at, std::string_view names)
{
    long best = 0;
    for (size_t i = 0; i < names.size(); i = names.find('\0', i) + 1) {
        long v = usable_limit(read_integer_at(at, names.data() + i));
        if (v && (best == 0 || v < best)) best = v;
    }
    return best;
}

}  // namespace

SensorLimit read_zone_limit(const char* path)
{
    SensorLimit limit;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    if (std::strcmp(base, "temp") == 0) {
        const std::string dir(path, size_t(base - path));
        // The temperature files of the passive and of the critical trip points, in listing order.
        std::string passive, critical;
        if (int fd = open_dir(AT_FDCWD, dir.empty() ? "." : dir.c_str()); fd >= 0) {
            dir_each(fd, [&](const char* name) {
                if (!name_matches(name, "trip_point_", "_type")) return true;
                char type[80];
                read_first_line(name, type, fd);
                std::string* list = std::strcmp(type, "passive") == 0 ? &passive
                                    : std::strcmp(type, "critical") == 0 ? &critical
                                                                         : nullptr;
                if (list) list->append(name, std::strlen(name) - 4).append("temp").push_back('\0');
                return true;
            });
            if ((limit.millidegrees = lowest_limit(fd, passive))) limit.source = "passive";
            else if ((limit.millidegrees = lowest_limit(fd, critical))) limit.source = "critical";
            close(fd);
        }
        return limit;
    }
    const char* suffix = std::strstr(base, "_input");
    if (!suffix) return limit;
    std::string file(path, size_t(suffix - path));
    const size_t stem = file.size();
    if ((limit.millidegrees = usable_limit(read_integer_file(file.append("_max").c_str())))) limit.source = "max";
    else if ((limit.millidegrees = usable_limit(read_integer_file(file.replace(stem, std::string::npos, "_crit").c_str()))))
        limit.source = "crit";
    return limit;
}

std::vector<std::string> read_system_summary(const char* sysfs_root)
{
    std::vector<std::string> texts(2);
    char path[512];

    const std::string thermal = class_dir(sysfs_root, "thermal");
    if (int fd = open_dir(AT_FDCWD, thermal.c_str()); fd >= 0) {
        long best = -1;
        dir_each(fd, [&](const char* name) {
            if (std::strncmp(name, "thermal_zone", 12) != 0) return true;
            // A cut path would name some other file.
            if (std::snprintf(path, sizeof path, "%s/%s/temp", thermal.c_str(), name) >= int(sizeof path)) return true;
            std::optional<long> v = read_integer_at(fd, path + thermal.size() + 1);
            if (v && *v > best) best = *v;
            return true;
        });
        close(fd);
        if (best > -1) texts[0] = std::to_string(best);
    }

    const std::string supplies = class_dir(sysfs_root, "power_supply");
    if (int fd = open_dir(AT_FDCWD, supplies.c_str()); fd >= 0) {
        dir_each(fd, [&](const char* name) {
            if (std::strncmp(name, "BAT", 3) != 0) return true;
            if (std::snprintf(path, sizeof path, "%s/%s/capacity", supplies.c_str(), name) >= int(sizeof path)) return true;
            if (std::optional<long> v = read_integer_at(fd, path + supplies.size() + 1)) texts[1] = std::to_string(*v);
            return texts[1].empty();
        });
        close(fd);
    }
    return texts;
}
