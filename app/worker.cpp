#include "app/worker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "app/event_log.h"
#include "app/options.h"
#include "app/screenshot.h"
#include "app/sensors.h"

namespace {

// Settings are copied at start: CommonOptions is destroyed during exit() while the worker may
// still be running. The whole record is never destroyed, for the same reason.
struct BackgroundState {
    std::mutex log_mutex;     // every line of the log
    CsvEventLog log;
    std::mutex capture_gate;  // held around every use of the display by the worker
    std::string screenshot_path;
    std::string log_path;
    double log_interval_s = 5.0;
    int verbosity = 0;
    Display* display = nullptr;
    Window window = 0;
    bool worker_started = false;  // main thread only
};

BackgroundState& state()
{
    static BackgroundState* s = new BackgroundState;
    return *s;
}

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
std::atomic<int> stop_requested{0};
std::atomic<int> wake_pipe_read{-1};
std::atomic<int> wake_pipe_write{-1};

// The exit-time half of write_shutdown_line: the mutex is kept, so no line can follow.
void finish_log_at_exit()
{
    BackgroundState& s = state();
    s.log_mutex.lock();
    s.log.write_shutdown();
}

int64_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double monotonic_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void sleep_ms(int ms)
{
    timespec left = {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Waits up to w seconds (w > 0, possibly huge or infinite) or until a byte is on the wake pipe.
// The deadline stays a double, so no time ever has to fit an integer; the first poll waits at
// least 1 ms however small w is.
void wait_for(double w)
{
    const double deadline = monotonic_s() + w;
    double r = w;
    for (;;) {
        int timeout_ms = r > 2147483.0 ? INT_MAX : int(r * 1000.0) + 1;
        int fd = wake_pipe_read.load();
        int rc;
        if (fd >= 0) {
            pollfd p = {fd, POLLIN, 0};
            rc = poll(&p, 1, timeout_ms);
        } else {
            // No pipe to wake us: slices of a second, so a signal is still seen soon.
            rc = poll(nullptr, 0, std::min(timeout_ms, 1000));
        }
        if (rc >= 0) return;
        if (errno != EINTR) {
            sleep_ms(std::min(timeout_ms, 1000));  // a failing poll must not spin
            return;
        }
        if (stop_requested.load()) return;
        r = deadline - monotonic_s();
        if (r <= 0) return;
    }
}

void write_sample_line()
{
    BackgroundState& s = state();
    std::lock_guard<std::mutex> lock(s.log_mutex);
    std::vector<std::string> values = read_system_summary();
    s.log.write_event(values, "sample");
}

[[noreturn]] void take_screenshot(Display* display, Window window)
{
    BackgroundState& s = state();
    s.capture_gate.lock();  // released only by the end of the process
    std::string error;
    XLockDisplay(display);
    bool ok = capture_window_png(display, window, 0, 0, s.screenshot_path, error);
    XUnlockDisplay(display);
    if (ok) {
        if (s.verbosity >= 0) std::fprintf(stderr, "screenshot written to %s\n", s.screenshot_path.c_str());
    } else {
        std::fprintf(stderr, "error: %s\n", error.c_str());
    }
    write_shutdown_line();
    _exit(ok ? 0 : 1);
}

void* worker_thread(void*)
{
    BackgroundState& s = state();
    worker_main(s.display, s.window);
}

}  // namespace

void write_shutdown_line()
{
    BackgroundState& s = state();
    std::lock_guard<std::mutex> lock(s.log_mutex);
    s.log.write_shutdown();
}

void on_stop_signal(int)
{
    int saved = errno;
    stop_requested.store(1);
    int fd = wake_pipe_write.load();
    if (fd >= 0) {
        const char byte = 1;
        ssize_t r = write(fd, &byte, 1);  // non-blocking: a full pipe already wakes the worker
        (void)r;
    }
    errno = saved;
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
    while (!stop_requested.load()) {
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
    write_shutdown_line();
    _exit(0);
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

    // The write end never blocks, so a signal arriving while the worker is busy cannot hang
    // in its handler; both ends stay out of child processes.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        wake_pipe_read.store(fds[0]);
        wake_pipe_write.store(fds[1]);
    }

    if (!s.log_path.empty()) {
        std::string error;
        const AppDescriptor& app = pyrolark_descriptor();
        if (!s.log.open(s.log_path, app.app_name, app.log_columns, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            std::exit(2);
        }
        std::atexit(finish_log_at_exit);
    }

    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, worker_thread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "error: cannot start background worker: %s\n", std::strerror(rc));
        write_shutdown_line();
        std::exit(1);
    }
    s.worker_started = true;
}

void background_work_before_close()
{
    BackgroundState& s = state();
    if (!s.worker_started) return;
    s.capture_gate.lock();  // kept until the process ends
}
