#include "io/metrics.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <string_view>
#include <unordered_set>
#include <sys/random.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "posix/posix_io.h"
#include "posix/terminal.h"

namespace {

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
int utf8_sequence(const unsigned char* p, size_t left)
{
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    int n;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) n = 2;
    else if (c == 0xe0) n = 3, lo = 0xa0;
    else if (c >= 0xe1 && c <= 0xec) n = 3;
    else if (c == 0xed) n = 3, hi = 0x9f;
    else if (c >= 0xee && c <= 0xef) n = 3;
    else if (c == 0xf0) n = 4, lo = 0x90;
    else if (c >= 0xf1 && c <= 0xf3) n = 4;
    else if (c == 0xf4) n = 4, hi = 0x8f;
    else return 0;
    if (left < size_t(n) || p[1] < lo || p[1] > hi) return 0;
    for (int k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xbf) return 0;
    return n;
}

// Shortest text that reads back as the same double; the format's spellings for the others.
void append_value(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_family(std::string& out, const char* name, const char* help, const char* type = "gauge")
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `labels` is the zone's whole label set, braces included.
void append_zone_sample(std::string& out, const char* name, std::string_view labels, double v)
{
    out += name;
    out += labels;
    out += ' ';
    append_value(out, v);
    out += '\n';
}

void append_plain_sample(std::string& out, const char* name, double v)
{
    out += name;
    out += ' ';
    append_value(out, v);
    out += '\n';
}

const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode)) return "directory";
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    return "special file";
}

// Why `path` must not be replaced, or empty: only a regular file (or nothing yet) is ours to
// swap. A device, FIFO, socket or directory is someone else's, and a link's target is not the
// name the reader was given.
std::string refusal(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0 || S_ISREG(st.st_mode)) return {};
    return std::string("not a regular file (") + file_kind(st.st_mode) + ")";
}

// A fresh file beside `path` under a name nobody can have prepared: O_EXCL with O_NOFOLLOW
// neither opens nor follows what is there, so a planted file or link only costs another name.
int open_unique(const MetricsFile& f, std::string& tmp)
{
    const std::string& path = f.path;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // Hidden, and short enough for NAME_MAX whatever the file's own name.
    std::string base = path.substr(dir.size(), 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) {
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            r = (uint64_t(t.tv_nsec) ^ uint64_t(getpid()) << 32) * 0x9e3779b97f4a7c15ull + uint64_t(attempt);
        }
        tmp = dir + "." + base + ".";
        for (int k = 0; k < 8; ++k, r /= 62) tmp += kLetters[r % 62];
        if (f.temp_watch && !f.temp_watch(tmp)) {
            errno = ECANCELED;
            return -1;
        }
        int fd = fd_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 && f.temp_watch && !f.temp_watch(tmp)) {
            close(fd);
            unlink(tmp.c_str());
            errno = ECANCELED;
            return -1;
        }
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is EEXIST
}

// Replaces f.path with f.text; false with `why` filled in.
//
// The new text goes into a fresh file of its own, which then trades places with <path> in one
// atomic exchange, and the old text is unlinked. A plain rename over the old file would do as
// well, but ext4 then forces the new file to disk on every write (its guard for programs that
// rename without fsync): a disk write per tick, and most of the cost of a tick. A file made
// fresh and swapped in is left to the page cache; one replaced before writeback never reaches
// the disk. The file is rewritten every tick, so a crash costs at most one tick of it.
bool replace_file_named(const MetricsFile& f, std::string& why)
{
    const char* path = f.path.c_str();
    why = refusal(path);
    if (!why.empty()) return false;
    std::string tmp_name;
    int fd = open_unique(f, tmp_name);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const char* tmp = tmp_name.c_str();
    bool ok = fd_write_all(fd, f.text.data(), f.text.size());
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
            // Something else may have taken the name since the check: what came back must be
            // a regular file, or it goes back where it was.
            why = refusal(tmp);
            if (why.empty() && unlink(tmp) == 0) return true;
            if (why.empty()) why = std::strerror(errno);
            renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE);
            unlink(tmp);
            return false;
        }
        if (rename(tmp, path) == 0) return true;  // the first write, or a file system without the exchange
        saved = errno;
    }
    unlink(tmp);
    why = std::strerror(saved);
    return false;
}

// The same, with the temporary file's end reported to temp_watch.
bool replace_file(const MetricsFile& f, std::string& why)
{
    bool ok = replace_file_named(f, why);
    if (f.temp_watch) f.temp_watch("");
    return ok;
}

// The zone families in the order they are written, each announced even without samples.
struct ZoneFamily {
    const char* name;
    const char* help;
    const char* type;
    bool (*has)(const MetricsZone&);  // the zones with a sample
    double (*value)(const MetricsZone&);
    bool source_label = false;  // labelled with the zone's throttle source too
    enum Shown { Always, WithPlateau, WithReadErrors } shown = Always;
};

const ZoneFamily kZoneFamilies[] = {
    {"pyrolark_zone_temperature_celsius", "Latest reading of the zone in degrees Celsius.", "gauge",
     [](const MetricsZone& z) { return z.has_reading; }, [](const MetricsZone& z) { return z.temperature_c; }},
    {"pyrolark_zone_slope_celsius_per_second",
     "Least-squares heating slope of the zone in degrees Celsius per second.", "gauge",
     [](const MetricsZone& z) { return z.fitted; }, [](const MetricsZone& z) { return z.slope_c_per_s; }},
    {"pyrolark_zone_seconds_to_throttle",
     "Seconds until the zone reaches its throttle temperature; 0 at throttle, +Inf when it is not heading there.",
     "gauge", [](const MetricsZone& z) { return z.fitted; },
     [](const MetricsZone& z) { return z.seconds_to_throttle; }},
    {"pyrolark_zone_throttle_celsius",
     "Throttle temperature of the zone in degrees Celsius; source tells where it came from.", "gauge",
     [](const MetricsZone&) { return true; }, [](const MetricsZone& z) { return z.throttle_c; }, true},
    {"pyrolark_zone_plateau_celsius", "Temperature the zone is heading for, estimated over the recent window.",
     "gauge", [](const MetricsZone& z) { return z.has_plateau; }, [](const MetricsZone& z) { return z.plateau_c; },
     false, ZoneFamily::WithPlateau},
    {"pyrolark_zone_read_errors_total", "Readings of the zone that failed since it was found.", "counter",
     [](const MetricsZone&) { return true; }, [](const MetricsZone& z) { return z.read_errors; }, false,
     ZoneFamily::WithReadErrors},
};

// A zone's label set met again gets its zone label numbered "X #2", "X #3", ... in order,
// skipping sets already taken, the way discovery numbers names. Names that differ only in bytes
// outside UTF-8 read alike once those are U+FFFD, and a scraper keeps one series of a label set
// met twice. `zone` holds the zone labels as written, `rest` the labels after each.
void number_repeated_label_sets(std::vector<std::string>& zone, const std::vector<std::string>& rest, size_t n)
{
    // Repeats are rare: equal hashes are looked at closely, and only then.
    thread_local std::vector<size_t> hashes;
    hashes.clear();
    for (size_t i = 0; i < n; ++i)
        hashes.push_back(std::hash<std::string>{}(zone[i]) ^ std::hash<std::string>{}(rest[i]) * 0x9e3779b97f4a7c15ull);
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return;
    // The zone label cannot hold the quote that begins `rest`, so the two together are the set.
    std::unordered_set<std::string> taken, first;
    for (size_t i = 0; i < n; ++i) taken.insert(zone[i] + rest[i]);
    for (size_t i = 0; i < n; ++i) {
        if (first.insert(zone[i] + rest[i]).second) continue;
        std::string candidate;
        for (int k = 2;; ++k) {
            candidate = zone[i] + " #" + std::to_string(k);
            if (!taken.count(candidate + rest[i])) break;
        }
        taken.insert(candidate + rest[i]);
        zone[i] = std::move(candidate);
    }
}

}  // namespace

void metrics_append_label_value(std::string& out, const char* value)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
    const unsigned char* end = p + std::strlen(value);
    while (p < end) {
        // The common case in bulk: a run of ASCII that needs no escape.
        const unsigned char* run = p;
        while (run < end && *run < 0x80 && *run != '\\' && *run != '"' && *run != '\n') ++run;
        out.append(reinterpret_cast<const char*>(p), size_t(run - p));
        p = run;
        if (p == end) break;
        unsigned char c = *p;
        int n = utf8_sequence(p, size_t(end - p));
        if (n == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD for this one byte
            n = 1;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.append(reinterpret_cast<const char*>(p), size_t(n));
        }
        p += n;
    }
}

void metrics_append_zones(std::string& out, const MetricsZone* zones, int n, bool with_plateau, bool with_read_errors)
{
    // Each zone's escaped label set, built once for all its series.
    thread_local std::string labels;
    thread_local std::vector<size_t> label_end;
    thread_local std::vector<std::string> zone_label, other_labels;
    labels.clear();
    label_end.clear();
    const size_t count = n > 0 ? size_t(n) : 0;
    if (zone_label.size() < count) {
        zone_label.resize(count);
        other_labels.resize(count);
    }
    for (size_t i = 0; i < count; ++i) {
        zone_label[i].clear();
        metrics_append_label_value(zone_label[i], zones[i].name);
        std::string& rest = other_labels[i];
        rest.assign("\",chip=\"");
        metrics_append_label_value(rest, zones[i].chip);
        rest += zones[i].sensor ? "\",sensor=\"" : "\",path=\"";
        metrics_append_label_value(rest, zones[i].sensor ? zones[i].sensor : zones[i].path);
        rest += "\"}";
    }
    number_repeated_label_sets(zone_label, other_labels, count);
    for (size_t i = 0; i < count; ++i) {
        labels += "{zone=\"";
        labels += zone_label[i];
        labels += other_labels[i];
        label_end.push_back(labels.size());
    }
    auto zone_labels = [&](int i) {
        size_t begin = i == 0 ? 0 : label_end[size_t(i) - 1];
        return std::string_view(labels).substr(begin, label_end[size_t(i)] - begin);
    };

    thread_local std::string with_source;
    for (const ZoneFamily& f : kZoneFamilies) {
        if ((f.shown == ZoneFamily::WithPlateau && !with_plateau) ||
            (f.shown == ZoneFamily::WithReadErrors && !with_read_errors))
            continue;
        append_family(out, f.name, f.help, f.type);
        for (int i = 0; i < n; ++i) {
            const MetricsZone& z = zones[i];
            if (!f.has(z)) continue;
            std::string_view l = zone_labels(i);
            if (f.source_label) {
                with_source.assign(l.substr(0, l.size() - 1));
                with_source += ",source=\"";
                metrics_append_label_value(with_source, z.throttle_source);
                with_source += "\"}";
                l = with_source;
            }
            append_zone_sample(out, f.name, l, f.value(z));
        }
    }
}

void metrics_append_gauge(std::string& out, const char* name, const char* help, double value)
{
    append_family(out, name, help);
    append_plain_sample(out, name, value);
}

void metrics_append_counter(std::string& out, const char* name, const char* help, double value)
{
    append_family(out, name, help, "counter");
    append_plain_sample(out, name, value);
}

void metrics_file_init(MetricsFile& f, const char* path)
{
    f = MetricsFile{};
    if (!path || !*path) return;
    f.path = path;
}

bool metrics_file_write_text(MetricsFile& f, FILE* warn_to)
{
    if (f.path.empty()) return false;
    std::string why;
    if (replace_file(f, why)) {
        f.warned = false;  // the streak is over: the next failure is news again
        return true;
    }
    if (!f.warned && warn_to) {
        // The path is the user's argument: its control bytes are shown, not acted on.
        std::fprintf(warn_to, "warning: cannot write metrics file %s: %s\n", terminal_escaped(f.path).c_str(),
                     why.c_str());
        std::fflush(warn_to);
    }
    f.warned = true;
    return false;
}
