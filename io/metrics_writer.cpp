#include "io/metrics_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

#include "posix/posix_io.h"
#include "posix/terminal.h"

namespace {

// How long an abandoned write's temporary file is given to go: an unlink on a file system that
// answers takes microseconds, on a slow one some round trips; one that stalls would hold the
// caller as long as the write, so it is left to a thread of its own after this.
constexpr double kUnlinkGraceS = 0.25;

void* writer_thread(void* arg)
{
    MetricsWriter& w = *static_cast<MetricsWriter*>(arg);
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return w.abandoned || w.done < w.queued; });
        if (w.abandoned) return nullptr;
        w.file.text.swap(w.next);
        w.running = true;
        lock.unlock();
        bool ok = metrics_file_write_text(w.file);
        lock.lock();
        w.running = false;
        w.last_ok = ok;
        ++w.done;
        w.changed.notify_all();
    }
}

// A name to remove on a thread of its own, which nobody waits for past kUnlinkGraceS.
struct Unlink {
    std::string path;
    std::atomic<bool> done{false};
};

void* unlink_thread(void* arg)
{
    Unlink* u = static_cast<Unlink*>(arg);
    unlink(u->path.c_str());
    u->done.store(true);
    return nullptr;  // u stays: the caller may have stopped waiting for it
}

void remove_without_waiting(const std::string& path)
{
    Unlink* u = new Unlink;
    u->path = path;
    int rc = thread_start_detached(unlink_thread, u);
    if (rc != 0) return;
    const double end = monotonic_s() + kUnlinkGraceS;
    while (!u->done.load() && monotonic_s() < end) sleep_ms(1);
}

}  // namespace

bool metrics_writer_start(MetricsWriter& w, const char* path)
{
    metrics_file_init(w.file, path);
    if (w.file.path.empty()) return false;
    w.file.temp_watch = [&w](const std::string& temp) {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.abandoned) return false;
        w.temp = temp;
        return true;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, writer_thread, &w);
    pthread_attr_destroy(&attr);
    w.started = rc == 0;
    return w.started;
}

bool metrics_writer_offer(MetricsWriter& w, std::string text)
{
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!w.started || w.finishing) return false;
    const bool waiting = w.queued > w.done + (w.running ? 1 : 0);
    if (!w.running && !waiting) w.skip_warned = false;  // the writer caught up: a new streak
    w.next = std::move(text);
    w.queued = w.done + (w.running ? 2 : 1);
    w.changed.notify_all();
    if (!waiting) return true;
    ++w.skipped;
    if (w.skip_warned) return true;
    w.skip_warned = true;
    std::string path = w.file.path;
    lock.unlock();
    console_write(STDERR_FILENO, "warning: metrics file " + terminal_safe(path) +
                                     ": a write has not finished; skipping texts until it has\n");
    return true;
}

bool metrics_writer_finish(MetricsWriter& w, std::string text)
{
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.started || w.finishing) return false;
    w.finishing = true;
    // Behind the write in progress; a text still waiting for the thread is replaced.
    w.next = std::move(text);
    w.queued = w.done + (w.running ? 2 : 1);
    w.last = w.queued;
    w.changed.notify_all();
    return true;
}

bool metrics_writer_wait(MetricsWriter& w, double deadline_s)
{
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!w.started || !w.finishing || w.abandoned) return false;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(std::max(0.0, deadline_s - monotonic_s()));
    if (w.changed.wait_until(lock, deadline, [&] { return w.done >= w.last; })) return w.last_ok;
    w.abandoned = true;
    w.changed.notify_all();
    std::string temp = w.temp;
    lock.unlock();
    if (!temp.empty()) remove_without_waiting(temp);
    return false;
}

bool metrics_writer_idle(MetricsWriter& w, double deadline_s)
{
    std::unique_lock<std::mutex> lock(w.mutex);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(std::max(0.0, deadline_s - monotonic_s()));
    return w.changed.wait_until(lock, deadline, [&] { return w.done >= w.queued; });
}

long metrics_writer_skipped(MetricsWriter& w)
{
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.skipped;
}
