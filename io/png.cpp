#include "io/png.h"

#include <array>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/event_log.h"
#include "posix/posix_io.h"

namespace {

// CRC tables for eight bytes at a time (slicing by 8), built at compile time: t[0] is the
// byte-wise table, t[k][i] the CRC of byte i followed by k zero bytes.
constexpr auto kCrcTables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xffu];
    return t;
}();

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t* put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    return p + 4;
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t n)
{
    constexpr uint32_t kMod = 65521;
    uint32_t a = adler & 0xffffu, b = adler >> 16;
    while (n > 0) {
        // Up to 5552 bytes between reductions the sums stay below 2^32.
        size_t run = n < 5552 ? n : 5552;
        n -= run;
        const uint8_t* end = data + run;
        // Eight bytes per step keep the dependency chain on `a` short.
        while (end - data >= 8) {
            b += 8 * a + 8u * data[0] + 7u * data[1] + 6u * data[2] + 5u * data[3] + 4u * data[4] +
                 3u * data[5] + 2u * data[6] + data[7];
            a += uint32_t(data[0]) + data[1] + data[2] + data[3] + data[4] + data[5] + data[6] + data[7];
            data += 8;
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

constexpr size_t kBlock = 65535;  // the most a stored deflate block holds

size_t zlib_store_size(size_t n)
{
    const size_t blocks = n == 0 ? 1 : (n + kBlock - 1) / kBlock;
    return 2 + blocks * 5 + n + 4;
}

// A zlib stream of stored blocks written straight into its place, its `total` bytes fed in
// pieces of any size: a block header goes in wherever a block begins, the Adler-32 at the end.
struct StoredStream {
    uint8_t* p;
    size_t left;            // stream bytes still to come
    size_t block_left = 0;  // of them, those the current block still takes
    const uint8_t* block = nullptr;
    uint32_t adler = 1;
};

void stored_block_begin(StoredStream& z)
{
    const size_t len = z.left < kBlock ? z.left : kBlock;
    *z.p++ = z.left <= kBlock ? 1 : 0;  // BFINAL, BTYPE 00 = stored
    z.p[0] = uint8_t(len);
    z.p[1] = uint8_t(len >> 8);
    z.p[2] = uint8_t(~len);
    z.p[3] = uint8_t(~len >> 8);
    z.p += 4;
    z.block = z.p;
    z.block_left = len;
}

StoredStream stored_begin(uint8_t* out, size_t total)
{
    StoredStream z{out, total};
    *z.p++ = 0x78;  // deflate, 32 KiB window
    *z.p++ = 0x01;  // FLEVEL 0, no dictionary; 0x7801 is a multiple of 31
    if (total == 0) stored_block_begin(z);  // one empty final block
    return z;
}

void stored_put(StoredStream& z, const uint8_t* data, size_t n)
{
    while (n > 0) {
        if (z.block_left == 0) stored_block_begin(z);
        const size_t k = n < z.block_left ? n : z.block_left;
        std::memcpy(z.p, data, k);
        z.p += k;
        data += k;
        n -= k;
        z.left -= k;
        z.block_left -= k;
        if (z.block_left == 0) z.adler = adler32_update(z.adler, z.block, size_t(z.p - z.block));
    }
}

// The end of the stream: its Adler-32. Returns where the stream ends.
uint8_t* stored_end(StoredStream& z) { return put_be32(z.p, z.adler); }

// A chunk's length and type, for `n` data bytes that follow. The CRC (chunk_end) covers the
// type and data in place.
uint8_t* chunk_begin(uint8_t* p, const char type[4], size_t n)
{
    p = put_be32(p, uint32_t(n));
    std::memcpy(p, type, 4);
    return p + 4;
}

uint8_t* chunk_end(uint8_t* chunk, uint8_t* end)
{
    return put_be32(end, crc32_update(0, chunk + 4, size_t(end - chunk - 4)));
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n)
{
    const auto& t = kCrcTables;
    crc = ~crc;
    for (; n >= 8; n -= 8, data += 8) {
        const uint32_t lo = crc ^ le32(data), hi = le32(data + 4);
        crc = t[7][lo & 0xffu] ^ t[6][(lo >> 8) & 0xffu] ^ t[5][(lo >> 16) & 0xffu] ^ t[4][lo >> 24] ^
              t[3][hi & 0xffu] ^ t[2][(hi >> 8) & 0xffu] ^ t[1][(hi >> 16) & 0xffu] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n) crc = t[0][(crc ^ *data++) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

uint32_t adler32(const uint8_t* data, size_t n) { return adler32_update(1, data, n); }

std::vector<uint8_t> zlib_store(const uint8_t* data, size_t n)
{
    std::vector<uint8_t> out(zlib_store_size(n));
    StoredStream z = stored_begin(out.data(), n);
    stored_put(z, data, n);
    stored_end(z);
    return out;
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

    // The whole file in one buffer, written in one go: the scanlines go straight into the
    // stored blocks, and an old file is truncated only once the new one is built.
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    const size_t scan = row * size_t(height), stream = zlib_store_size(scan);
    const size_t size = sizeof kSignature + (12 + 13) + (12 + stream) + 12;
    const std::unique_ptr<uint8_t[]> file = std::make_unique_for_overwrite<uint8_t[]>(size);
    uint8_t* p = file.get();
    std::memcpy(p, kSignature, sizeof kSignature);
    uint8_t* chunk = p + sizeof kSignature;
    p = chunk_begin(chunk, "IHDR", 13);
    p = put_be32(p, uint32_t(width));
    p = put_be32(p, uint32_t(height));
    *p++ = 8;  // bit depth
    *p++ = 2;  // truecolour
    *p++ = 0;  // compression: deflate
    *p++ = 0;  // filter method
    *p++ = 0;  // no interlace
    p = chunk_end(chunk, p);
    chunk = p;
    StoredStream z = stored_begin(chunk_begin(chunk, "IDAT", stream), scan);
    static const uint8_t kFilterNone = 0;
    for (int y = 0; y < height; ++y) {
        stored_put(z, &kFilterNone, 1);
        stored_put(z, pixels + size_t(y) * (row - 1), row - 1);
    }
    p = chunk_end(chunk, stored_end(z));
    chunk = p;
    chunk_end(chunk, chunk_begin(chunk, "IEND", 0));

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

    const bool ok = fd_write_all(fd, file.get(), size);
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
