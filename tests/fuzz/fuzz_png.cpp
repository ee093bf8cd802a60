// write_png with random sizes and random pixels, decoded again by libpng: the
// pixels must come back identical and the file must have exactly the stored-block size. Sizes
// of zero or below must fail with the error text and leave no file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "io/png.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/support/png_decode.h"

namespace {

std::string g_dir;

// Signature, IHDR, IDAT with the zlib stream of stored blocks, IEND.
size_t expected_size(int width, int height)
{
    const size_t scan = size_t(height) * (1 + 3 * size_t(width));
    const size_t blocks = (scan + 65534) / 65535;
    return 8 + 25 + (12 + 2 + 5 * blocks + scan + 4) + 12;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = fuzz_scratch_dir("png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Mostly small images: the encoder's every branch shows in a few rows. One in 256 spans
    // more than one stored block (65535 bytes), where the blocks meet.
    const int kind = in.ConsumeIntegralInRange(0, 255);
    int width, height;
    if (kind < 16) {
        width = in.ConsumeIntegralInRange(-3, 3);
        height = in.ConsumeIntegralInRange(-3, 0);
    } else if (kind == 16) {
        width = in.ConsumeIntegralInRange(200, 300);
        height = in.ConsumeIntegralInRange(65536 / (3 * width + 1), 300);
    } else {
        width = in.ConsumeIntegralInRange(1, 48);
        height = in.ConsumeIntegralInRange(1, 48);
    }
    const std::string path = g_dir + (in.ConsumeBool() ? "/shot.png" : "/sub/dir/shot.png");
    std::error_code ec;
    std::filesystem::remove_all(g_dir + "/sub", ec);
    std::filesystem::remove(g_dir + "/shot.png", ec);

    // The pixels: the input's bytes, repeated as a pattern when it is shorter than the image.
    const size_t n = size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 3;
    std::vector<uint8_t> pixels(n);
    std::vector<uint8_t> pattern = in.ConsumeRemainingBytes<uint8_t>();
    if (pattern.empty()) pattern.push_back(0x5a);
    for (size_t i = 0; i < n; ++i) pixels[i] = uint8_t(pattern[i % pattern.size()] + i / pattern.size());

    std::string error = "stale";
    const bool ok = write_png(path, width, height, pixels.data(), error);
    struct stat st;
    if (width <= 0 || height <= 0) {
        FUZZ_CHECK(!ok && error == "cannot write screenshot " + path, "%dx%d: ok %d error '%s'",
                   width, height, int(ok), error.c_str());
        FUZZ_CHECK(stat(path.c_str(), &st) != 0, "%dx%d left a file", width, height);
        return 0;
    }
    FUZZ_CHECK(ok && error.empty(), "%dx%d failed: %s", width, height, error.c_str());
    FUZZ_CHECK(stat(path.c_str(), &st) == 0 && size_t(st.st_size) == expected_size(width, height),
               "%dx%d: %lld bytes, expected %zu", width, height, (long long)st.st_size,
               expected_size(width, height));
    const DecodedPng d = png_decode_file(path);
    FUZZ_CHECK(d.ok, "%dx%d does not decode: %s", width, height, d.error.c_str());
    FUZZ_CHECK(d.width == width && d.height == height, "decoded %dx%d from %dx%d", d.width, d.height,
               width, height);
    FUZZ_CHECK(d.rgb == pixels, "%dx%d: pixels differ after the round trip", width, height);
    return 0;
}
