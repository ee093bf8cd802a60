// The event log's header check against random existing files: a file whose first line is not
// exactly this log's header is refused and left byte for byte as it was; any other file is
// appended to, its old bytes kept in front of the new lines. Never truncated either way. The
// refusal echoes the foreign line with its control bytes masked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "io/event_log.h"
#include "posix/terminal.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"

namespace {

std::string g_dir;

std::string slurp(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "cannot read %s", path.c_str());
    char buf[8192];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(got));
    close(fd);
    return text;
}

void put_file(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    FUZZ_CHECK(fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) && close(fd) == 0,
               "cannot write %s", path.c_str());
}

// Takes away what an input made at `path` (a file or an empty directory) and the directories
// above it up to the scratch directory, so that every input starts from an empty one.
struct Cleanup {
    const std::string& path;
    bool nested;
    ~Cleanup()
    {
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
        if (!nested) return;
        rmdir((g_dir + "/logs/a").c_str());
        rmdir((g_dir + "/logs").c_str());
    }
};

std::string existing_content(FuzzedDataProvider& in, const std::string& header)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return "";
    case 1: return header + "\n" + in.ConsumeRandomLengthString(200);
    case 2: return header + in.ConsumeRandomLengthString(8);  // CR, LF, or a longer first line
    case 3: {
        std::string s = header;
        s[in.ConsumeIntegralInRange<size_t>(0, s.size() - 1)] = char(in.ConsumeIntegral<uint8_t>());
        return s + "\n";
    }
    case 4: return header + std::string(in.ConsumeIntegralInRange<size_t>(4000, 4100), '\r') + in.ConsumeRandomLengthString(20);
    case 5: return "timestamp,app,event\n" + in.ConsumeRandomLengthString(50);
    default: return in.ConsumeRandomLengthString(300);
    }
}

// Seconds-resolution UTC stamp as the log writes it: 2026-03-01T14:05:09Z.
bool is_stamp(const std::string& s)
{
    static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != sizeof kShape - 1) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (kShape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != kShape[i]) return false;
    }
    return true;
}

// The line after its stamp must be exactly `rest`.
void check_line(const std::string& text, size_t& at, const std::string& rest, const char* what)
{
    FUZZ_CHECK(at + 20 <= text.size() && is_stamp(text.substr(at, 20)), "%s line has no stamp", what);
    FUZZ_CHECK(text.compare(at + 20, rest.size(), rest) == 0, "%s line differs", what);
    at += 20 + rest.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = fuzz_scratch_dir("log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);

    std::vector<std::string> columns{"max_temp_millic", "battery_percent"};
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        columns.clear();
        const int n = in.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < n; ++i) columns.push_back(in.ConsumeRandomLengthString(10));
    }
    std::string header = "timestamp,app,event";
    for (const std::string& c : columns) header += "," + c;

    const bool nested = !in.ConsumeBool();
    const std::string path = g_dir + (nested ? "/logs/a/run.csv" : "/run.csv");
    const Cleanup cleanup{path, nested};
    const int kind = in.ConsumeIntegralInRange(0, 9);  // 0: nothing there, 1: a directory, else a file
    const std::string original = kind >= 2 ? existing_content(in, header) : "";
    if (kind >= 1 && nested) {
        mkdir((g_dir + "/logs").c_str(), 0777);
        mkdir((g_dir + "/logs/a").c_str(), 0777);
    }
    if (kind == 1) mkdir(path.c_str(), 0777);
    if (kind >= 2) put_file(path, original);

    // What the check reads: the first line, at most 4095 bytes, without trailing CR and LF.
    std::string first = original.substr(0, 4095);
    if (size_t nl = first.find('\n'); nl != std::string::npos) first.resize(nl + 1);
    const bool has_line = !first.empty();
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();

    CsvEventLog log;
    std::string error;
    const bool ok = log.open(path, "pyrolark", columns, error);
    FUZZ_CHECK(log.csv_header() == header, "header '%s'", log.csv_header().c_str());

    if (kind == 1) {
        FUZZ_CHECK(!ok && error == "cannot open logging file " + path + ": " + std::strerror(EISDIR),
                   "directory: ok %d error '%s'", int(ok), error.c_str());
        return 0;
    }
    if (has_line && first != header) {
        FUZZ_CHECK(!ok, "a file with the first line '%s' was accepted", first.c_str());
        FUZZ_CHECK(error == "logging file " + path + " exists with different header '" + terminal_safe(first) +
                                "', expected '" + header + "'; refusing to append/truncate",
                   "refusal message '%s'", error.c_str());
        FUZZ_CHECK(slurp(path) == original, "a refused file was changed");
        FUZZ_CHECK(log.file == nullptr && log.closed, "a refused log is open");
        return 0;
    }
    FUZZ_CHECK(ok && !log.closed && log.file, "open failed: %s", error.c_str());

    std::vector<std::string> values;
    const int given = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < given; ++i) values.push_back(std::to_string(in.ConsumeIntegral<int32_t>()));
    log.write_event(values, "sample");
    log.write_shutdown();
    log.write_shutdown();
    FUZZ_CHECK(log.closed && !log.file, "still open after the shutdown line");

    const std::string text = slurp(path);
    FUZZ_CHECK(text.compare(0, original.size(), original) == 0, "old bytes were rewritten");
    size_t at = original.size();
    if (!original.empty() && original.back() != '\n') {
        FUZZ_CHECK(text.compare(at, 1, "\n") == 0, "an unterminated last line was not ended");
        ++at;
    }
    if (!has_line) {
        FUZZ_CHECK(text.compare(at, header.size() + 1, header + "\n") == 0, "no header written");
        at += header.size() + 1;
    }
    std::string sample = ",pyrolark,sample", shutdown = ",pyrolark,shutdown";
    for (size_t i = 0; i < columns.size(); ++i) {
        sample += "," + (i < values.size() ? values[i] : std::string());
        shutdown += ",";
    }
    check_line(text, at, sample + "\n", "sample");
    check_line(text, at, shutdown + "\n", "shutdown");
    FUZZ_CHECK(at == text.size(), "%zu bytes after the shutdown line", text.size() - at);
    return 0;
}
