// The metrics file written on a thread of its own, so that a file system that stops answering
// (an NFS server gone, a stalled FUSE mount) delays only the file, never the thread that hands
// the texts over.
//
// One write at a time, and at most one text waiting behind it: a newer text replaces the one
// waiting, which is skipped and counted. So a stall never builds a queue, and the file gets the
// newest state (a stop after a tick included) as soon as it answers again. The last text of the program (finish) waits behind
// the write in progress for a bounded time; what has not landed by then is abandoned, and its
// hidden temporary file removed where that does not wait.
//
// The record is shared with its thread, which may be stuck in a system call when the process
// ends: create it once for the life of the process and never destroy it.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>

#include "io/metrics.h"

struct MetricsWriter {
    MetricsFile file;  // the thread's own once started
    std::mutex mutex;  // everything below
    std::condition_variable changed;
    std::string next;           // the text waiting for the thread
    long queued = 0;            // texts accepted so far, the last one included
    long done = 0;              // of them, written or failed
    bool running = false;       // the thread is writing one
    bool last_ok = false;       // how the last one done went
    bool finishing = false;     // the last text was handed over: later offers are dropped
    long last = 0;              // its number in `queued`
    bool abandoned = false;     // finish gave up: the thread starts nothing more
    std::string temp;           // hidden temporary file of the write in progress, "" when none
    long skipped = 0;           // texts replaced before the thread came to them
    bool skip_warned = false;   // this streak of skips has been reported
    bool started = false;
};

// Starts the thread for `path`; nothing (and every offer is dropped) when path is empty or the
// thread cannot be started. False in either case.
bool metrics_writer_start(MetricsWriter& w, const char* path);
// Hands over the next text and returns at once: written now, or after the write in progress,
// replacing (and counting as skipped) a text still waiting; the first skip of a streak is
// reported on standard error without blocking. False when nothing will be written: no thread,
// or the writer finishing.
bool metrics_writer_offer(MetricsWriter& w, std::string text);
// Hands over the last text, queued behind a write in progress; later offers are dropped.
// Returns at once; false when there is no thread or a last text was handed over already.
bool metrics_writer_finish(MetricsWriter& w, std::string text);
// Waits until the last text has landed or `deadline_s` on the monotonic clock has passed. True
// when it landed; otherwise whatever still runs is abandoned and its temporary file removed
// where that is possible without waiting. False at once without a thread or a last text.
bool metrics_writer_wait(MetricsWriter& w, double deadline_s);
// Waits until every text handed over is written or failed; false when `deadline_s` came first.
bool metrics_writer_idle(MetricsWriter& w, double deadline_s);
// Texts skipped so far.
long metrics_writer_skipped(MetricsWriter& w);
