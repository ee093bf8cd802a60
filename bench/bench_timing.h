// What the benchmarks time with: a steady clock, batches of calls, the median of runs, and for
// Google Benchmark loops the time per call and its ratio to a floor measured in the same run.
#pragma once
#include <algorithm>
#include <chrono>
#include <ratio>
#include <vector>

// Steady-clock time in units of Period: seconds, or e.g. std::milli, std::micro.
template <class Period = std::ratio<1>>
double steady_now()
{
    using namespace std::chrono;
    return duration<double, Period>(steady_clock::now().time_since_epoch()).count();
}

// The middle of the sorted runs: one slow run on a shared machine does not move it.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per call of f over n calls in a row.
template <class F>
double batch_us(int n, F&& f)
{
    const double start = steady_now<std::micro>();
    for (int i = 0; i < n; ++i) f();
    return (steady_now<std::micro>() - start) / n;
}

// Nanoseconds per call of f over the benchmark's own loop (State is benchmark::State).
template <class State, class F>
double per_call_ns(State& state, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    long calls = 0;
    for ([[maybe_unused]] auto _ : state) {
        f();
        ++calls;
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return calls ? spent.count() / double(calls) : 0;
}

// The x_floor counter, once the floor benchmark has run and given floor_ns.
template <class State>
void report_ratio(State& state, double ns, double floor_ns)
{
    if (floor_ns > 0) state.counters["x_floor"] = ns / floor_ns;
}
