// pyrolark-exporter: the zones' temperatures and time to throttle for node exporter's textfile
// collector, on hosts without a display.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "exporter/exporter.h"
#include "posix/posix_io.h"

namespace {

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_rediscover = 0;

void on_signal(int sig)
{
    if (sig == SIGHUP) g_rediscover = 1;
    else g_stop = 1;
    int saved = errno;
    ssize_t ignored = write(g_wake[1], "x", 1);
    (void)ignored;
    errno = saved;
}

// Sleeps until `deadline` (monotonic seconds) or a signal; false when asked to stop or to look
// for the zones again.
bool wait_until(double deadline)
{
    while (!g_stop && !g_rediscover) {
        double left = deadline - monotonic_s();
        if (left <= 0) return true;
        pollfd p{g_wake[0], POLLIN, 0};
        if (poll(&p, 1, int(left * 1000) + 1) > 0) {
            char drain[64];
            while (read(g_wake[0], drain, sizeof drain) > 0) {
            }
        }
    }
    return false;
}

// Every zone keeps its file open: room for the most zones tracked, as far as the hard limit allows.
void raise_file_limit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return;
    rlim_t want = rlim_t(kExporterMaxZones) + 64;
    if (r.rlim_cur >= want) return;
    r.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max >= want ? want : r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace

int main(int argc, char** argv)
{
    ExporterOptions options;
    switch (exporter_parse(options, argc, argv)) {
    case ExporterParse::ExitSuccess: return 0;
    case ExporterParse::ExitUsage: return 2;
    case ExporterParse::Run: break;
    }
    raise_file_limit();
    static ExporterState state;

    if (options.once) {
        exporter_init(state, options);
        std::fputs(exporter_start_line(state).c_str(), stderr);
        std::fflush(stderr);
        exporter_sample(state, 0);
        std::string body;
        exporter_format(body, state, true);
        std::fputs(body.c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }

    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pyrolark-exporter: pipe");
        return 1;
    }
    // SIGHUP looks for the zones again; the signals that would end the process end it after
    // the last write. Writes to a closed pipe fail with EPIPE instead of killing it.
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGALRM}) sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    exporter_init(state, options);
    std::fputs(exporter_start_line(state).c_str(), stderr);
    std::fflush(stderr);

    // Ticks keep their schedule; a late one moves the schedule on rather than catching up.
    double start = monotonic_s();
    double due = start;
    while (!g_stop) {
        double now = monotonic_s();
        if (g_rediscover) {
            g_rediscover = 0;
            exporter_rediscover(state, now - start);
        }
        if (now >= due) {
            exporter_sample(state, now - start);
            exporter_write(state, true);
            due += options.interval_s;
            if (due < now) due = now + options.interval_s;
        }
        wait_until(due);
    }
    exporter_write(state, false);
    return 0;
}
