// pyrolark-exporter: the zones' temperatures and time to throttle for node exporter's textfile
// collector, on hosts without a display.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

#include "exporter/exporter.h"
#include "posix/posix_io.h"

namespace {

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
    int saved = errno;
    ssize_t ignored = write(g_wake[1], "x", 1);
    (void)ignored;
    errno = saved;
}

// Sleeps until `deadline` (monotonic seconds) or a signal; false when asked to stop.
bool wait_until(double deadline)
{
    while (!g_stop) {
        double left = deadline - monotonic_s();
        if (left <= 0) return true;
        pollfd p{g_wake[0], POLLIN, 0};
        poll(&p, 1, int(left * 1000) + 1);
    }
    return false;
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
    if (pipe(g_wake) != 0) {
        std::perror("pyrolark-exporter: pipe");
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    static ExporterState state;
    exporter_init(state, options);
    std::fprintf(stdout, "pyrolark-exporter: %zu zones, writing %s every %g s\n", state.zones.size(),
                 options.metrics_file.c_str(), options.interval_s);
    std::fflush(stdout);

    // Ticks keep their schedule; a late one moves the schedule on rather than catching up.
    double start = monotonic_s();
    double due = start;
    while (!g_stop) {
        double now = monotonic_s();
        exporter_sample(state, now - start);
        exporter_write(state, true);
        due += options.interval_s;
        if (due < now) due = now + options.interval_s;
        if (!wait_until(due)) break;
    }
    exporter_write(state, false);
    return 0;
}
