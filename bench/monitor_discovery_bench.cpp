// Sensor discovery over a tree laid out as the kernel lays out /sys: class entries that are
// symbolic links into devices/, each hwmon chip with a relative device link, a name, and inputs
// with labels, max and crit; thermal zones with trip points. Eight chips of four inputs and six
// zones of three trips, about a laptop's. Also the limits of every zone, the check that a
// reopened input is still the same device's, which the exporter makes after a failed read, and
// the worker's system summary.
// Ratios are against a floor measured in the same run: opening, reading and closing once each
// file that discovery has to read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "monitor/sensors.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string root;
    std::vector<std::string> read_once;  // the files discovery must read
    ~Tree()
    {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

Tree& tree()
{
    static Tree t = [] {
        Tree t;
        char tmpl[] = "/tmp/pyro-discovery-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        t.root = tmpl;
        const std::string r = t.root;
        fs::create_directories(r + "/class/hwmon");
        fs::create_directories(r + "/class/thermal");
        for (int c = 0; c < 8; ++c) {
            const std::string dev = "devices/platform/chip." + std::to_string(c);
            const std::string hw = dev + "/hwmon/hwmon" + std::to_string(c);
            put(r + "/" + hw + "/name", "chip" + std::to_string(c) + "\n");
            fs::create_symlink("../../../chip." + std::to_string(c), r + "/" + hw + "/device");
            fs::create_directory_symlink("../../" + hw, r + "/class/hwmon/hwmon" + std::to_string(c));
            t.read_once.push_back(r + "/" + hw + "/name");
            for (int i = 1; i <= 4; ++i) {
                const std::string stem = r + "/" + hw + "/temp" + std::to_string(i);
                put(stem + "_input", "45000\n");
                put(stem + "_label", "Core " + std::to_string(i) + "\n");
                put(stem + "_max", "90000\n");
                put(stem + "_crit", "100000\n");
                t.read_once.push_back(stem + "_label");
            }
        }
        for (int z = 0; z < 6; ++z) {
            const std::string dir = "devices/virtual/thermal/thermal_zone" + std::to_string(z);
            put(r + "/" + dir + "/type", "acpitz\n");
            put(r + "/" + dir + "/temp", "40000\n");
            const char* types[] = {"active", "passive", "critical"};
            for (int k = 0; k < 3; ++k) {
                put(r + "/" + dir + "/trip_point_" + std::to_string(k) + "_type", std::string(types[k]) + "\n");
                put(r + "/" + dir + "/trip_point_" + std::to_string(k) + "_temp", "95000\n");
            }
            fs::create_directory_symlink("../../" + dir, r + "/class/thermal/thermal_zone" + std::to_string(z));
            t.read_once.push_back(r + "/" + dir + "/type");
        }
        return t;
    }();
    return t;
}

double g_floor_ns = 0;

void BM_FloorReadEachFileOnce(benchmark::State& state)
{
    const Tree& t = tree();
    g_floor_ns = per_call_ns(state, [&] {
        char buf[128];
        for (const std::string& p : t.read_once) {
            const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
            close(fd);
        }
    });
}

void BM_DiscoverSensors(benchmark::State& state)
{
    const Tree& t = tree();
    report_ratio(state, per_call_ns(state, [&] { benchmark::DoNotOptimize(discover_sensors(t.root.c_str())); }),
                 g_floor_ns);
}

void BM_EveryZoneLimit(benchmark::State& state)
{
    const std::vector<SensorInfo> found = discover_sensors(tree().root.c_str());
    report_ratio(state, per_call_ns(state, [&] {
                     for (const SensorInfo& s : found) benchmark::DoNotOptimize(read_zone_limit(s.path.c_str()));
                 }), g_floor_ns);
}

void BM_EverySensorStillSame(benchmark::State& state)
{
    const std::vector<SensorInfo> found = discover_sensors(tree().root.c_str());
    report_ratio(state, per_call_ns(state, [&] {
                     for (const SensorInfo& s : found) benchmark::DoNotOptimize(sensor_still_same(s));
                 }), g_floor_ns);
}

// The worker's summary: the hottest zone and the first battery (this tree has none).
void BM_SystemSummary(benchmark::State& state)
{
    const Tree& t = tree();
    report_ratio(state, per_call_ns(state, [&] { benchmark::DoNotOptimize(read_system_summary(t.root.c_str())); }),
                 g_floor_ns);
}

}  // namespace

BENCHMARK(BM_FloorReadEachFileOnce);
BENCHMARK(BM_DiscoverSensors);
BENCHMARK(BM_EveryZoneLimit);
BENCHMARK(BM_EverySensorStillSame);
BENCHMARK(BM_SystemSummary);
BENCHMARK_MAIN();
