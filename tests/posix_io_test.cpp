/*
 * Checks that writing, opening and sleeping through posix_io.h hold up when the kernel cuts calls
 * short. The write test walks a table: each case opens its own descriptor, writes once, and has
 * its result, errno and byte count compared. The other test forks a late FIFO reader and runs the
 * open and the sleep under a repeating timer signal. Both change process-wide state, such as
 * signal actions, the file size limit or the timer, so what is set before a call and undone after
 * it matters.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "posix/posix_io.h"
#include "tests/support/process.h"

namespace {

// A temporary directory for one test, removed after it.
struct TempDir {
    std::string path = make_temp_dir("pyro-posix-io-");
    ~TempDir() { remove_tree(path); }
};

// SIGALRM every 5 ms without SA_RESTART, so every blocking call in between fails with EINTR.
struct SignalStorm {
    struct sigaction old_action {};
    SignalStorm()
    {
        struct sigaction sa {};
        // An empty handler, not SIG_IGN: an ignored signal would interrupt nothing.
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old_action);
        itimerval every = {{0, 5000}, {0, 5000}};
        // Armed only once the handler is in place, since SIGALRM's default action ends the
        // process.
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalStorm()
    {
        itimerval off = {};
        // The timer stops before the old action returns, or a late tick could meet the default
        // one.
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_action, nullptr);
    }
};

// Remembers fd for closing after the case.
int kept(std::vector<int>& keep, int fd)
{
    if (fd >= 0) keep.push_back(fd);
    return fd;
}

TEST(FdWriteAll, ReportsWhatLandedAndWhy)
{
    TempDir dir;
    // With SIGPIPE and SIGXFSZ ignored, the failing writes return EPIPE and EFBIG instead of
    // killing the test.
    signal(SIGPIPE, SIG_IGN);
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, SIG_IGN);

    struct Case {
        const char* what;
        size_t size;
        std::function<int(std::vector<int>& keep)> open_target;  // the descriptor to write
        bool want_ok;
        int want_errno;
        size_t want_done;
    } cases[] = {
        {"regular file takes it all", 1 << 20,
         [&](std::vector<int>& keep) { return kept(keep, open((dir.path + "/all").c_str(), O_WRONLY | O_CREAT, 0600)); },
         true, 0, 1 << 20},
        {"nothing to write touches no descriptor", 0, [](std::vector<int>&) { return -1; }, true, 0, 0},
        {"full device", 100, [](std::vector<int>& keep) { return kept(keep, open("/dev/full", O_WRONLY)); }, false, ENOSPC, 0},
        {"pipe without a reader", 100,
         [](std::vector<int>& keep) {
             int p[2];
             if (pipe(p) != 0) return -1;
             close(p[0]);
             keep.push_back(p[1]);
             return p[1];
         },
         false, EPIPE, 0},
        {"non-blocking pipe fills: the part that fit, then EAGAIN", 10000,
         [](std::vector<int>& keep) {
             int p[2];
             if (pipe2(p, O_NONBLOCK) != 0) return -1;
             fcntl(p[1], F_SETPIPE_SZ, 4096);
             // The read end stays open, otherwise the write would fail with EPIPE rather than
             // EAGAIN.
             keep.push_back(p[0]);
             keep.push_back(p[1]);
             return p[1];
         },
         false, EAGAIN, 4096},
        {"file size limit: the short write is followed and its error kept", 3000,
         [&](std::vector<int>& keep) {
             // Only the soft limit drops, so it can be raised again. Of 3000 bytes the first write
             // lands 1000, and the next fails with EFBIG.
             struct rlimit lim = {1000, old_limit.rlim_max};
             setrlimit(RLIMIT_FSIZE, &lim);
             return kept(keep, open((dir.path + "/limited").c_str(), O_WRONLY | O_CREAT, 0600));
         },
         false, EFBIG, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> keep;
        int fd = c.open_target(keep);
        if (c.size > 0) {
            ASSERT_GE(fd, 0);
        }
        std::vector<char> bytes(c.size, 'x');
        // A value no case expects, so a count that was never stored shows up.
        size_t done = size_t(-1);
        errno = 0;
        bool ok = fd_write_all(fd, bytes.data(), bytes.size(), &done);
        // Saved at once, before later calls can overwrite it.
        int err = errno;
        setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_EQ(ok, c.want_ok);
        EXPECT_EQ(c.want_ok ? 0 : err, c.want_errno);
        EXPECT_EQ(done, c.want_done);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(size_t(st.st_size), c.want_done);
        }
        for (int k : keep) close(k);
    }
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
}

TEST(Interrupted, OpenAndSleepCarryOnThroughSignals)
{
    TempDir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader comes 100 ms late: the writer's open blocks until then, through 20 signals.
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        usleep(100000);
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[8];
        ssize_t got = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        // _exit skips destructors, so the child leaves the parent's directory alone.
        _exit(got == 2 && buf[0] == 'o' && buf[1] == 'k' ? 0 : 1);
    }
    int fd;
    double slept;
    {
        // Scoped to end before the waitpid calls below, which a signal could interrupt.
        SignalStorm storm;
        fd = fd_open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        const double start = now_s();
        sleep_ms(120);
        slept = now_s() - start;
    }
    if (fd < 0) {
        int err = errno;
        kill(reader, SIGKILL);  // it would wait for a writer forever
        waitpid(reader, nullptr, 0);
        FAIL() << "open: " << strerror(err);
    }
    EXPECT_TRUE(fd_write_all(fd, "ok", 2));
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A sleep ended by the first signal would last about 5 ms; 1 ms of slack is allowed on the
    // 120.
    EXPECT_GE(slept, 0.119);
}

}  // namespace
