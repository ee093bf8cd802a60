#include "io/png.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/event_log.h"
#include "posix/posix_io.h"

namespace {

// CRC of every byte value, built at compile time: one lookup per byte instead of eight steps.
constexpr auto kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        t[i] = c;
    }
    return t;
}();

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

uint32_t adler32(const uint8_t* data, size_t n)
{
    constexpr uint32_t kMod = 65521;
    uint32_t a = 1, b = 0;
    while (n > 0) {
        // Up to 5552 bytes between reductions the sums stay below 2^32.
        size_t run = n < 5552 ? n : 5552;
        n -= run;
        const uint8_t* end = data + run;
        // Four bytes per step keep the dependency chain on `a` short.
        while (end - data >= 4) {
            b += 4 * a + 4u * data[0] + 3u * data[1] + 2u * data[2] + data[3];
            a += uint32_t(data[0]) + data[1] + data[2] + data[3];
            data += 4;
        }
        while (data < end) {
            a += *data++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

static void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::vector<uint8_t> zlib_store(const uint8_t* data, size_t n)
{
    constexpr size_t kBlock = 65535;
    size_t blocks = n == 0 ? 1 : (n + kBlock - 1) / kBlock;
    std::vector<uint8_t> out(2 + blocks * 5 + n + 4);
    uint8_t* p = out.data();
    *p++ = 0x78;  // deflate, 32 KiB window
    *p++ = 0x01;  // FLEVEL 0, no dictionary; 0x7801 is a multiple of 31
    size_t offset = 0;
    do {
        size_t len = n - offset < kBlock ? n - offset : kBlock;
        bool final = offset + kBlock >= n;
        *p++ = final ? 1 : 0;  // BFINAL, BTYPE 00 = stored
        p[0] = uint8_t(len);
        p[1] = uint8_t(len >> 8);
        p[2] = uint8_t(~len);
        p[3] = uint8_t(~len >> 8);
        p += 4;
        if (len) std::memcpy(p, data + offset, len);
        p += len;
        offset += len;
    } while (offset < n);
    put_be32(p, adler32(data, n));
    return out;
}

bool write_png_chunk(int fd, const char type[4], const uint8_t* data, size_t n)
{
    uint8_t head[8];
    put_be32(head, uint32_t(n));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = crc32_update(0, head + 4, 4);
    crc = crc32_update(crc, data, n);
    uint8_t tail[4];
    put_be32(tail, crc);
    return fd_write_all(fd, head, 8) && fd_write_all(fd, data, n) && fd_write_all(fd, tail, 4);
}

// A PNG cut short still starts like a picture: take it away, but only from a regular file.
// The path itself is unlinked when it named that file; behind a symlink, or where unlinking is
// not allowed, the file is emptied instead. fd < 0: the descriptor is already closed.
static void discard_partial(const std::string& path, int fd, bool path_is_file)
{
    if (path_is_file && unlink(path.c_str()) == 0) return;
    int r = fd >= 0 ? ftruncate(fd, 0) : truncate(path.c_str(), 0);
    (void)r;  // nothing further to try
}

bool write_png(const std::string& path, int width, int height, const uint8_t* pixels,
               std::string& error)
{
    error.clear();
    auto fail = [&] {
        error = "cannot write screenshot " + path;
        return false;
    };
    // PNG needs a positive size, and the one IDAT holds at most 2^31 - 1 bytes.
    size_t row = 1 + 3 * size_t(width > 0 ? width : 0);
    if (width <= 0 || height <= 0 || row * size_t(height) > size_t(0x7fff0000)) return fail();

    make_parent_dirs(path);
    // Whether the path itself names a regular file (or nothing yet): only then may a failed
    // write remove it. O_NOFOLLOW keeps a symlink swapped in meanwhile from being followed.
    struct stat st;
    bool path_is_file = lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    if (path_is_file) flags |= O_NOFOLLOW;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return fail();
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

    std::vector<uint8_t> scan(row * size_t(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* s = scan.data() + size_t(y) * row;
        s[0] = 0;  // filter None
        std::memcpy(s + 1, pixels + size_t(y) * (row - 1), row - 1);
    }
    std::vector<uint8_t> stream = zlib_store(scan.data(), scan.size());
    scan = {};

    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // truecolour
    ihdr[10] = 0;  // compression: deflate
    ihdr[11] = 0;  // filter method
    ihdr[12] = 0;  // no interlace
    bool ok = fd_write_all(fd, kSignature, sizeof kSignature) &&
              write_png_chunk(fd, "IHDR", ihdr, sizeof ihdr) &&
              write_png_chunk(fd, "IDAT", stream.data(), stream.size()) &&
              write_png_chunk(fd, "IEND", nullptr, 0);
    if (!ok) {
        if (regular) discard_partial(path, fd, path_is_file);
        close(fd);
        return fail();
    }
    // Some file systems report a failed write only at close.
    if (close(fd) != 0) {
        if (regular) discard_partial(path, -1, path_is_file);
        return fail();
    }
    return true;
}
