// Shared by the sensor targets: a fixture sysfs tree that follows each input with the fewest
// file system calls (only what differs from the previous input is removed, made or rewritten
// in place), random file contents, and reference readings of the bytes written.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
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
};

// Room for the longest content a target writes: every text buffer reserves it once, so an
// input allocates nothing that outlives it (a net allocation makes libFuzzer run the input
// again, looking for a leak).
constexpr size_t kFuzzContentMax = 4200;

// A fixture tree over a fixed list of paths, each absent, a directory or a file per input. It
// follows each input with the fewest calls: only what differs from the previous input is
// removed or made, and a file kept from it is rewritten in place through a descriptor held
// open, as sysfs attributes change.
struct FuzzTree {
    enum Kind : uint8_t { Absent, Directory, File };
    struct Slot {
        std::string rel;  // relative to the root, no leading slash
        int parent = -1;  // slots come after their parents
        bool has_children = false;
        Kind now = Absent, want = Absent;
        FuzzNode now_node, want_node;
        int fd = -1;  // open for writing while the file is there
    };
    std::string root;
    int fd = -1;
    std::vector<Slot> slots;
    std::vector<int> present, wanted;  // slots there now, and those the input puts
};

// The slot of `rel`, registered with its parents on first use (from LLVMFuzzerInitialize).
inline int fuzz_tree_slot(FuzzTree& t, const std::string& rel)
{
    for (size_t i = 0; i < t.slots.size(); ++i)
        if (t.slots[i].rel == rel) return int(i);
    const size_t slash = rel.rfind('/');
    const int parent = slash == std::string::npos ? -1 : fuzz_tree_slot(t, rel.substr(0, slash));
    if (parent >= 0) t.slots[size_t(parent)].has_children = true;
    FuzzTree::Slot& s = t.slots.emplace_back();
    s.rel = rel;
    s.parent = parent;
    s.now_node.bytes.reserve(kFuzzContentMax);
    s.want_node.bytes.reserve(kFuzzContentMax);
    t.present.reserve(t.slots.size());
    t.wanted.reserve(t.slots.size());
    return int(t.slots.size()) - 1;
}

// Marks `slot` as wanted this input, as a directory or as the file its want_node holds, with
// every parent as a directory.
inline void fuzz_tree_mark(FuzzTree& t, int slot, bool directory)
{
    FuzzTree::Slot& s = t.slots[size_t(slot)];
    FUZZ_CHECK(directory || !s.has_children, "a file at the parent %s", s.rel.c_str());
    if (s.want == FuzzTree::Absent) t.wanted.push_back(slot);
    s.want = directory ? FuzzTree::Directory : FuzzTree::File;
    s.want_node.directory = directory;
    for (int p = s.parent; p >= 0 && t.slots[size_t(p)].want != FuzzTree::Directory; p = t.slots[size_t(p)].parent) {
        t.slots[size_t(p)].want = FuzzTree::Directory;
        t.wanted.push_back(p);
    }
}

inline void fuzz_tree_mkdir(FuzzTree& t, int slot) { fuzz_tree_mark(t, slot, true); }

// Makes the tree under t.root what the marks say, and clears them for the next input.
inline void fuzz_tree_apply(FuzzTree& t)
{
    if (t.fd < 0) t.fd = open(t.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(t.fd >= 0, "cannot open %s", t.root.c_str());
    // Children come after their parents: removals go backwards, creations forwards.
    std::sort(t.present.begin(), t.present.end());
    std::sort(t.wanted.begin(), t.wanted.end());
    for (auto it = t.present.rbegin(); it != t.present.rend(); ++it) {
        FuzzTree::Slot& s = t.slots[size_t(*it)];
        if (s.want == s.now) continue;
        if (s.fd >= 0) close(s.fd);
        s.fd = -1;
        FUZZ_CHECK(unlinkat(t.fd, s.rel.c_str(), s.now == FuzzTree::Directory ? AT_REMOVEDIR : 0) == 0,
                   "cannot remove %s", s.rel.c_str());
        s.now = FuzzTree::Absent;
    }
    for (int i : t.wanted) {
        FuzzTree::Slot& s = t.slots[size_t(i)];
        const std::string& bytes = s.want_node.bytes;
        if (s.want == FuzzTree::Directory) {
            if (s.now != FuzzTree::Directory)
                FUZZ_CHECK(mkdirat(t.fd, s.rel.c_str(), 0755) == 0, "cannot make %s", s.rel.c_str());
        } else if (s.now != FuzzTree::File) {
            s.fd = openat(t.fd, s.rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            FUZZ_CHECK(s.fd >= 0, "cannot write fixture %s", s.rel.c_str());
            FUZZ_CHECK(bytes.empty() || write(s.fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()),
                       "short write to %s", s.rel.c_str());
        } else if (bytes != s.now_node.bytes) {
            FUZZ_CHECK(bytes.empty() || pwrite(s.fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()),
                       "short write to %s", s.rel.c_str());
            FUZZ_CHECK(bytes.size() >= s.now_node.bytes.size() || ftruncate(s.fd, off_t(bytes.size())) == 0,
                       "cannot truncate %s", s.rel.c_str());
        }
        s.now = s.want;
        std::swap(s.now_node, s.want_node);
    }
    for (int i : t.present) t.slots[size_t(i)].want = FuzzTree::Absent;
    for (int i : t.wanted) t.slots[size_t(i)].want = FuzzTree::Absent;
    std::swap(t.present, t.wanted);
    t.wanted.clear();
}

// What is at `slot` now: nullptr when nothing is.
inline const FuzzNode* fuzz_tree_node(const FuzzTree& t, int slot)
{
    const FuzzTree::Slot& s = t.slots[size_t(slot)];
    return s.now == FuzzTree::Absent ? nullptr : &s.now_node;
}

// Puts the file the input describes at `slot` (fuzz_file), unless it says there is none;
// what is there after fuzz_tree_apply, nullptr for nothing.
inline const FuzzNode* fuzz_tree_put(FuzzedDataProvider& in, FuzzTree& t, int slot, const char* const* words = nullptr,
                                     size_t word_count = 0);

// Distinct numbers from lo..hi, as many as the input asks for, at most `most`; a bit set.
inline unsigned fuzz_numbers(FuzzedDataProvider& in, int lo, int hi, int most)
{
    unsigned set = 0;
    const int n = in.ConsumeIntegralInRange(0, most);
    for (int i = 0; i < n; ++i) set |= 1u << in.ConsumeIntegralInRange(lo, hi);
    return set;
}

// One file of a tree whose shape never changes, kept open for writing: a new content costs a
// pwrite, and an ftruncate when it is shorter, instead of an open, a write and a close.
struct FuzzFixedFile {
    int fd = -1;
    FuzzNode node;  // what the input asks for
    std::string bytes;  // what the file holds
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
    f.bytes.reserve(kFuzzContentMax);
    f.node.bytes.reserve(kFuzzContentMax);
}

// Rewrites the file in place with f.node's bytes, as sysfs attributes change under a
// descriptor kept open.
inline void fuzz_fixed_write(FuzzFixedFile& f)
{
    const std::string& bytes = f.node.bytes;
    if (bytes == f.bytes) return;
    FUZZ_CHECK(bytes.empty() || pwrite(f.fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()),
               "short write to a fixture");
    FUZZ_CHECK(bytes.size() >= f.bytes.size() || ftruncate(f.fd, off_t(bytes.size())) == 0, "cannot truncate a fixture");
    f.bytes = bytes;
}

// Contents as drivers write them and as they go wrong: a number, a word, random bytes, a
// text long enough to reach the reading limit, or a directory in the file's place. Fills `f`
// in place (its buffer is reused); false when there is to be nothing at all.
inline bool fuzz_file(FuzzedDataProvider& in, FuzzNode& f, const char* const* words = nullptr, size_t word_count = 0)
{
    f.directory = false;
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: return false;
    case 1: f.directory = true; return true;
    case 2:
        // Rare: reading one costs the reader some 64 calls, more than all the rest of an input.
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            f.bytes.assign(in.ConsumeIntegralInRange<size_t>(4080, 4100), ' ');
            f.bytes += in.ConsumeRandomLengthString(24);
            return true;
        }
        [[fallthrough]];
    case 3:
    case 4:
    case 5:
        if (word_count) {
            f.bytes = words[in.ConsumeIntegralInRange<size_t>(0, word_count - 1)];
            if (in.ConsumeBool()) f.bytes += '\n';
            return true;
        }
        [[fallthrough]];
    case 6:
    case 7:
    case 8:
    case 9: {
        char number[24];
        const int len = std::snprintf(number, sizeof number, "%ld", in.ConsumeIntegralInRange<long>(-2000, 130000));
        f.bytes.assign(number, size_t(len));
        if (in.ConsumeBool()) f.bytes += '\n';
        return true;
    }
    default: f.bytes = in.ConsumeRandomLengthString(48); return true;
    }
}

inline const FuzzNode* fuzz_tree_put(FuzzedDataProvider& in, FuzzTree& t, int slot, const char* const* words,
                                     size_t word_count)
{
    FuzzTree::Slot& s = t.slots[size_t(slot)];
    if (!fuzz_file(in, s.want_node, words, word_count)) return nullptr;
    fuzz_tree_mark(t, slot, s.want_node.directory);
    return &s.want_node;
}

inline bool fuzz_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The bytes of a readable file, nullptr for a missing one or a directory.
inline const std::string* fuzz_bytes(const FuzzNode* f) { return f && !f->directory ? &f->bytes : nullptr; }

// One "%ld" number from the first 4096 bytes; a number still running at that limit, or one
// that does not fit a long, is no reading.
inline std::optional<long> fuzz_reference_number(const FuzzNode* f)
{
    const std::string* bytes = fuzz_bytes(f);
    if (!bytes) return std::nullopt;
    const std::string_view s = std::string_view(*bytes).substr(0, 4096);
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

// How many bytes of `s` are kept in `max` when no character may be cut: walking from the
// start, a lead byte takes the continuation bytes after it, as many as it announces; any other
// byte stands alone.
inline size_t fuzz_reference_fit(std::string_view s, size_t max)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t length = c >= 0xC0 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF8 ? 4 : 1;
        size_t end = i + 1;
        while (end < s.size() && end < i + length && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
        if (end > max) return i;
        i = end;
    }
    return s.size();
}

// Names whose 79th and 80th bytes fall inside one character (two-byte and three-byte ones).
inline const char* const kFuzzLongUtf8Names[] = {
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x",
    "Tmp\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
    "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
    "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
    "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
};

// The first line as a name: up to a newline or a NUL, at most 79 bytes, none of them part of
// a character cut off; empty for a missing or unreadable file.
inline std::string fuzz_reference_line(const FuzzNode* f)
{
    const std::string* bytes = fuzz_bytes(f);
    if (!bytes) return "";
    std::string_view line = *bytes;
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('\0'));
    return std::string(line.substr(0, fuzz_reference_fit(line, 79)));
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
inline std::string fuzz_reference_label(const FuzzNode* f)
{
    const std::string* bytes = fuzz_bytes(f);
    if (!bytes) return "";
    std::string out;
    out.reserve(std::min(bytes->size(), size_t(4096)));
    for (char c : std::string_view(*bytes).substr(0, 4096)) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ? c : '_';
    }
    const size_t b = out.find_first_not_of('_');
    return b == std::string::npos ? "" : out.substr(b, out.find_last_not_of('_') - b + 1);
}

// `s`, or `fallback` when it is empty: a name file that gives nothing.
inline std::string fuzz_text_or(std::string s, std::string_view fallback)
{
    return s.empty() ? std::string(fallback) : s;
}

// Names cut to a zone's 79 bytes, between characters; the first of a name keeps it, the next
// get " #2", " #3", skipping names some zone holds already, each cut so that the whole fits.
inline void fuzz_reference_unique_names(std::vector<std::string>& names)
{
    bool repeated = false;
    for (size_t i = 0; i < names.size(); ++i) {
        names[i].resize(fuzz_reference_fit(names[i], 79));
        for (size_t j = 0; j < i && !repeated; ++j) repeated = names[j] == names[i];
    }
    if (!repeated) return;
    // Cut names keep their own; a numbered one must differ from all of those and the numbered.
    std::vector<std::string> taken = names;
    auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
    std::map<std::string, int> count;
    for (std::string& n : names) {
        int& k = count[n];
        if (++k == 1) continue;
        std::string candidate;
        do {
            const std::string suffix = " #" + std::to_string(k);
            candidate = n.substr(0, fuzz_reference_fit(n, 79 - suffix.size())) + suffix;
        } while (is_taken(candidate) && ++k);
        taken.push_back(candidate);
        n = candidate;
    }
}
