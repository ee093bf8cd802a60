// Stop signals taken off asynchronous delivery, and the wake-up pipe that tells a waiting loop.
//
// A handler runs on whichever thread the kernel picks for a process-directed signal, and a
// thread stuck in a system call (a write to a stalled file system) never gets to run it. So
// both programs block the signals they act on in every thread from the first line of main, and
// one small thread of their own collects them with sigwaitinfo. That thread does nothing else,
// so a signal is seen at once whatever the other threads are stuck in.
//
// The policy, the same for both programs: SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2 and SIGALRM
// are collected (each program decides what each one does); SIGPIPE is ignored, so a write to a
// closed pipe fails with EPIPE; SIGQUIT and the fault signals keep their default.
#pragma once

// A pipe that any thread, and a signal handler, can post to without blocking: a full pipe
// already wakes its reader, so a post that finds it full is dropped.
struct WakePipe {
    int read_fd = -1;  // poll it for POLLIN
    int write_fd = -1;
};
// Both ends non-blocking and close-on-exec; false, both ends -1, when no pipe can be made.
bool wake_pipe_open(WakePipe& w);
// Writes one byte. Async-signal-safe, never blocks, keeps errno; nothing when w is not open.
void wake_pipe_post(const WakePipe& w);
// Reads away whatever is queued, so the next wait waits again.
void wake_pipe_drain(const WakePipe& w);
// Waits up to `seconds` (0: only looks; any size, +inf for ever) until the pipe is readable,
// through interruptions; true when it is. The bytes stay queued. Without a pipe it only sleeps.
bool wake_pipe_wait(const WakePipe& w, double seconds);

// Blocks the six collected signals in the calling thread, and so in every thread it starts
// afterwards, and ignores SIGPIPE. Call it first in main, before any thread exists.
void signals_take_over();
// Starts the one thread that collects the blocked signals. For each one it records the signal
// for signals_take, posts `wake` (when given and open), then calls `on_signal` (when given) on
// that thread: an ordinary thread, so it may lock, write files and end the process, while the
// others go on meanwhile. False when the thread cannot be started.
bool signals_watch(const WakePipe* wake, void (*on_signal)(int signal_number));
// The lowest-numbered signal received and not taken yet, and forgets it; 0 when none.
int signals_take();
// Unblocks the six in the calling thread: their default action again, for a program whose
// watching thread could not be started.
void signals_release();
