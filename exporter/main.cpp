// pyrolark-exporter: the zones' temperatures and time to throttle for node exporter's textfile
// collector, on hosts without a display.
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

#include "exporter/exporter.h"
#include "posix/posix_io.h"
#include "posix/signal_wake.h"

namespace {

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

    // SIGHUP looks for the zones again; the other collected signals end the exporter after
    // its last write. They arrive on a thread of their own, which wakes the loop's wait.
    signals_take_over();
    WakePipe wake;
    wake_pipe_open(wake);
    if (!signals_watch(&wake, nullptr)) signals_release();

    exporter_init(state, options);
    std::fputs(exporter_start_line(state).c_str(), stderr);
    std::fflush(stderr);

    // Ticks keep their schedule; a late one moves the schedule on rather than catching up.
    double start = monotonic_s();
    double due = start;
    for (bool stop = false; !stop;) {
        bool rediscover = false;
        for (int sig; (sig = signals_take()) != 0;) {
            if (sig == SIGHUP) rediscover = true;
            else stop = true;
        }
        if (stop) break;
        double now = monotonic_s();
        if (rediscover) exporter_rediscover(state, now - start, stderr, true);
        if (now >= due) {
            exporter_sample(state, now - start);
            exporter_write(state, true);
            due += options.interval_s;
            if (due < now) due = now + options.interval_s;
        }
        wake_pipe_wait(wake, due - monotonic_s());
        wake_pipe_drain(wake);
    }
    exporter_write(state, false);
    return 0;
}
