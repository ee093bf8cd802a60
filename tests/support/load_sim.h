// Deterministic thermal traces of the load patterns real machines show, for the forecast's
// tests and backtest: no clock, no files, the same zone for the same (pattern, seed, index).
//
// Each zone is a die and a heatsink, two first-order stages fed by the same load:
//   die' = (die_rise * load - die) / die_tau,  sink' = (sink_rise * load - sink) / sink_tau,
//   T = room + idle + die + sink.
// A reading is T plus gaussian noise, rounded to the sensor's quantum.
#pragma once
#include <cstdint>
#include <vector>

enum class LoadPattern {
    Step,         // one load step: the die within seconds, the heatsink over minutes
    Bursty,       // compile-like jobs: on/off with periods of 30-90 s
    Cycles,       // minutes on, minutes idle
    RoomDrift,    // a settled load while the room warms 0.3-1.5 C/min
    FanFailure,   // a step that settles, then the heatsink's resistance and time constant jump
    StuckSensor,  // the reading freezes while the zone heats
    ColdStart,    // no history: the zone is mid-way when sampling starts
    SmallSink,    // a load step onto a small heatsink: its time constant is 50-110 s
    Count
};
constexpr int kLoadPatterns = int(LoadPattern::Count);
const char* load_pattern_name(LoadPattern p);

struct SimZone {
    LoadPattern pattern = LoadPattern::Step;
    double limit_c = 95;
    double interval_s = 2;
    double quantum_c = 1;               // 1 or 0.125
    std::vector<double> times;          // seconds from the start of sampling, one per tick
    std::vector<double> truth;          // the noise-free reading at each tick
    std::vector<double> readings;       // what the sensor file says
    std::vector<double> causes;         // times of the load changes (sampling start included)
    double crossing_s = -1;             // first time the truth reaches the limit; -1 when never in the run
    bool never_crosses = false;         // stays 1 C or more below the limit for good
    // Its load, kept on, would take it past the limit: one that never crosses all the same
    // stopped short (a load cycle that ended first), where a warning told the truth of its time.
    bool heads_past = false;
};

// Zone `index` of a pattern's population under `seed`: even indices are meant to cross, odd
// ones not (the flags above say what the truth did).
SimZone sim_zone(LoadPattern p, uint64_t seed, int index, double interval_s = 2);

// The load change a crossing at time t follows: the latest cause at or before t.
double sim_cause_before(const SimZone& z, double t);
