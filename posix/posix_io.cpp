/*
 * Stateless wrappers over write, open, nanosleep, the monotonic clock and pthread_create, so
 * several threads can use them at once.
 */
#include "posix/posix_io.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

bool fd_write_all(int fd, const void* data, size_t n, size_t* done)
{
    const char* p = static_cast<const char*>(data);
    size_t put = 0;
    bool ok = true;
    while (put < n) {
        ssize_t w = write(fd, p + put, n - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // write() sets errno only when it returns -1, so a 0 would leave the caller a stale
            // value.
            if (w == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        put += size_t(w);
    }
    if (done) *done = put;
    return ok;
}

int fd_open(const char* path, int flags, mode_t mode)
{
    int fd;
    do fd = open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void sleep_ms(long ms)
{
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep stores the unslept rest back into left, so a round after a signal sleeps only what
    // remains: 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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

int thread_start_detached(void* (*fn)(void*), void* arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread, so it must start detached for its resources to be freed when it
    // ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc;
}
