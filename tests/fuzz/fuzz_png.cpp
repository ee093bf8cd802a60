// write_png with random sizes and random pixels, decoded again by libpng: the
// pixels must come back identical and the file must have exactly the stored-block size, also
// where it replaces an older one. Sizes of zero or below must fail with the error text and
// leave the path as it was: no file made, an old one untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "io/png.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/support/png_decode.h"

namespace {

std::string g_dir, g_flat_path, g_nested_path;
// Whether the flat path held a file when the last input ended (each input looks).
bool g_flat_there = false;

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
    g_flat_path = g_dir + "/shot.png";
    g_nested_path = g_dir + "/sub/dir/shot.png";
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
        // Up to a few rows either side of the first block's end: more blocks are only more
        // of the same.
        width = in.ConsumeIntegralInRange(200, 300);
        const int rows = 65536 / (3 * width + 1);
        height = in.ConsumeIntegralInRange(rows, rows + 2);
    } else {
        width = in.ConsumeIntegralInRange(1, 48);
        height = in.ConsumeIntegralInRange(1, 48);
    }
    // Mostly over the last input's file, as a second screenshot replaces the first; now and
    // then a new file, or one in directories that are not there yet. An input that has run
    // out of bytes reads 0 here: the common case, not the one that makes directories.
    const int where = in.ConsumeIntegralInRange(0, 7);
    const bool nested = where == 7;
    const std::string& path = nested ? g_nested_path : g_flat_path;
    if (where == 6) unlink(path.c_str());
    else if (where < 6 && !g_flat_there) close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));

    // The pixels: the input's bytes, repeated as a pattern when it is shorter than the image,
    // each repetition one higher.
    const size_t n = size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 3;
    static FuzzBuffer<uint8_t> pixel_buffer;
    const std::span<uint8_t> pixels = pixel_buffer.take(n);
    std::vector<uint8_t> pattern = in.ConsumeRemainingBytes<uint8_t>();
    if (pattern.empty()) pattern.push_back(0x5a);
    for (size_t at = 0, round = 0; at < n; at += pattern.size(), ++round)
        for (size_t k = 0; k < pattern.size() && at + k < n; ++k) pixels[at + k] = uint8_t(pattern[k] + round);

    // What was there matters only where the write must fail and leave it.
    const bool must_fail = width <= 0 || height <= 0;
    struct stat before;
    const bool existed = must_fail && stat(path.c_str(), &before) == 0;
    std::string error = "stale";
    const bool ok = write_png(path, width, height, pixels.data(), error);
    // The directories go again, so that the next nested input creates them.
    struct Cleanup {
        const std::string& path;
        bool nested;
        ~Cleanup()
        {
            if (!nested) return;
            unlink(path.c_str());
            rmdir((g_dir + "/sub/dir").c_str());
            rmdir((g_dir + "/sub").c_str());
        }
    } cleanup{path, nested};
    struct stat st;
    if (must_fail) {
        FUZZ_CHECK(!ok && error == "cannot write screenshot " + path, "%dx%d: ok %d error '%s'",
                   width, height, int(ok), error.c_str());
        const bool exists = stat(path.c_str(), &st) == 0;
        if (!nested) g_flat_there = exists;
        FUZZ_CHECK(exists == existed, "%dx%d: a file there %d, before %d", width, height, int(exists), int(existed));
        FUZZ_CHECK(!exists || (st.st_ino == before.st_ino && st.st_size == before.st_size),
                   "%dx%d changed the old file", width, height);
        return 0;
    }
    FUZZ_CHECK(ok && error.empty(), "%dx%d failed: %s", width, height, error.c_str());
    if (!nested) g_flat_there = true;
    FUZZ_CHECK(stat(path.c_str(), &st) == 0 && size_t(st.st_size) == expected_size(width, height),
               "%dx%d: %lld bytes, expected %zu", width, height, (long long)st.st_size,
               expected_size(width, height));
    const DecodedPng d = png_decode_file(path);
    FUZZ_CHECK(d.ok, "%dx%d does not decode: %s", width, height, d.error.c_str());
    FUZZ_CHECK(d.width == width && d.height == height, "decoded %dx%d from %dx%d", d.width, d.height,
               width, height);
    FUZZ_CHECK(std::equal(d.rgb.begin(), d.rgb.end(), pixels.begin(), pixels.end()), "%dx%d: pixels differ after the round trip", width, height);
    return 0;
}
