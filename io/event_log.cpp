#include "io/event_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/posix_io.h"
#include "posix/terminal.h"

void make_parent_dirs(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    // Mostly the directory is there already: one call instead of one per level.
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return;
    std::string acc;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!acc.empty() && acc != ".") mkdir(acc.c_str(), 0777);
            acc += '/';
        } else {
            acc += dir[i];
        }
    }
}

std::string CsvEventLog::csv_header() const
{
    std::string h = "timestamp,app,event";
    for (const std::string& c : columns) {
        h += ',';
        h += c;
    }
    return h;
}

namespace {

std::string open_error(const std::string& path, int err)
{
    return "cannot open logging file " + path + ": " + std::strerror(err);
}

// What the header check learned about an existing regular file.
struct ExistingFile {
    int fd = -1;          // kept open to look at the last byte after the append open
    off_t size = 0;
    bool has_line = false;
    std::string first_line;  // without trailing CR and LF
};

// Reads up to 4095 bytes of the first line, as a line-reading call with a 4096-byte buffer does.
// False with errno set on a read error.
bool read_first_line(int fd, ExistingFile& ex)
{
    std::string line;
    char buf[4096];
    while (line.size() < 4095) {
        ssize_t want = ssize_t(std::min<size_t>(sizeof buf, 4095 - line.size()));
        ssize_t got = pread(fd, buf, size_t(want), off_t(line.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', size_t(got)));
        if (nl) {
            line.append(buf, size_t(nl - buf) + 1);
            break;
        }
        line.append(buf, size_t(got));
    }
    ex.has_line = !line.empty();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ex.first_line = std::move(line);
    return true;
}

int64_t monotonic_ms() { return monotonic_ns() / 1000000; }

// Waits until fd takes bytes again; false when wait_ms ran out or interrupt_fd turned readable.
bool wait_writable(int fd, int interrupt_fd, int64_t deadline_ms)
{
    for (;;) {
        const int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {interrupt_fd, POLLIN, 0}};
        int rc = poll(p, interrupt_fd >= 0 ? 2 : 1, int(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        if (interrupt_fd >= 0 && p[1].revents) return false;
        return true;
    }
}

// Appends bytes as one write. A write cut short (a full disk) is taken back from a regular
// file, so the log only ever holds whole lines: a torn piece would otherwise run into the next
// line once space comes back. False when the bytes did not all land.
//
// A bounded target gets the line or nothing: a pipe takes up to PIPE_BUF bytes whole or not at
// all, so a reader that stopped reading never sees a torn line either.
bool append_whole(CsvEventLog& log, const std::string& bytes)
{
    std::FILE* file = log.file;
    const bool bounded = log.bounded;
    std::fflush(file);  // stdio holds nothing here; keeps the order should it ever
    const int fd = fileno(file);
    const int64_t deadline_ms = bounded ? monotonic_ms() + log.wait_ms : 0;
    size_t done = 0;
    for (;;) {
        size_t put = 0;
        bool ok = fd_write_all(fd, bytes.data() + done, bytes.size() - done, &put);
        done += put;
        if (ok) return true;
        if (!bounded || (errno != EAGAIN && errno != EWOULDBLOCK) ||
            !wait_writable(fd, log.interrupt_fd, deadline_ms))
            break;
    }
    if (bounded) {
        ++log.dropped_lines;
        return false;
    }
    struct stat st;
    // O_APPEND leaves the offset at the end of what this write put there.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (done > 0 && end >= off_t(done) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int r = ftruncate(fd, end - off_t(done));
        (void)r;  // nothing further to try
    }
    return false;
}

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Takes fd as the log's target: only something other than a regular file stays non-blocking,
// on this open file description alone, which nobody else shares.
bool adopt_target(CsvEventLog& log, int fd)
{
    std::FILE* f = fdopen(fd, "a");
    if (!f) return false;
    struct stat target;
    log.bounded = fstat(fd, &target) == 0 && !S_ISREG(target.st_mode);
    if (!log.bounded) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    log.file = f;
    return true;
}

// A FIFO that had no reader: open it once one comes, waiting up to wait_ms (a stop or a close
// on interrupt_fd ends the wait), then its header. False when none came.
bool open_late_fifo(CsvEventLog& log)
{
    const int64_t deadline_ms = monotonic_ms() + log.wait_ms;
    for (;;) {
        int fd = fd_open(log.fifo_path.c_str(), kAppendFlags);
        if (fd >= 0) {
            if (!adopt_target(log, fd)) {
                close(fd);
                return false;
            }
            log.fifo_path.clear();
            append_whole(log, log.csv_header() + "\n");
            return true;
        }
        if (errno != ENXIO) return false;
        const int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) return false;
        // A writer cannot wait for a reader in poll: look again every few milliseconds.
        pollfd p = {log.interrupt_fd, POLLIN, 0};
        int rc = poll(&p, log.interrupt_fd >= 0 ? 1 : 0, int(std::min<int64_t>(left, 10)));
        if (rc > 0) return false;
    }
}

}  // namespace

bool CsvEventLog::open(const std::string& path, const std::string& app_name,
                       const std::vector<std::string>& column_names, std::string& error)
{
    app = app_name;
    columns = column_names;
    make_parent_dirs(path);

    // Only a regular file has a header to check. A terminal, FIFO or pipe is appended to
    // unchecked: reading one would wait for input or take bytes meant for someone else.
    ExistingFile ex;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ex.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (ex.fd < 0) {
            error = open_error(path, errno);
            return false;
        }
        if (fstat(ex.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(ex.fd);
            ex.fd = -1;
        } else if (!read_first_line(ex.fd, ex)) {
            int err = errno;
            close(ex.fd);
            error = open_error(path, err);
            return false;
        }
    }
    bool header_found = false;
    if (ex.fd >= 0 && ex.has_line) {
        std::string expected = csv_header();
        if (ex.first_line != expected) {
            error = "logging file " + path + " exists with different header '" + terminal_safe(ex.first_line) +
                    "', expected '" + expected + "'; refusing to append/truncate";
            close(ex.fd);
            return false;
        }
        header_found = true;
    }

    // Non-blocking, so a FIFO without a reader fails with ENXIO instead of holding up the
    // start; it is then opened by the first line that finds a reader.
    int fd = fd_open(path.c_str(), kAppendFlags | O_CREAT, 0666);
    if (fd < 0 && errno == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        fifo_path = path;
        bounded = true;
        closed = false;
        return true;
    }
    if (fd < 0 || !adopt_target(*this, fd)) {
        int err = errno;
        if (fd >= 0) close(fd);
        if (ex.fd >= 0) close(ex.fd);
        error = open_error(path, err);
        return false;
    }

    // A last line without its line end (a header written by hand, a line torn by a crash)
    // would otherwise swallow the first new line.
    bool needs_newline = false;
    if (ex.fd >= 0) {
        struct stat now;
        char last = '\n';
        if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_size > 0 &&
            pread(ex.fd, &last, 1, now.st_size - 1) == 1)
            needs_newline = last != '\n';
        close(ex.fd);
    }

    closed = false;
    std::string lead = needs_newline ? "\n" : "";
    if (!header_found) lead += csv_header() + "\n";
    if (!lead.empty()) append_whole(*this, lead);
    return true;
}

void CsvEventLog::write_event(const std::vector<std::string>& values, const char* event)
{
    if (!file && !fifo_path.empty() && !open_late_fifo(*this)) {
        ++dropped_lines;
        return;
    }
    if (!file) return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc;
    if (!gmtime_r(&now, &utc) || std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        stamp[0] = '\0';
    // One buffer per line, so a line reaches the file in a single write.
    std::string line = stamp;
    line += ',';
    line += app;
    line += ',';
    line += event;
    for (size_t i = 0; i < columns.size(); ++i) {
        line += ',';
        if (i < values.size()) line += values[i];
    }
    line += '\n';
    append_whole(*this, line);
}

void CsvEventLog::write_shutdown()
{
    if (closed || (!file && fifo_path.empty())) return;
    write_event({}, "shutdown");
    if (file) std::fclose(file);
    file = nullptr;
    fifo_path.clear();
    closed = true;
}

CsvEventLog::~CsvEventLog()
{
    write_shutdown();
}
