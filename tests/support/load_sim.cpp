#include "tests/support/load_sim.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// The model is stepped this finely; readings are taken at the sampling ticks.
constexpr double kSimStep = 0.25;
// Past the run, the truth is followed this long to tell a zone that never crosses.
constexpr double kTail = 1800;

struct Model {
    double idle = 40;          // the zone with no load, room included, at t = 0
    double die_rise = 12, die_tau = 8;
    double sink_rise = 40, sink_tau = 200;
    double run = 600;
    // Load as a function of time: on/off steps.
    double load_from = 0, load_until = 1e18;  // on between these
    double period = 0, duty = 1;              // > 0: on for duty * period of every period
    double cycle_on = 0, cycle_off = 0;       // > 0: minutes on, minutes off
    // Room drift, C/s, from drift_from for drift_for seconds.
    double drift = 0, drift_from = 0, drift_for = 1e18;
    // Fan failure: from fail_at the heatsink rises fail_rise times higher, fail_tau times slower.
    double fail_at = 1e18, fail_rise = 1, fail_tau = 1;
    double stuck_at = 1e18;   // the reading freezes here
    double settled_before = 0;  // seconds of load before t = 0 (cold start, drift)
};

double load_at(const Model& m, double t)
{
    if (t < m.load_from || t >= m.load_until) return 0;
    double since = t - m.load_from;
    if (m.period > 0) return std::fmod(since, m.period) < m.duty * m.period ? 1 : 0;
    if (m.cycle_on > 0) return std::fmod(since, m.cycle_on + m.cycle_off) < m.cycle_on ? 1 : 0;
    return 1;
}

double room_at(const Model& m, double t)
{
    double d = std::clamp(t - m.drift_from, 0.0, m.drift_for);
    return m.drift * d;
}

struct Stages {
    double die = 0, sink = 0;
};

void stages_step(Stages& s, const Model& m, double t, double dt)
{
    double load = load_at(m, t);
    bool failed = t >= m.fail_at;
    double sink_rise = m.sink_rise * (failed ? m.fail_rise : 1);
    double sink_tau = m.sink_tau * (failed ? m.fail_tau : 1);
    s.die += (m.die_rise * load - s.die) * (1 - std::exp(-dt / m.die_tau));
    s.sink += (sink_rise * load - s.sink) * (1 - std::exp(-dt / sink_tau));
}

double quantise(double v, double q) { return std::round(v / q) * q; }

}  // namespace

const char* load_pattern_name(LoadPattern p)
{
    switch (p) {
    case LoadPattern::Step: return "step";
    case LoadPattern::Bursty: return "bursty";
    case LoadPattern::Cycles: return "cycles";
    case LoadPattern::RoomDrift: return "room drift";
    case LoadPattern::FanFailure: return "fan failure";
    case LoadPattern::StuckSensor: return "stuck sensor";
    case LoadPattern::ColdStart: return "cold start";
    case LoadPattern::SmallSink: return "small heatsink";
    case LoadPattern::Count: break;
    }
    return "?";
}

SimZone sim_zone(LoadPattern p, uint64_t seed, int index, double interval_s)
{
    std::mt19937_64 rng(seed * 1000003u + uint64_t(p) * 7919u + uint64_t(index));
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const bool cross = index % 2 == 0;
    const double limits[] = {95, 95, 84, 70, 100, 95};
    SimZone z;
    z.pattern = p;
    z.interval_s = interval_s;
    z.limit_c = limits[(index / 2) % 6];
    z.quantum_c = (index / 2) % 2 ? 0.125 : 1;
    const double noise_sd = uniform(0.1, 0.4);
    const double L = z.limit_c;

    Model m;
    m.idle = std::min(uniform(35, 50), L - 20);
    m.die_rise = uniform(8, 18);
    m.die_tau = uniform(6, 12);
    m.sink_tau = uniform(120, 300);
    // The heatsink's share of a plateau, after the die's.
    auto sink_for = [&](double plateau) { return std::max(2.0, plateau - m.idle - m.die_rise); };
    auto above = [&] { return L + uniform(3, 15); };
    auto below = [&] { return L - uniform(4, 20); };
    switch (p) {
    case LoadPattern::Step:
    case LoadPattern::SmallSink:
        m.run = 720;
        m.load_from = uniform(10, 120);
        m.sink_rise = sink_for(cross ? above() : below());
        if (p == LoadPattern::SmallSink) m.sink_tau = uniform(50, 110);
        break;
    case LoadPattern::Bursty: {
        m.run = 1500;
        m.load_from = uniform(10, 60);
        m.period = uniform(30, 90);
        m.duty = uniform(0.4, 0.6);
        // The peaks ride on the mean: the die swings almost fully within each on phase.
        double peak = cross ? L + uniform(2, 12) : L - uniform(4, 20);
        m.sink_rise = std::max(2.0, (peak - m.idle - 0.9 * m.die_rise) / m.duty);
        break;
    }
    case LoadPattern::Cycles:
        m.run = 1800;
        m.load_from = uniform(10, 60);
        m.cycle_on = uniform(120, 300);
        m.cycle_off = uniform(120, 300);
        m.sink_rise = sink_for(cross ? above() : below());
        break;
    case LoadPattern::RoomDrift: {
        m.run = 1800;
        m.settled_before = 3600;
        m.load_from = -3600;
        double settled = L - uniform(8, 20);
        m.sink_rise = sink_for(settled);
        m.drift = uniform(0.3, 1.5) / 60;
        m.drift_from = uniform(30, 120);
        // Crossers keep warming; the others warm by a few degrees and stop.
        if (!cross) m.drift_for = uniform(1, 4) / m.drift;
        break;
    }
    case LoadPattern::FanFailure: {
        m.run = 1800;
        m.load_from = uniform(10, 60);
        double settled = L - uniform(6, 20);
        m.sink_rise = sink_for(settled);
        m.fail_at = uniform(480, 720);
        m.fail_tau = uniform(1.5, 2.5);
        double after = cross ? above() : std::min(settled + uniform(1, 6), L - 4);
        m.fail_rise = (after - m.idle - m.die_rise) / m.sink_rise;
        break;
    }
    case LoadPattern::StuckSensor:
        m.run = 600;
        if (cross) {
            // Frozen from the start, close under the limit.
            m.load_from = -3600;
            m.settled_before = 3600;
            m.sink_rise = sink_for(L - uniform(1, 10));
            m.stuck_at = 0;
        } else {
            // Frozen while it heats toward a plateau below the limit.
            m.load_from = uniform(10, 60);
            m.sink_rise = sink_for(below());
            m.stuck_at = m.load_from + uniform(20, 120);
        }
        break;
    case LoadPattern::ColdStart:
        m.run = 600;
        m.settled_before = 3600;
        if (cross) {
            m.load_from = -uniform(20, 200);
            m.sink_rise = sink_for(above());
        } else if (index % 4 == 1) {
            m.load_from = -3600;  // settled long ago
            m.sink_rise = sink_for(below());
        } else {
            m.load_from = -uniform(20, 200);
            m.sink_rise = sink_for(below());
        }
        break;
    case LoadPattern::Count: break;
    }

    z.causes.push_back(0);
    if (m.load_from > 0) z.causes.push_back(m.load_from);
    if (m.cycle_on > 0)
        for (double t = m.load_from; t < m.run; t += m.cycle_on + m.cycle_off) {
            if (t > m.load_from) z.causes.push_back(t);
            z.causes.push_back(t + m.cycle_on);
        }
    if (m.drift > 0) z.causes.push_back(m.drift_from);
    if (m.fail_at < m.run) z.causes.push_back(m.fail_at);
    std::sort(z.causes.begin(), z.causes.end());
    z.causes.erase(std::remove_if(z.causes.begin(), z.causes.end(), [&](double c) { return c >= m.run; }),
                   z.causes.end());

    // The state at t = 0: any load before it has run its course since load_from.
    Stages s;
    double t = std::min(0.0, m.load_from);
    for (; t < 0; t += kSimStep) stages_step(s, m, t, kSimStep);
    t = 0;
    std::normal_distribution<double> noise(0, noise_sd);
    double frozen = NAN, frozen_truth = NAN;
    double max_after = -1e9;
    double next_tick = 0;
    const double end = m.run + kTail;
    for (long k = 0; t <= end + 1e-9; ++k, t = double(k) * kSimStep) {
        double temp = m.idle + room_at(m, t) + s.die + s.sink;
        double reading_truth = t >= m.stuck_at ? frozen_truth : temp;
        if (t >= m.stuck_at && std::isnan(frozen_truth)) reading_truth = frozen_truth = temp;
        if (z.crossing_s < 0 && t <= m.run && reading_truth >= L) z.crossing_s = t;
        max_after = std::max(max_after, reading_truth);
        // Every tick due by now: an interval shorter than a step of the model takes several.
        while (t <= m.run + 1e-9 && t >= next_tick - 1e-9) {
            double r;
            if (t >= m.stuck_at) {
                if (std::isnan(frozen)) frozen = quantise(temp + noise(rng), z.quantum_c);
                r = frozen;
            } else {
                r = quantise(temp + noise(rng), z.quantum_c);
            }
            z.times.push_back(next_tick);
            z.truth.push_back(reading_truth);
            z.readings.push_back(r);
            next_tick += interval_s;
        }
        stages_step(s, m, t, kSimStep);
    }
    z.never_crosses = max_after < L - 1;
    // A frozen reading heads nowhere, whatever is under it.
    z.heads_past = cross && p != LoadPattern::StuckSensor;
    return z;
}

double sim_cause_before(const SimZone& z, double t)
{
    double cause = 0;
    for (double c : z.causes)
        if (c <= t) cause = c;
    return cause;
}
