// One exporter tick against one tick of the window program's monitor, both at 64 zones read from
// files: the monitor with full histories (4096 samples) and no window attached, the exporter with
// full windows (default 300 s at 2 s) fitting its line and plateau. Prints the medians and the
// ratio exporter / monitor; the file write is timed apart, since the monitor's tick has none.
#include <cstdio>
#include <string>
#include <vector>

#include "app/session/actions.h"
#include "bench/bench_timing.h"
#include "exporter/exporter.h"
#include "tests/support/process.h"

namespace {

ExporterState g_state;

void write_zones(const std::string& root, int tick)
{
    for (int z = 0; z < kMaxZones; ++z) {
        FILE* f = std::fopen((root + "/class/thermal/thermal_zone" + std::to_string(z) + "/temp").c_str(), "w");
        std::fprintf(f, "%d\n", 45000 + 37 * z * (tick % 50) + 1000 * (tick % 3));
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
    exporter_init(g_state, o, root.c_str());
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
    remove_tree(root);
    return 0;
}
