// CSV event log: appends timestamped lines to a file that carries exactly this program's header.
// A file of another layout is refused, never extended or truncated; existing bytes are never
// rewritten. Every line is flushed at once, so the file is complete even after _exit.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

struct CsvEventLog {
    std::FILE* file = nullptr;         // opened for appending; null until open succeeds
    std::string app;                   // second field of every line
    std::vector<std::string> columns;  // extra columns after timestamp,app,event
    bool closed = true;                // closed or never opened; the shutdown line closes it
    // A target that is not a regular file (FIFO, pipe, terminal) may stop taking bytes for
    // good. It is written non-blocking: a line it has not taken within wait_ms, or by the time
    // interrupt_fd turns readable, is dropped and counted. Regular files block as ever.
    bool bounded = false;
    int wait_ms = 1000;
    int interrupt_fd = -1;
    long dropped_lines = 0;
    // A FIFO that had no reader at open: every line first tries, for up to wait_ms, to open it
    // again, and is dropped when no reader came. Empty once it is open (or for anything else).
    std::string fifo_path;

    // Prepares the log at `path`; false with a message in `error` when it refuses or cannot.
    // Never blocks on a FIFO: without a reader it is opened by the first line that finds one.
    bool open(const std::string& path, const std::string& app_name,
              const std::vector<std::string>& column_names, std::string& error);
    // One line: UTC timestamp, app, event, then one field per column (empty past `values`).
    // Callers serialise it with the log's mutex. Write errors are ignored.
    void write_event(const std::vector<std::string>& values, const char* event);
    // "timestamp,app,event" and ",<column>" for each column; no line end.
    std::string csv_header() const;
    // The final "shutdown" line, then the file is closed; later calls do nothing.
    void write_shutdown();

    CsvEventLog() = default;
    CsvEventLog(const CsvEventLog&) = delete;
    CsvEventLog& operator=(const CsvEventLog&) = delete;
    ~CsvEventLog();  // writes the shutdown line when nobody did
};

// Creates each directory leading to the file `path` ("logs/a/b.csv": logs, logs/a).
// Errors, an existing directory among them, are ignored: the later open decides.
void make_parent_dirs(const std::string& path);
