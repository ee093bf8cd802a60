// The screenshot's encoder at the default window size, 960x680. The floor, measured in the same
// run, writes the same number of bytes (the 1,959,293 of the finished file) to a new file.
// The CRC and Adler over the whole IDAT are the part that costs beyond the floor.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "io/png.h"
#include "bench/bench_timing.h"

namespace {

constexpr int kWidth = 960, kHeight = 680;
constexpr size_t kFileBytes = 1959293;
double g_floor_ns = 0;

std::string bench_path()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/pyro-png-bench-" + std::to_string(getpid()) + ".png";
}

std::vector<uint8_t> test_pixels()
{
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 2654435761u >> 13);
    return px;
}

void BM_FloorWriteSameBytes(benchmark::State& state)
{
    std::vector<uint8_t> bytes(kFileBytes, 0x5a);
    std::string path = bench_path();
    g_floor_ns = per_call_ns(state, [&] {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t w = write(fd, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(w);
        close(fd);
    });
    unlink(path.c_str());
}

void BM_WritePng(benchmark::State& state)
{
    std::vector<uint8_t> px = test_pixels();
    std::string path = bench_path(), error;
    report_ratio(state, per_call_ns(state, [&] {
                     bool ok = write_png(path, kWidth, kHeight, px.data(), error);
                     benchmark::DoNotOptimize(ok);
                 }), g_floor_ns);
    unlink(path.c_str());
}

void BM_Crc32WholeStream(benchmark::State& state)
{
    std::vector<uint8_t> data(kFileBytes, 0xa5);
    report_ratio(state, per_call_ns(state, [&] {
                     benchmark::DoNotOptimize(crc32_update(0, data.data(), data.size()));
                 }), g_floor_ns);
}

void BM_ZlibStoreAndAdler(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t(kHeight) * (1 + 3 * kWidth), 0xa5);
    report_ratio(state, per_call_ns(state, [&] {
                     std::vector<uint8_t> z = zlib_store(data.data(), data.size());
                     benchmark::DoNotOptimize(z.data());
                 }), g_floor_ns);
}

}  // namespace

BENCHMARK(BM_FloorWriteSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32WholeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibStoreAndAdler)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
