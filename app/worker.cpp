#include "app/worker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "io/event_log.h"
#include "app/options.h"
#include "app/screenshot.h"
#include "monitor/sensors.h"
#include "app/session_metrics.h"
#include "posix/posix_io.h"
#include "posix/signal_wake.h"
#include "posix/terminal.h"

namespace {

// The PNG is written on a thread of its own: its open and writes may block for good (a FIFO
// nobody reads), and the worker has to stay free to see a stop request meanwhile.
struct PngWrite {
    WindowPixels shot;
    std::string path;
    std::string error;
    std::atomic<int> result{0};  // 0 still writing, 1 written, 2 failed
};

// Settings are copied at start: CommonOptions is destroyed during exit() while the worker may
// still be running. The whole record is never destroyed, for the same reason.
struct BackgroundState {
    std::timed_mutex log_mutex;  // every line of the log
    CsvEventLog log;
    std::mutex capture_gate;  // held around every use of the display by the worker
    std::string screenshot_path;
    std::string log_path;
    double log_interval_s = 5.0;
    int verbosity = 0;
    Display* display = nullptr;
    Window window = 0;
    std::atomic<bool> worker_started{false};
    std::atomic<PngWrite*> png{nullptr};  // set once the capture is done; never freed
};

BackgroundState& state()
{
    static BackgroundState* s = new BackgroundState;
    return *s;
}

std::atomic<int> stop_requested{0};
// Opened before any thread starts and never changed after: stop signals, the PNG thread and a
// close all post it; the worker waits on it, and a log line the target is not taking ends there.
WakePipe g_wake;
std::atomic<int> program_ending{0};
// The window is being closed: the main thread ends the process; the worker only keeps out of
// its way from then on.
std::atomic<int> closing{0};

// A line is only dropped at a bound and the mutex is only held for one line, so the ways out
// never wait long for it. The shutdown line waits less than a sample line: a stop or a close
// must end the program within a second.
constexpr auto kLogLockWait = std::chrono::milliseconds(400);
constexpr int kShutdownWaitMs = 400;
// How long a way out lets a PNG write in progress finish: a regular file takes this easily, so
// it is left whole (or removed on failure); a FIFO nobody reads is abandoned.
constexpr double kPngGraceS = 0.25;
// The last metrics write gets this long, beside the shutdown line, and its temporary file a
// quarter second more to go (io/metrics_writer), so that a stop signal ends the program within
// a second even while a file system stalls.
constexpr double kLastWriteS = 0.4;

void wake_worker() { wake_pipe_post(g_wake); }

// Writes the shutdown line with the log's mutex held; nothing when the mutex stays taken.
void shutdown_line_locked(bool keep_mutex)
{
    BackgroundState& s = state();
    if (!s.log_mutex.try_lock_for(kLogLockWait)) return;
    // The wake pipe stays readable after a stop: the last line waits on the target alone.
    s.log.interrupt_fd = -1;
    s.log.wait_ms = kShutdownWaitMs;
    s.log.write_shutdown();
    if (!keep_mutex) s.log_mutex.unlock();
}

std::atomic<int> shutdown_line_done{0};

void shutdown_line_thread_body()
{
    shutdown_line_locked(true);
    shutdown_line_done.store(1);
}

void* shutdown_line_thread(void*)
{
    shutdown_line_thread_body();
    for (;;) pause();  // the mutex stays with a live owner until the process ends
}

// The shutdown line from a thread of its own, so that a log on a file system that stalls
// cannot hold up the way out: started here, waited for by shutdown_line_wait. The mutex is
// kept, so no line can follow.
void shutdown_line_start()
{
    int rc = thread_start_detached(shutdown_line_thread, nullptr);
    if (rc != 0) shutdown_line_thread_body();
}

void shutdown_line_wait(double deadline_s)
{
    while (!shutdown_line_done.load() && monotonic_s() < deadline_s) sleep_ms(1);
}

// Bounds the shutdown line of a way out: the lock and the line's own wait both fit, mostly.
constexpr double kShutdownLineS = 0.45;

// The exit-time half of write_shutdown_line.
void finish_log_at_exit()
{
    shutdown_line_start();
    shutdown_line_wait(monotonic_s() + kShutdownLineS);
}

// Waits up to w seconds (w > 0, possibly huge or infinite) or until the wake pipe is posted.
// The bytes stay: every post means the end of the worker's work (a stop, a close, the PNG).
// Without a pipe, slices of a second, so a stop is still seen soon.
void wait_for(double w)
{
    wake_pipe_wait(g_wake, g_wake.read_fd >= 0 ? w : std::min(w, 1.0));
}

// The one way out after a stop signal or a screenshot: the shutdown line, the last metrics
// write (bounded, abandoned when the file system stalls), then the end with `status`, or by
// `signal_number` at its default action when no worker ran (as without any handler).
// Whoever comes second waits for the first to end the process.
[[noreturn]] void end_program(int status, int signal_number)
{
    if (program_ending.exchange(1)) {
        for (;;) pause();
    }
    // The shutdown line and the last metrics write go on side by side.
    const double start = monotonic_s();
    shutdown_line_start();
    metrics_stop(start + kLastWriteS);
    shutdown_line_wait(start + kShutdownLineS);
    if (signal_number != 0) {
        signal(signal_number, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal_number);
    }
    _exit(status);
}

void write_sample_line()
{
    BackgroundState& s = state();
    std::lock_guard<std::timed_mutex> lock(s.log_mutex);
    std::vector<std::string> values = read_system_summary();
    s.log.write_event(values, "sample");
}

// The window is closing: the main thread ends the process, nothing is left for the worker.
[[noreturn]] void park()
{
    for (;;) pause();
}

[[noreturn]] void end_screenshot(bool ok, const std::string& error)
{
    const BackgroundState& s = state();
    // Both lines quote the --screenshot argument.
    if (ok) {
        if (s.verbosity >= 0)
            std::fprintf(stderr, "screenshot written to %s\n", terminal_escaped(s.screenshot_path).c_str());
    } else {
        std::fprintf(stderr, "error: %s\n", terminal_escaped(error).c_str());
    }
    end_program(ok ? 0 : 1, 0);
}

void* png_thread(void* arg)
{
    PngWrite* job = static_cast<PngWrite*>(arg);
    bool ok = write_window_png(job->shot, job->path, job->error);
    job->result.store(ok ? 1 : 2);
    wake_worker();
    return nullptr;
}

// Waits up to `seconds` for the PNG write to end; its result, 0 when it has not.
int wait_png(double seconds)
{
    PngWrite* job = state().png.load();
    if (!job) return 0;
    const double end = monotonic_s() + seconds;
    int r;
    while ((r = job->result.load()) == 0 && monotonic_s() < end) sleep_ms(5);
    return r;
}

[[noreturn]] void take_screenshot(Display* display, Window window)
{
    BackgroundState& s = state();
    PngWrite* job = new PngWrite;  // the thread may outlive every way out: never freed
    job->path = s.screenshot_path;
    // Only the capture holds the display and the gate; the file is written after both are
    // released, so a write that blocks keeps neither the window nor the close request waiting.
    s.capture_gate.lock();  // after a close it stays taken: the worker waits here for the end
    XLockDisplay(display);
    std::string error;
    bool ok = capture_window_pixels(display, window, 0, 0, job->shot, error);
    XUnlockDisplay(display);
    s.capture_gate.unlock();
    if (!ok) end_screenshot(false, error);

    s.png.store(job);
    if (thread_start_detached(png_thread, job) != 0) png_thread(job);
    for (;;) {
        if (closing.load()) park();  // the main thread owns the way out now
        if (stop_requested.load()) park();  // the signal thread owns the way out now
        if (int r = job->result.load()) end_screenshot(r == 1, job->error);
        wait_for(1.0);  // the PNG thread, a stop signal and a close all wake it
    }
}

void* worker_thread(void*)
{
    BackgroundState& s = state();
    worker_main(s.display, s.window);
}

}  // namespace

void write_shutdown_line()
{
    shutdown_line_locked(false);
}

void on_stop_signal(int signal_number)
{
    const BackgroundState& s = state();
    stop_requested.store(1);
    wake_worker();  // out of its waits, and out of a log line the target is not taking
    if (!s.worker_started.load()) end_program(0, signal_number);
    // A PNG write in progress gets its moment; one that blocks is abandoned.
    PngWrite* job = s.png.load();
    if (int r = job ? wait_png(kPngGraceS) : 0) end_screenshot(r == 1, job->error);
    end_program(0, 0);
}

void start_stop_signals()
{
    wake_pipe_open(g_wake);
    if (!signals_watch(&g_wake, on_stop_signal)) {
        // Without the thread nobody would ever take them: back to their default action.
        signals_release();
    }
}

void worker_main(Display* display, Window window)
{
    const BackgroundState& s = state();
    const bool shot = !s.screenshot_path.empty();
    const bool logging = !s.log_path.empty();
    const double interval_s = s.log_interval_s;
    const int64_t start_ns = monotonic_ns();

    double next_log = 0;
    if (logging) {
        write_sample_line();
        next_log = interval_s;
    }
    for (;;) {
        if (closing.load() || stop_requested.load()) park();  // the ending belongs to another thread
        // Seconds with millisecond resolution.
        const int64_t elapsed_ms = (monotonic_ns() - start_ns) / 1000000;
        const double elapsed = double(elapsed_ms) / 1000.0;
        if (shot && elapsed >= 2.0) take_screenshot(display, window);
        if (logging && elapsed >= next_log) {
            write_sample_line();
            next_log += interval_s;
            if (elapsed >= next_log) next_log = elapsed + interval_s;  // fell behind: no burst
            // A tiny interval vanishes in elapsed + interval_s: the next line is still due
            // no sooner than the next millisecond.
            next_log = std::max(next_log, double(elapsed_ms + 1) / 1000.0);
        }
        double w = (shot && (!logging || next_log >= 2.0)) ? 2.0 - elapsed : next_log - elapsed;
        if (w > 0) wait_for(w);
    }
}

void start_background_work(Display* display, Window window)
{
    BackgroundState& s = state();
    const CommonOptions& options = common_options();
    s.screenshot_path = options.screenshot_path;
    s.log_path = options.log_path;
    s.log_interval_s = options.log_interval_s;
    s.verbosity = options.verbosity;
    s.display = display;
    s.window = window;

    if (!s.log_path.empty()) {
        std::string error;
        const AppDescriptor& app = pyrolark_descriptor();
        if (!s.log.open(s.log_path, app.app_name, app.log_columns, error)) {
            // The message quotes the --logging argument, as the option parser's do.
            std::fprintf(stderr, "error: %s\n", terminal_escaped(error).c_str());
            std::exit(2);
        }
        std::atexit(finish_log_at_exit);
        // A stop or a close abandons a line the target is not taking.
        s.log.interrupt_fd = g_wake.read_fd;
    }

    // Set before the thread exists: its first sample line may be out, and a stop signal taken,
    // before the thread start returns here; that stop must end the program as a worker's would.
    s.worker_started.store(true);
    int rc = thread_start_detached(worker_thread, nullptr);
    if (rc != 0) {
        s.worker_started.store(false);
        std::fprintf(stderr, "error: cannot start background worker: %s\n", std::strerror(rc));
        write_shutdown_line();
        std::exit(1);
    }
}

void background_work_before_close()
{
    BackgroundState& s = state();
    if (!s.worker_started.load()) return;
    s.capture_gate.lock();  // kept until the process ends
    closing.store(1);
    wake_worker();  // out of a wait, and out of a log line the target is not taking
    wait_png(kPngGraceS);
}
