// System calls that a signal must not cut short: each one retries on EINTR and on nothing else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Writes all n bytes, retrying on EINTR and after short writes. A write() that returns 0 for a
// non-zero count fails with errno ENOSPC: it means the target takes nothing more, and retrying
// it would spin. On failure errno is set; `done`, when given, receives the bytes that landed.
bool fd_write_all(int fd, const void* data, size_t n, size_t* done = nullptr);

// open(2), retried while interrupted (a FIFO or a slow file system can block in open).
int fd_open(const char* path, int flags, mode_t mode = 0);

// Sleeps the whole ms milliseconds, however many signals arrive meanwhile.
void sleep_ms(long ms);

// The monotonic clock, for deadlines and elapsed times that a clock change must not move.
int64_t monotonic_ns();
double monotonic_s();

// Starts fn(arg) on a detached thread; 0, or the pthread_create error (the thread then never
// ran, so arg is still the caller's).
int thread_start_detached(void* (*fn)(void*), void* arg);
