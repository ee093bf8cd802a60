// One exporter tick against one tick of the window program's monitor, both at 64 zones read from
// files: the monitor with full histories (4096 samples) and no window attached, the exporter with
// full windows (default 300 s at 2 s) fitting its line and plateau. Prints the medians and the
// ratio exporter / monitor; the file write is timed apart, since the monitor's tick has none.
//
// Then the exporter alone at 1,024 zones (16 chips of 64 inputs), with a rediscovery every 30 s
// of ticks counted in. Budget: a tick, formatting and writing included, within 1 % of one core
// at the default 2 s interval, so 20 ms; the figure printed is the share of that budget used.
#include <cstdio>
#include <string>
#include <vector>

#include "app/session/actions.h"
#include "bench/bench_timing.h"
#include "exporter/exporter.h"
#include "tests/support/process.h"

namespace {

ExporterState g_state;
ExporterState g_large;

constexpr int kLargeChips = 16;
constexpr int kLargeInputs = 64;
constexpr double kBudgetUs = 20000;

void write_zones(const std::string& root, int tick)
{
    for (int z = 0; z < kMaxZones; ++z) {
        FILE* f = std::fopen((root + "/class/thermal/thermal_zone" + std::to_string(z) + "/temp").c_str(), "w");
        std::fprintf(f, "%d\n", 45000 + 37 * z * (tick % 50) + 1000 * (tick % 3));
        std::fclose(f);
    }
}

// Rewritten in place, as sysfs files change under a reader.
void write_large(const std::string& root, int tick)
{
    for (int c = 0; c < kLargeChips; ++c)
        for (int i = 1; i <= kLargeInputs; ++i) {
            std::string path = root + "/class/hwmon/hwmon" + std::to_string(c) + "/temp" + std::to_string(i) + "_input";
            FILE* f = std::fopen(path.c_str(), "w");
            std::fprintf(f, "%d\n", 40000 + 25 * i * (tick % 40) + 500 * (tick % 3));
            std::fclose(f);
        }
}

}  // namespace

int main()
{
    std::string root = make_temp_dir("pyro-exporter-bench-");
    for (int z = 0; z < kMaxZones; ++z)
        fake_sys_write(FakeSys{root}, "class/thermal/thermal_zone" + std::to_string(z) + "/type", "zone\n");
    write_zones(root, 0);
    // The monitor prints its table every tick: to /dev/null, as a redirected console would.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;

    start_tracking_from(root.c_str());
    for (int i = 0; i < kHistoryCapacity; ++i) sample_tick();
    ExporterOptions o;
    o.metrics_file = root + "/pyrolark.prom";
    o.sysfs_root = root;
    exporter_init(g_state, o);
    for (int i = 0; i < 200; ++i) exporter_sample(g_state, 2.0 * i);

    std::vector<double> monitor, exporter, write;
    double t = 400;
    for (int run = 0; run < 15; ++run) {
        monitor.push_back(batch_us(20, [] { sample_tick(); }));
        exporter.push_back(batch_us(20, [&] {
            exporter_sample(g_state, t += 2);
            exporter_format(g_state.file.text, g_state, true);
        }));
        write.push_back(batch_us(20, [] { metrics_file_write_text(g_state.file, stderr); }));
    }
    std::fprintf(stderr, "64 zones: monitor tick %.0f us, exporter tick %.0f us (ratio %.2f), file write %.0f us\n",
                 median(monitor), median(exporter), median(exporter) / median(monitor), median(write));

    std::string large = make_temp_dir("pyro-exporter-bench-large-");
    for (int c = 0; c < kLargeChips; ++c)
        fake_sys_write(FakeSys{large}, "class/hwmon/hwmon" + std::to_string(c) + "/name", "nct6798\n");
    write_large(large, 0);
    ExporterOptions lo = o;
    lo.metrics_file = large + "/pyrolark.prom";
    lo.sysfs_root = large;
    exporter_init(g_large, lo);
    if (g_large.zones.size() != size_t(kLargeChips * kLargeInputs)) return 1;
    int tick = 0;
    for (; tick < 160; ++tick) {
        if (tick % 10 == 0) write_large(large, tick);
        exporter_sample(g_large, 2.0 * tick);
    }
    // Ticks without a discovery, and the one tick in 15 that also finds the zones again.
    std::vector<double> steady, rediscovery;
    for (int run = 0; run < 9; ++run) {
        steady.push_back(batch_us(5, [&] {
            exporter_sample(g_large, 2.0 * tick++);
            exporter_write(g_large, true);
        }));
        rediscovery.push_back(batch_us(1, [&] {
            exporter_rediscover(g_large, 2.0 * tick);
            exporter_sample(g_large, 2.0 * tick++);
            exporter_write(g_large, true);
        }));
    }
    const double per_tick = (14 * median(steady) + median(rediscovery)) / 15;
    std::fprintf(stderr,
                 "1024 zones: exporter tick with write %.0f us, with rediscovery %.0f us, averaged over 30 s %.0f us: "
                 "%.2f of the 20 ms budget\n",
                 median(steady), median(rediscovery), per_tick, per_tick / kBudgetUs);
    remove_tree(large);
    remove_tree(root);
    return 0;
}
