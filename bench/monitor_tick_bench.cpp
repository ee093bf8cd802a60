// One tick's arithmetic at the largest tables: 64 zones with 4096 samples each, the rings wrapped. Each zone is
// forecast once, as its sample is stored; the console table, series, rows, overview and summary read that.
// Ratios are against a floor measured in the same run: one summing pass over every sample.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/session/session.h"
#include "bench/bench_timing.h"
#include "tests/support/load_sim.h"

namespace {

double g_floor_ns = 0;

std::unique_ptr<MonitorState> full_state()
{
    std::unique_ptr<MonitorState> s(new MonitorState());
    s->zone_count = kMaxZones;
    s->live = true;
    for (int z = 0; z < kMaxZones; ++z) {
        ThermalZone& zone = s->zones[z];
        std::snprintf(zone.name, sizeof zone.name, "coretemp core %d", z);
        ZoneHistory& h = zone.history;
        // Past the capacity, so every fit runs over a ring that has wrapped.
        for (int i = 0; i < kHistoryCapacity + 904; ++i) {
            h.current = 45 + 0.001 * (z - 20) * i + std::sin(i * 0.37 + z);
            history_append(h, 2.0 * i, h.current);
        }
        h.has_reading = 1;
        zone_refit(zone);
    }
    s->ticks_taken = s->next_slot = 5000;
    for (int t = 0; t < 200; ++t) update_temp_series(*s);
    return s;
}

void BM_FloorOnePass(benchmark::State& state)
{
    auto s = full_state();
    g_floor_ns = per_call_ns(state, [&] {
        double sum = 0;
        for (int z = 0; z < kMaxZones; ++z)
            for (int i = 0; i < kHistoryCapacity; ++i) sum += s->zones[z].history.temps[i];
        benchmark::DoNotOptimize(sum);
    });
}

void BM_FitAllZonesOnce(benchmark::State& state)
{
    auto s = full_state();
    report_ratio(state, per_call_ns(state, [&] {
                     for (int z = 0; z < kMaxZones; ++z) benchmark::DoNotOptimize(zone_slope(s->zones[z]));
                 }), g_floor_ns);
}

// What a tick spends on each zone's forecast now (recent samples: load edges, plateau), beside
// the line over every stored sample above, which is what each tick fitted before.
void BM_ForecastAllZonesOnce(benchmark::State& state)
{
    auto s = full_state();
    report_ratio(state, per_call_ns(state, [&] {
                     for (int z = 0; z < kMaxZones; ++z) zone_refit(s->zones[z]);
                     benchmark::DoNotOptimize(s->zones[0].forecast);
                 }), g_floor_ns);
}

// The same over zones that do what machines do (load steps, bursts, cycles, room drift, a fan
// failure, a stuck sensor, a cold start, a small heatsink; the simulator's traces): each zone
// stores its next reading and is forecast, as in a tick, so the edges, plateaus and bursts cost
// what they do.
void BM_ForecastPatternZonesTick(benchmark::State& state)
{
    std::vector<SimZone> sims;
    for (int z = 0; z < kMaxZones; ++z) sims.push_back(sim_zone(LoadPattern(z % kLoadPatterns), 1, z / kLoadPatterns));
    std::unique_ptr<MonitorState> s(new MonitorState());
    s->zone_count = kMaxZones;
    long tick = 0;
    auto store_next = [&] {
        for (int z = 0; z < kMaxZones; ++z) {
            const SimZone& sim = sims[size_t(z)];
            const size_t k = size_t(tick) % sim.readings.size();
            zone_store_sample(s->zones[z], 2.0 * double(tick), sim.readings[k]);
        }
        ++tick;
    };
    for (int z = 0; z < kMaxZones; ++z) s->zones[z].limit = ZoneLimit{sims[size_t(z)].limit_c, "max"};
    for (int i = 0; i < 200; ++i) store_next();  // a full forecast window first
    report_ratio(state, per_call_ns(state, store_next), g_floor_ns);
}

void BM_TickArithmetic(benchmark::State& state)
{
    auto s = full_state();
    FILE* null_out = std::fopen("/dev/null", "w");
    report_ratio(state, per_call_ns(state, [&] {
                     for (int z = 0; z < kMaxZones; ++z) zone_refit(s->zones[z]);  // as the samples are stored
                     build_zone_rows(*s);
                     std::fputs(zone_table_text(s->zone_rows).c_str(), null_out);  // the table from the rows
                     std::fflush(null_out);
                     update_temp_series(*s);
                     std::string overview = overview_text(*s);
                     GraphData graph = graph_data(*s);
                     std::string summary = summary_text(*s);
                     benchmark::DoNotOptimize(overview.data());
                     benchmark::DoNotOptimize(graph.curves.data());
                     benchmark::DoNotOptimize(summary.data());
                 }), g_floor_ns);
    std::fclose(null_out);
}

// What every tick hands the window beside the table: the urgency order, the graph with its
// robust range, the ordered rows and the headline.
void BM_TickView(benchmark::State& state)
{
    auto s = full_state();
    build_zone_rows(*s);
    report_ratio(state, per_call_ns(state, [&] {
                     SessionChange c = session_view(SessionEvent::Tick, kChangedView, *s);
                     benchmark::DoNotOptimize(c.graph.curves.data());
                     benchmark::DoNotOptimize(c.rows.data());
                 }), g_floor_ns);
}

}  // namespace

BENCHMARK(BM_FloorOnePass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitAllZonesOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForecastAllZonesOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForecastPatternZonesTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickArithmetic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickView)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
