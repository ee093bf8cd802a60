// Graph input and value-axis arithmetic without a display: random series, view fields, keys,
// presses, drags, zooms and coordinate queries. Every step must end and keep the view inside
// the data; every tick list must be short, finite and ascending.
#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_graph_input.h"
#include "toolkit/render/style.h"
#include "toolkit/render/theme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    style_metrics_reset();
    set_current_theme(nullptr);
    if (in.ConsumeBool()) apply_rounded_preset(&kThemes[in.ConsumeIntegralInRange(0, kThemeCount - 1)]);

    Graph g;
    const int gx = in.ConsumeIntegralInRange(0, 300), gy = in.ConsumeIntegralInRange(0, 300);
    const int gw = in.ConsumeIntegralInRange(0, 1000), gh = in.ConsumeIntegralInRange(0, 400);
    graph_create(g, nullptr, 0, 0, nullptr, nullptr, gx, gy, gw, gh);
    FuzzViewNotice notice;
    fuzz_graph_data(in, g, 300, notice);
    fuzz_check_ticks(fuzz_any_double(in), fuzz_any_double(in), "random range");
    (void)nice_step(fuzz_any_double(in), fuzz_any_double(in));
    (void)format_number(fuzz_any_double(in));
    while (in.remaining_bytes() > 0) fuzz_graph_step(in, g, notice);
    style_metrics_reset();
    set_current_theme(nullptr);
    return 0;
}
