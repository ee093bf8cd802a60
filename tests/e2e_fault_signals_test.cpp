// SIGTERM and SIGINT at random moments of logging runs of the built program, several runs at a
// time on the private Xvfb: every run must exit with status 0 and leave a log that ends with
// exactly one shutdown line after whole sample lines. The moments are drawn from a fixed seed
// (PYRO_FAULT_SEED overrides it); PYRO_FAULT_RUNS sets the number of runs.
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/reliability/fault_util.h"
#include "tests/support/e2e_window.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

struct SignalRun {
    int index = 0;
    std::string log;
    std::string interval;
    int signal = SIGTERM;
    bool twice = false;   // a second, different stop signal right after the first
    double delay_s = 0;   // after the first sample line
    Child child;
    enum Stage { Starting, Waiting, Signalled, Done } stage = Starting;
    double due = 0;
};

}  // namespace

TEST(FaultSignals, StopSignalsAtRandomMomentsAlwaysCloseTheLogOnce)
{
    REQUIRE_X_DISPLAY();
    const int runs = env_count("PYRO_FAULT_RUNS", 200);
    const unsigned seed = unsigned(env_count("PYRO_FAULT_SEED", 20261222));
    const int parallel = 6;
    std::mt19937 rng(seed);
    const char* const kIntervals[] = {"0.001", "0.01", "0.05", "0.3", "5"};
    const std::string dir = make_temp_dir("pyro-fault-sig-");

    std::vector<SignalRun> plan(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        SignalRun& r = plan[size_t(i)];
        r.index = i;
        r.log = dir + "/run" + std::to_string(i) + ".csv";
        r.interval = kIntervals[rng() % std::size(kIntervals)];
        r.signal = rng() % 2 ? SIGTERM : SIGINT;
        r.twice = rng() % 8 == 0;
        // A quarter at once, the rest spread over the start-up, the first redraws and ticks.
        r.delay_s = rng() % 4 == 0 ? 0.0 : double(rng() % 400) / 1000.0;
    }

    int failures = 0, finished = 0, sigterm = 0, sigint = 0, lines = 0;
    std::vector<std::string> reasons;
    auto fail = [&](const SignalRun& r, const std::string& why) {
        ++failures;
        if (reasons.size() < 10)
            reasons.push_back("run " + std::to_string(r.index) + " (" + strsignal(r.signal) + ", interval " +
                              r.interval + ", " + std::to_string(int(r.delay_s * 1000)) + " ms): " + why);
    };

    size_t next = 0;
    std::vector<SignalRun*> active;
    while (next < plan.size() || !active.empty()) {
        while (active.size() < size_t(parallel) && next < plan.size()) {
            SignalRun& r = plan[next++];
            Job job;
            job.args = {"--logging", r.log, "--interval", r.interval};
            job.unset_env = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};
            if (!child_spawn(r.child, job)) {
                fail(r, "spawn failed");
                continue;
            }
            r.stage = SignalRun::Waiting;
            r.due = now_s() + 30;  // for the first sample
            active.push_back(&r);
        }
        for (size_t k = 0; k < active.size();) {
            SignalRun& r = *active[k];
            child_pump(r.child, 0.001);
            const double t = now_s();
            if (r.stage == SignalRun::Waiting) {
                // The first sample line is written by the worker, which starts only after
                // both handlers are in place: from here on every moment is fair.
                if (count_containing(file_lines(r.log), ",sample,") >= 1) {
                    r.stage = SignalRun::Signalled;
                    r.due = t + r.delay_s;
                } else if (r.child.exited || t > r.due) {
                    r.stage = SignalRun::Done;
                    fail(r, r.child.exited ? "ended before its first sample" : "no sample within 30 s");
                }
            }
            if (r.stage == SignalRun::Signalled && t >= r.due) {
                child_signal(r.child, r.signal);
                if (r.twice) child_signal(r.child, r.signal == SIGTERM ? SIGINT : SIGTERM);
                (r.signal == SIGTERM ? sigterm : sigint)++;
                const RunResult res = child_finish(r.child, 30);
                r.stage = SignalRun::Done;
                ++finished;
                const std::string text = read_file(r.log);
                lines += int(file_lines(r.log).size());
                if (res.timed_out) fail(r, "still running 30 s after the signal");
                else if (res.term_signal) fail(r, std::string("ended by ") + strsignal(res.term_signal));
                else if (res.exit_status != 0)
                    fail(r, "exit status " + std::to_string(res.exit_status) + ": " + res.err);
                else if (std::string why = log_fault(text); !why.empty()) fail(r, why);
                unlink(r.log.c_str());
            }
            if (r.stage == SignalRun::Done) {
                if (!r.child.exited) child_finish(r.child, 5);
                active.erase(active.begin() + long(k));
            } else {
                ++k;
            }
        }
    }
    remove_tree(dir);

    print_figure("fault-signals", "runs=%d finished=%d failures=%d sigterm=%d sigint=%d log_lines=%d seed=%u",
                 runs, finished, failures, sigterm, sigint, lines, seed);
    for (const std::string& r : reasons) ADD_FAILURE() << r;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(finished, runs);
}
