#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "posix/signal_wake.h"
#include "tests/support/process.h"

namespace {

// Every thread of the child sits in a read that never returns, as on a stalled file system.
void* stuck_thread(void* fd)
{
    char c;
    ssize_t r = read(*static_cast<int*>(fd), &c, 1);
    (void)r;
    return nullptr;
}

int g_never[2];

TEST(WakePipe, PostsNeverBlockAndWaitSeesThem)
{
    RunResult r = child_run([] {
        WakePipe w;
        if (!wake_pipe_open(w)) return 10;
        if (wake_pipe_wait(w, 0)) return 11;                // nothing posted yet
        for (int i = 0; i < 200000; ++i) wake_pipe_post(w);  // far past the pipe's capacity
        if (!wake_pipe_wait(w, 0)) return 12;
        if (!wake_pipe_wait(w, 1e300)) return 13;  // an absurd wait returns at once when posted
        wake_pipe_drain(w);
        if (wake_pipe_wait(w, 0.01)) return 14;  // drained: waits again
        WakePipe none;
        wake_pipe_post(none);  // not open: nothing happens
        if (wake_pipe_wait(none, 0.01)) return 15;
        return 0;
    });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

// Each collected signal, sent to the process while every other thread is stuck in a system
// call, reaches the watching thread, which ends the child with the signal's number.
TEST(SignalsWatch, EachCollectedSignalReachesTheWatcherWhileOthersAreStuck)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signals_take_over();
            if (pipe(g_never) != 0) _exit(20);
            pthread_t t;
            pthread_create(&t, nullptr, stuck_thread, &g_never[0]);
            WakePipe w;
            wake_pipe_open(w);
            signals_watch(&w, [](int s) {
                if (signals_take() != s || signals_take() != 0) _exit(21);
                _exit(100 + s);
            });
            ssize_t r = write(ready[1], "r", 1);
            (void)r;
            stuck_thread(&g_never[0]);
            _exit(22);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(pid, sig);
        int status = 0;
        // Generous: the watcher answers at once, a shared machine may not.
        const double start = now_s();
        pid_t got;
        while ((got = waitpid(pid, &status, WNOHANG)) == 0 && now_s() - start < 20) usleep(1000);
        if (got == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the signal was not collected";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 100 + sig);
    }
}

TEST(SignalsWatch, TakeReportsEachPendingSignalOnceAndPipeWritesFailWithEpipe)
{
    RunResult r = child_run([] {
        signals_take_over();
        WakePipe w;
        if (!wake_pipe_open(w)) return 10;
        if (!signals_watch(&w, nullptr)) return 11;
        // Each one posts the pipe once it is recorded; both are then taken, the lower first.
        for (int sig : {SIGUSR2, SIGHUP}) {
            kill(getpid(), sig);
            if (!wake_pipe_wait(w, 20)) return 12;
            wake_pipe_drain(w);
        }
        if (signals_take() != SIGHUP) return 13;
        if (signals_take() != SIGUSR2) return 14;
        if (signals_take() != 0) return 15;
        // SIGPIPE is ignored: the write fails, the process goes on.
        int p[2];
        if (pipe(p) != 0) return 16;
        close(p[0]);
        errno = 0;
        if (write(p[1], "x", 1) != -1 || errno != EPIPE) return 17;
        return 0;
    });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
