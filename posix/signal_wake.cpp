/*
 * Turns signals into bits of one shared atomic word plus a byte in a pipe. signals_take_over
 * blocks them first, then signals_watch starts the thread that waits for them. A loop sleeping in
 * wake_pipe_wait should drain the pipe before it calls signals_take until 0: drained afterwards,
 * the byte of a signal that came in between would be lost.
 */
#include "posix/signal_wake.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "posix/posix_io.h"

namespace {

constexpr int kCollected[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

sigset_t collected_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCollected) sigaddset(&set, s);
    return set;
}

static_assert(std::atomic<uint64_t>::is_always_lock_free);
// A signal that arrives again before it is taken sets the same bit, so repeats merge into one.
std::atomic<uint64_t> g_pending{0};  // bit n - 1 for signal n

struct Watch {
    WakePipe wake;
    void (*on_signal)(int) = nullptr;
};

void* watch_thread(void* arg)
{
    // The thread owns the heap copy from signals_watch and frees it at once, as the loop below
    // never ends.
    const Watch watch = *static_cast<Watch*>(arg);
    delete static_cast<Watch*>(arg);
    const sigset_t set = collected_set();
    // Blocked here too, in case the caller started a thread before signals_take_over: then
    // that thread may still take some itself, but this one never loses one to a handler.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        siginfo_t info;
        int s = sigwaitinfo(&set, &info);
        if (s <= 0 || s > 64) continue;  // EINTR
        // The bit goes in before the post, so a reader woken by the byte already finds the signal.
        g_pending.fetch_or(uint64_t(1) << (s - 1));
        wake_pipe_post(watch.wake);
        if (watch.on_signal) watch.on_signal(s);
    }
    return nullptr;
}

}  // namespace

bool wake_pipe_open(WakePipe& w)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        w = WakePipe{};
        return false;
    }
    w.read_fd = fds[0];
    w.write_fd = fds[1];
    return true;
}

void wake_pipe_post(const WakePipe& w)
{
    if (w.write_fd < 0) return;
    int saved = errno;
    const char byte = 1;
    ssize_t r = write(w.write_fd, &byte, 1);
    (void)r;
    errno = saved;
}

void wake_pipe_drain(const WakePipe& w)
{
    if (w.read_fd < 0) return;
    char buf[64];
    // Ends when the empty pipe gives EAGAIN; on a blocking descriptor this loop would hang.
    while (read(w.read_fd, buf, sizeof buf) > 0) {
    }
}

bool wake_pipe_wait(const WakePipe& w, double seconds)
{
    // The deadline stays a double, so no wait ever has to fit an integer.
    const double deadline = monotonic_s() + (std::isnan(seconds) ? 0 : seconds);
    for (;;) {
        double left = deadline - monotonic_s();
        int timeout_ms = 0;
        // The added millisecond rounds up: 0.0004 s left waits 1 ms instead of spinning on 0.
        // Longer waits than an int of milliseconds holds are cut to INT_MAX, and the loop goes
        // round again.
        if (left > 0) timeout_ms = left > 2147483.0 ? INT_MAX : int(left * 1000.0) + 1;
        int rc;
        if (w.read_fd >= 0) {
            pollfd p = {w.read_fd, POLLIN, 0};
            rc = poll(&p, 1, timeout_ms);
            if (rc > 0) return true;
        } else {
            rc = poll(nullptr, 0, timeout_ms);
        }
        if (rc < 0 && errno != EINTR) {
            sleep_ms(std::min(timeout_ms, 10));  // a failing poll must not spin
        }
        if (monotonic_s() >= deadline) return false;
    }
}

void signals_take_over()
{
    const sigset_t set = collected_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool signals_watch(const WakePipe* wake, void (*on_signal)(int))
{
    Watch* watch = new Watch;
    if (wake) watch->wake = *wake;
    watch->on_signal = on_signal;
    int rc = thread_start_detached(watch_thread, watch);
    if (rc != 0) {
        delete watch;
        return false;
    }
    return true;
}

int signals_take()
{
    uint64_t bits = g_pending.load();
    while (bits != 0) {
        const int n = __builtin_ctzll(bits);
        const uint64_t bit = uint64_t(1) << n;
        // fetch_and returns the word as it was before clearing, so of two threads after the same
        // bit only one sees it set; the other goes on with the fresh word. With signals 1 and 15
        // pending (bits 0 and 14), successive calls return 1, then 15.
        bits = g_pending.fetch_and(~bit);
        if (bits & bit) return n + 1;
    }
    return 0;
}

void signals_release()
{
    const sigset_t set = collected_set();
    // A collected signal already pending is delivered right here, and its default action ends the
    // process.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
