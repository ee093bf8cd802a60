// The forecast over any sample sequence: readings at any interval over any window, gaps, a
// repeated time, NaN and infinite temperatures, whole-degree and finer quantisation, steps.
// After every reading the time to the limit must be finite or +Inf and never negative (or
// NaN), a reported plateau finite. Then a long steady trend: once the window holds nothing
// else, the time may only shrink while the zone heats along it, and only grow (or stay +Inf)
// while it cools.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fuzzer/FuzzedDataProvider.h>

#include "monitor/forecast.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

ZoneForecast forecast(const SampleWindow& w, double current, double limit)
{
    return forecast_window(w.times.data() + w.begin, w.temps.data() + w.begin, window_count(w), current, limit);
}

void check(const ZoneForecast& f, int n, double current, const char* when)
{
    if (!f.fitted) {
        FUZZ_CHECK(n < 2 || std::isnan(current), "%s: %d samples and no fit", when, n);
        return;
    }
    const double s = f.seconds_to_throttle;
    FUZZ_CHECK(!std::isnan(s) && s >= 0 && (std::isfinite(s) || s > 0), "%s: %g s to the limit", when, s);
    if (f.has_plateau)
        FUZZ_CHECK(std::isfinite(f.plateau_c) && std::isfinite(f.tau_s) && f.tau_s > 0, "%s: plateau %g, tau %g", when,
                   f.plateau_c, f.tau_s);
}

double quantise(double v, double q) { return q > 0 ? std::round(v / q) * q : v; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // The exporter's ranges: an interval of 0.1 to 60 s, a window of 10 to 3600 s; mostly
    // windows of a few dozen readings, now and then one that averages readings.
    const double dt = in.ConsumeFloatingPointInRange(0.1, 60.0);
    const int most = in.ConsumeIntegralInRange(0, 31) == 0 ? 1200 : 64;
    const double span = std::clamp(dt * in.ConsumeIntegralInRange(1, most), 10.0, 3600.0);
    const int readings = int(std::ceil(span / dt)) + 1;
    static const double kLimits[] = {95, 70, 100, 1, 500, 45.5};
    const double limit = in.ConsumeBool() ? kLimits[in.ConsumeIntegralInRange<size_t>(0, std::size(kLimits) - 1)]
                                          : in.ConsumeFloatingPointInRange(1.0, 500.0);
    static const double kSteps[] = {0, 1, 0.125, 0.001};
    const double q = kSteps[in.ConsumeIntegralInRange<size_t>(0, std::size(kSteps) - 1)];

    SampleWindow w;
    window_init(w, readings);
    double t = in.ConsumeFloatingPointInRange(0.0, 1e6);
    double temp = in.ConsumeFloatingPointInRange(-20.0, 120.0);
    const int prefix = in.ConsumeIntegralInRange(0, 40);
    bool taken = false;
    for (int i = 0; i < prefix && in.remaining_bytes() > 0; ++i) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: t += dt * in.ConsumeFloatingPointInRange(2.0, 500.0); break;  // a gap
        case 1: break;                                                       // the same time again
        default: t += dt * in.ConsumeFloatingPointInRange(0.5, 1.5); break;
        }
        double reading;
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0: reading = std::numeric_limits<double>::quiet_NaN(); break;
        case 1: reading = in.ConsumeBool() ? INFINITY : -INFINITY; break;
        case 2: reading = temp = in.ConsumeFloatingPointInRange(-50.0, 150.0); break;  // a step
        default: reading = temp += in.ConsumeFloatingPointInRange(-2.0, 2.0); break;
        }
        reading = quantise(reading, q);
        window_push(w, t, reading, span);
        // A reading that is no number is no reading.
        taken = taken || std::isfinite(reading);
        FUZZ_CHECK(window_count(w) >= (taken ? 1 : 0) && window_count(w) <= w.max_samples + 1,
                   "%d samples in a window of %d", window_count(w), w.max_samples);
        check(forecast(w, reading, limit), window_count(w), reading, "after a reading");
    }

    // The trend, in exact readings at the interval, long enough to push out everything else.
    const double rate = in.ConsumeFloatingPointInRange(-0.5, 0.5);  // C/s
    const double start_t = t, start_temp = std::isfinite(temp) ? std::clamp(temp, -20.0, 120.0) : 40.0;
    const int settle = int(std::ceil(span / dt)) + 2 * w.per_sample + 2;
    double previous = NAN;
    for (int k = 1; k <= settle + 6; ++k) {
        const double at = start_t + k * dt;
        const double reading = start_temp + rate * (at - start_t);
        window_push(w, at, reading, span);
        if (k <= settle) continue;
        const ZoneForecast f = forecast(w, reading, limit);
        check(f, window_count(w), reading, "along the trend");
        // A window shorter than two intervals may hold a single reading now and then: no fit.
        const double s = f.fitted ? f.seconds_to_throttle : NAN;
        if (!std::isnan(previous) && !std::isnan(s) && reading < limit) {
            if (rate > 0)
                FUZZ_CHECK(s <= previous * (1 + 1e-9) + 1e-9, "heating at %g C/s: %g s after %g s", rate, s, previous);
            else
                FUZZ_CHECK(s >= previous * (1 - 1e-9) - 1e-9, "cooling at %g C/s: %g s after %g s", rate, s, previous);
        }
        previous = s;
    }
    return 0;
}
