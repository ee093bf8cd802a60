// Background worker: screenshot after the window settles, CSV sample lines, stop signals, and
// the log's one shutdown line and the last metrics write on every way out of the program.
//
// Separation from the main thread at exit:
// - The worker touches the display only while holding the capture gate. The main thread takes
//   that gate for good in background_work_before_close() before it closes the display, so a
//   capture in progress finishes first and none starts afterwards. The PNG is written only
//   after the gate and the display lock are released, on a thread of its own: a write that
//   blocks (a FIFO nobody reads) is abandoned by a stop or a close, never waited for.
// - A close also wakes the worker out of its waits and out of a log line the target is not
//   taking; from then on the worker stays idle and the main thread ends the process.
// - The exit-time handler writes the shutdown line and keeps the log's mutex, so a worker still
//   running during exit() can never add a line after it. No way out waits for that mutex, or
//   for a log target that stopped reading, longer than a bound.
// - The log, its mutex and the worker's settings are never destroyed, so nothing the worker
//   uses goes away under it while exit() runs the static destructors.
#pragma once
#include <X11/Xlib.h>

// Once, after the options are read and before anything can block: the wake pipe and the thread
// that collects the stop signals (blocked in every thread since the start of main, see
// posix/signal_wake.h) and calls on_stop_signal for each.
void start_stop_signals();

// Only when --screenshot or --logging is given, after the window is created and before it is
// mapped: event log (exit status 2 when it cannot be opened), the detached worker (exit status
// 1 when it cannot be started).
void start_background_work(Display* display, Window window);

// On the signal thread, for SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2 and SIGALRM alike: stops
// the worker, lets a PNG write in progress finish for a moment, writes the shutdown line and
// the last metrics (tracking 0; abandoned when the file system stalls), and ends the process
// within a second: status 0 with a worker (1 when the screenshot failed), otherwise by the
// signal's default action, as without a handler.
void on_stop_signal(int signal_number);

// The thread body; ends the process with _exit and never returns.
[[noreturn]] void worker_main(Display* display, Window window);

// Appends the "shutdown" line and closes the log, under the log's mutex; later calls do nothing.
void write_shutdown_line();

// The main thread calls this before XCloseDisplay, without holding the display lock: it waits
// for a capture in progress, keeps the worker off the display from then on and gives a PNG
// write in progress a moment to finish.
// Does nothing when no worker was started.
void background_work_before_close();
