// The monitor's heap must stay flat however long it runs: every table is bounded.
// Live bytes are counted by replacing the global allocation functions of this program.
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

#include "tests/session_test_util.h"

namespace {
std::atomic<long> g_live_bytes{0};

// A header in front of each block remembers its size for the unsized delete.
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(size_t size)
{
    void* p = std::malloc(size + kHeader);
    if (!p) return nullptr;
    *static_cast<size_t*>(p) = size;
    g_live_bytes += long(size);
    return static_cast<char*>(p) + kHeader;
}

void counted_free(void* user)
{
    if (!user) return;
    void* p = static_cast<char*>(user) - kHeader;
    g_live_bytes -= long(*static_cast<size_t*>(p));
    std::free(p);
}
}  // namespace

void* operator new(size_t size)
{
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

TEST(MonitorHeap, FlatOverALongRun)
{
    monitor_reset_global();
    FakeSys sys;
    ASSERT_TRUE(fake_sys_create(sys));
    for (int i = 0; i < kMaxZones; ++i) {
        fake_sys_write(sys, thermal_temp(i), "40000\n");
        fake_sys_write(sys, thermal_type(i), "a zone with a name past the short-string size " + std::to_string(i) + "\n");
    }
    UiRecorder ui;  // keeps copies as the widgets would
    discard_stdout([&] { ui.start(sys.root.c_str()); });
    ASSERT_EQ(monitor_state().zone_count, kMaxZones);

    // Three samples per zone, some heating, some cooling, some flat; then the sensors go away,
    // so every later tick fails its reads cheaply while series, rows and texts go on.
    for (int tick = 0; tick < 3; ++tick) {
        for (int i = 0; i < kMaxZones; ++i)
            fake_sys_write(sys, thermal_temp(i), std::to_string(40000 + (i % 3 - 1) * 500 * tick) + "\n");
        discard_stdout([&] { ui.tick(); });
    }
    fake_sys_remove(sys);
    ASSERT_NE(ui.summary.find("fastest"), std::string::npos);

    long at_5000 = 0;
    discard_stdout([&] {
        for (int tick = 3; tick < 100000; ++tick) {
            ui.tick();
            if (tick + 1 == 5000) at_5000 = g_live_bytes.load();
        }
    });
    long at_100000 = g_live_bytes.load();
    EXPECT_EQ(at_100000, at_5000);
    EXPECT_EQ(monitor_state().ticks_taken, 100000);
    ASSERT_EQ(ui.graph.curves.size(), size_t(kMaxZones));
    EXPECT_EQ(ui.graph.curves[0].values.size(), size_t(kSeriesShown));
    EXPECT_EQ(ui.rows.size(), size_t(kMaxZones));
    monitor_reset_global();
}

}  // namespace
