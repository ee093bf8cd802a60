// Shared by the sensor targets: a fixture sysfs tree that follows each input with the fewest
// file system calls (only what differs from the previous input is removed, made or rewritten
// in place), random file contents, and reference readings of the bytes written.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_check.h"

// What is at one path; a directory also stands in for a file that cannot be read.
struct FuzzNode {
    bool directory = false;
    std::string bytes;
    bool operator==(const FuzzNode&) const = default;
};
// Paths relative to the root, without a leading slash; parents must be listed too. Looked up
// by string_view, so a parent already there costs no copy of its name.
using FuzzTreeShape = std::map<std::string, FuzzNode, std::less<>>;

struct FuzzTree {
    std::string root;
    FuzzTreeShape now;
    int fd = -1;  // the root, opened on first use: every change is made relative to it
};

inline void fuzz_tree_write(int at, const std::string& rel, const std::string& bytes)
{
    const int fd = openat(at, rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, "cannot write fixture %s", rel.c_str());
    FUZZ_CHECK(bytes.empty() || write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()),
               "short write to %s", rel.c_str());
    close(fd);
}

// Makes the tree under t.root what `want` says; `want` is taken over.
inline void fuzz_tree_apply(FuzzTree& t, FuzzTreeShape&& want)
{
    if (t.fd < 0) t.fd = open(t.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(t.fd >= 0, "cannot open %s", t.root.c_str());
    // Children sort after their parents: removals go backwards, creations forwards.
    for (auto it = t.now.rbegin(); it != t.now.rend(); ++it) {
        const auto w = want.find(it->first);
        if (w != want.end() && w->second.directory == it->second.directory) continue;
        FUZZ_CHECK(unlinkat(t.fd, it->first.c_str(), it->second.directory ? AT_REMOVEDIR : 0) == 0,
                   "cannot remove %s", it->first.c_str());
    }
    for (const auto& [rel, node] : want) {
        const auto n = t.now.find(rel);
        const bool same_kind = n != t.now.end() && n->second.directory == node.directory;
        if (node.directory) {
            if (!same_kind) FUZZ_CHECK(mkdirat(t.fd, rel.c_str(), 0755) == 0, "cannot make %s", rel.c_str());
        } else if (!same_kind || n->second.bytes != node.bytes) {
            fuzz_tree_write(t.fd, rel, node.bytes);
        }
    }
    t.now = std::move(want);
}

// One file of a tree whose shape never changes, kept open for writing: a new content costs a
// pwrite, and an ftruncate when it is shorter, instead of an open, a write and a close.
struct FuzzFixedFile {
    int fd = -1;
    std::string bytes;
};

// Creates root/rel, empty, with its parent directories.
inline void fuzz_fixed_open(FuzzFixedFile& f, const std::string& root, const std::string& rel)
{
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
        mkdir((root + "/" + rel.substr(0, slash)).c_str(), 0755);
    const std::string path = root + "/" + rel;
    f.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(f.fd >= 0, "cannot write fixture %s", path.c_str());
    f.bytes.clear();
    // Room for the longest content once, so rewrites allocate nothing: an input that leaves
    // more blocks allocated than it freed makes libFuzzer run it again, looking for a leak.
    f.bytes.reserve(8192);
}

// Rewrites the file in place, as sysfs attributes change under a descriptor kept open.
inline void fuzz_fixed_write(FuzzFixedFile& f, const std::string& bytes)
{
    if (bytes == f.bytes) return;
    FUZZ_CHECK(bytes.empty() || pwrite(f.fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()),
               "short write to a fixture");
    FUZZ_CHECK(bytes.size() >= f.bytes.size() || ftruncate(f.fd, off_t(bytes.size())) == 0, "cannot truncate a fixture");
    f.bytes = bytes;
}

// Adds `rel` and every parent directory of it.
inline void fuzz_tree_put(FuzzTreeShape& shape, const std::string& rel, const FuzzNode& node)
{
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        const std::string_view parent = std::string_view(rel).substr(0, slash);
        if (auto it = shape.find(parent); it != shape.end()) it->second = FuzzNode{true, {}};
        else shape.emplace(std::string(parent), FuzzNode{true, {}});
    }
    shape[rel] = node;
}

// Contents as drivers write them and as they go wrong: a number, a word, random bytes, a
// text long enough to reach the reading limit, or a directory in the file's place.
inline std::optional<FuzzNode> fuzz_file(FuzzedDataProvider& in, const char* const* words = nullptr,
                                         size_t word_count = 0)
{
    FuzzNode f;
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: return std::nullopt;
    case 1: f.directory = true; return f;
    case 2:
        // Rare: reading one costs the reader some 64 calls, more than all the rest of an input.
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            f.bytes = std::string(in.ConsumeIntegralInRange<size_t>(4080, 4100), ' ') + in.ConsumeRandomLengthString(24);
            return f;
        }
        [[fallthrough]];
    case 3:
    case 4:
    case 5:
        if (word_count) {
            f.bytes = words[in.ConsumeIntegralInRange<size_t>(0, word_count - 1)];
            if (in.ConsumeBool()) f.bytes += '\n';
            return f;
        }
        [[fallthrough]];
    case 6:
    case 7:
    case 8:
    case 9:
        f.bytes = std::to_string(in.ConsumeIntegralInRange<long>(-2000, 130000));
        if (in.ConsumeBool()) f.bytes += '\n';
        return f;
    default: f.bytes = in.ConsumeRandomLengthString(48); return f;
    }
}

inline bool fuzz_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%ld" number from the first 4096 bytes; a number still running at that limit, or one
// that does not fit a long, is no reading.
inline std::optional<long> fuzz_reference_number(const std::optional<FuzzNode>& f)
{
    if (!f || f->directory) return std::nullopt;
    const std::string s = f->bytes.substr(0, 4096);
    size_t i = 0;
    while (i < s.size() && fuzz_scan_space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    __int128 v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > (__int128)LONG_MAX + 1) return std::nullopt;
    }
    if (i == s.size() && s.size() == 4096) return std::nullopt;
    if (negative) v = -v;
    if (v > LONG_MAX || v < LONG_MIN) return std::nullopt;
    return long(v);
}

// The first line as an 80-byte line read gives it: at most 79 bytes, the text stops at a NUL,
// one trailing newline removed; empty for a missing or unreadable file.
inline std::string fuzz_reference_line(const std::optional<FuzzNode>& f)
{
    if (!f || f->directory) return "";
    std::string line = f->bytes.substr(0, 79);
    size_t nl = line.find('\n');
    if (nl != std::string::npos) line.resize(nl + 1);
    line = line.c_str();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The lowest reading that is a usable limit, 1 to 500 C; 0 when none.
inline long fuzz_lowest_limit(std::initializer_list<std::optional<long>> readings)
{
    long best = 0;
    for (const std::optional<long>& v : readings)
        if (v && *v >= 1000 && *v <= 500000 && (best == 0 || *v < best)) best = *v;
    return best;
}

// The whole file as node exporter cleans a name into a label: lower case, anything but
// [a-z0-9:_] as '_', no '_' at either end; the first 4096 bytes only.
inline std::string fuzz_reference_label(const std::optional<FuzzNode>& f)
{
    if (!f || f->directory) return "";
    std::string out;
    for (char c : f->bytes.substr(0, 4096)) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ? c : '_';
    }
    const size_t b = out.find_first_not_of('_');
    return b == std::string::npos ? "" : out.substr(b, out.find_last_not_of('_') - b + 1);
}

// Names cut to a zone's 79 bytes; the first of a name keeps it, the next get " #2", " #3",
// skipping names some zone holds already, each cut so that the whole fits.
inline void fuzz_reference_unique_names(std::vector<std::string>& names)
{
    std::vector<std::string> taken;
    for (std::string& n : names) taken.push_back(n = n.substr(0, 79));
    auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
    std::map<std::string, int> count;
    for (std::string& n : names) {
        int& k = count[n];
        if (++k == 1) continue;
        std::string candidate;
        do {
            const std::string suffix = " #" + std::to_string(k);
            candidate = n.substr(0, 79 - suffix.size()) + suffix;
        } while (is_taken(candidate) && ++k);
        taken.push_back(candidate);
        n = candidate;
    }
}
