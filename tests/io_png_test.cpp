// The PNG writer against real decoders: libpng for the picture, zlib for the stream and CRCs.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "io/png.h"
#include "tests/support/png_decode.h"
#include "tests/support/process.h"

namespace {

// Checks the PNG writer from three sides: its checksum functions, its stored-only zlib stream and
// the files it leaves on disk. Most file tests write into a temporary directory; the layout tests
// read the bytes back, split them with parse_chunks, walk the IDAT data with stored_blocks and
// also have libpng decode the file. Expected scanlines are rebuilt from the pixels here, so the
// writer is not measured against itself. The remaining tests make writing fail and check the error
// text and what is left at the path.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    uint32_t crc = 0;
};

uint32_t be32(const uint8_t* p)
{
    // Each of the upper bytes is widened before its shift, since a byte of 0x80 or more moved up
    // 24 places would not fit an int. The bytes 00 00 01 00 give 256.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Splits a PNG file into chunks; empty when the signature or a length is wrong.
std::vector<Chunk> parse_chunks(const std::string& bytes)
{
    static const char kSig[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    std::vector<Chunk> out;
    if (bytes.size() < 8 || bytes.compare(0, 8, std::string(kSig, 8)) != 0) return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t at = 8;
    // Twelve bytes are the length, type and CRC of a chunk without data, so the length field is
    // within the file whenever the loop runs.
    while (at + 12 <= bytes.size()) {
        uint32_t len = be32(p + at);
        if (at + 12 + len > bytes.size()) return {};
        Chunk c;
        c.type.assign(bytes, at + 4, 4);
        c.data.assign(p + at + 8, p + at + 8 + len);
        c.crc = be32(p + at + 8 + len);
        out.push_back(std::move(c));
        at += 12 + len;
    }
    // The loop also ends with 1 to 11 bytes left over; such a tail makes the whole file malformed.
    if (at != bytes.size()) return {};
    return out;
}

struct StoredBlock {
    bool final;
    size_t len;
};

// Walks the stored blocks of a zlib stream; fails the test on anything but stored blocks.
std::vector<StoredBlock> stored_blocks(const std::vector<uint8_t>& z)
{
    std::vector<StoredBlock> blocks;
    // Two header bytes, one five-byte block header and the four-byte Adler-32.
    EXPECT_GE(z.size(), 2u + 5u + 4u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    // The header read as a big-endian number must divide by 31: 0x7801 is 30721, or 31 * 991.
    EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);
    size_t at = 2;
    for (;;) {
        // This also catches a length in the previous, non-final block that reaches past the end,
        // since the walk skips the data without looking at it.
        if (at + 5 > z.size()) {
            ADD_FAILURE() << "stream ends inside a block header";
            return blocks;
        }
        uint8_t head = z[at];
        // Bit 0 marks the final block and the two bits above it are the type, 0 for stored. Stored
        // blocks end on a byte boundary, so each header starts at bit 0 of a byte.
        EXPECT_EQ(head & ~1u, 0u) << "not a stored block at " << at;
        // The length and its complement are little-endian, unlike the big-endian numbers in PNG
        // chunks. A length of 4 is stored as 04 00 fb ff.
        size_t len = z[at + 1] | z[at + 2] << 8;
        size_t nlen = z[at + 3] | z[at + 4] << 8;
        EXPECT_EQ(len ^ 0xffff, nlen);
        blocks.push_back({(head & 1) != 0, len});
        at += 5 + len;
        if (head & 1) break;
    }
    EXPECT_EQ(at + 4, z.size()) << "trailer must follow the final block";
    return blocks;
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& z, size_t expected)
{
    // The spare byte lets a stream that is one byte too long come back at its real length, so the
    // caller's comparison shows it; a longer one fails in uncompress.
    std::vector<uint8_t> out(expected + 1);
    uLongf out_len = uLongf(out.size());
    int rc = uncompress(out.data(), &out_len, z.data(), uLong(z.size()));
    EXPECT_EQ(rc, Z_OK) << "zlib refuses the stream (a bad Adler-32 is refused too)";
    out.resize(out_len);
    return out;
}

std::vector<uint8_t> pattern(int width, int height, unsigned seed)
{
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 3);
    // The standard fixes this generator's sequence, so a seed gives the same pixels on every
    // platform.
    std::mt19937 rng(seed);
    for (auto& b : px) b = uint8_t(rng());
    return px;
}

std::vector<uint8_t> scanlines_of(const std::vector<uint8_t>& px, int width, int height)
{
    std::vector<uint8_t> s;
    for (int y = 0; y < height; ++y) {
        // Every row starts with filter type 0, meaning unfiltered bytes. A 3x2 image therefore has
        // 2 * (1 + 9) = 20 scanline bytes.
        s.push_back(0);
        s.insert(s.end(), px.begin() + ptrdiff_t(y) * width * 3, px.begin() + ptrdiff_t(y + 1) * width * 3);
    }
    return s;
}

// Gives each test its own directory. TearDown runs after a failed ASSERT too, as that only returns
// from the test body.
class PngFile : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = make_temp_dir("pyro-png-"); }
    void TearDown() override { remove_tree(dir); }
};

}  // namespace

TEST(PngChecksums, MatchTheirCheckValuesAndZlib)
{
    const uint8_t* check = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(crc32_update(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
    // The CRC of the first four bytes is the starting value for the other five, which must equal
    // one pass over all nine.
    EXPECT_EQ(crc32_update(crc32_update(0, check, 4), check + 4, 5), 0xCBF43926u) << "chaining";
    EXPECT_EQ(adler32(reinterpret_cast<const uint8_t*>("Wikipedia"), 9), 0x11E60398u);
    // Adler-32 starts its low sum at 1 and its high sum at 0, so no input gives 1.
    EXPECT_EQ(adler32(nullptr, 0), 1u);

    // All 0xff is the worst case for the deferred modulo; lengths around the 5552-byte run.
    for (size_t n : {size_t(5551), size_t(5552), size_t(5553), size_t(200000)}) {
        std::vector<uint8_t> ff(n, 0xff);
        // The two-argument adler32 is the one under test, the three-argument one zlib's. 5551
        // stops short of a full run, 5552 fills it, 5553 leaves one byte over, and 200000 is 36
        // runs and 128 bytes.
        EXPECT_EQ(adler32(ff.data(), n), uint32_t(::adler32(1, ff.data(), uInt(n)))) << n;
        EXPECT_EQ(crc32_update(0, ff.data(), n), uint32_t(::crc32(0, ff.data(), uInt(n)))) << n;
    }
}

TEST(PngChecksums, AgreeWithZlibOnMixedBytesAtEveryAlignmentAndSplit)
{
    std::vector<uint8_t> data(70000);
    uint32_t x = 12345;
    // The product wraps modulo 2^32. The byte comes from the upper bits because the low bits of
    // such a generator repeat after a few steps.
    for (uint8_t& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 23);
    for (size_t start : {size_t(0), size_t(1), size_t(3)}) {
        for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(5551),
                         size_t(5555), size_t(11104), size_t(65536)}) {
            const uint8_t* p = data.data() + start;
            EXPECT_EQ(adler32(p, n), uint32_t(::adler32(1, p, uInt(n)))) << start << " " << n;
            EXPECT_EQ(crc32_update(0, p, n), uint32_t(::crc32(0, p, uInt(n)))) << start << " " << n;
            // The split is at a third: 5 bytes become 1 and 4, and lengths below 3 chain from an
            // empty first part.
            size_t half = n / 3;
            EXPECT_EQ(crc32_update(crc32_update(0, p, half), p + half, n - half), uint32_t(::crc32(0, p, uInt(n))))
                << "chained " << start << " " << n;
        }
    }
}

TEST(PngStream, StoredBlocksCoverTheDataWithoutAnEmptyTail)
{
    struct Case {
        size_t n;
        std::vector<size_t> lens;
    };
    // A stored block's 16-bit length holds at most 65535. Exact multiples must end with a full
    // final block, not an empty one after it; 131071 needs a third block for its single last byte.
    const Case cases[] = {
        {1, {1}},
        {65534, {65534}},
        {65535, {65535}},
        {65536, {65535, 1}},
        {131070, {65535, 65535}},
        {131071, {65535, 65535, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<uint8_t> data(c.n);
        for (size_t i = 0; i < c.n; ++i) data[i] = uint8_t(i * 7 + 3);
        std::vector<uint8_t> z = zlib_store(data.data(), data.size());
        std::vector<StoredBlock> blocks = stored_blocks(z);
        // Must stop the test on a mismatch, because the loop below indexes the expected lengths by
        // block number.
        ASSERT_EQ(blocks.size(), c.lens.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].len, c.lens[i]);
            EXPECT_EQ(blocks[i].final, i + 1 == blocks.size());
        }
        EXPECT_EQ(inflate_all(z, c.n), data);
    }
}

TEST_F(PngFile, OnePixelIsSeventyTwoBytes)
{
    const uint8_t px[3] = {0x12, 0x80, 0xfe};
    std::string path = dir + "/one.png", error;
    ASSERT_TRUE(write_png(path, 1, 1, px, error)) << error;
    std::string bytes = read_file(path);
    // Signature 8, IHDR 12 + 13, IDAT 12 + 15 and IEND 12 add up to 72.
    ASSERT_EQ(bytes.size(), 72u);

    std::vector<Chunk> chunks = parse_chunks(bytes);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    // Big-endian width and height, then 8 bits a channel, colour type 2 (RGB), and zeros for
    // compression, filter method and no interlacing.
    EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, "IDAT");
    // The scanline is the filter byte and the three channels; its length is given because it
    // starts with a NUL.
    uint32_t adler = ::adler32(1, reinterpret_cast<const Bytef*>("\0\x12\x80\xfe"), 4);
    std::vector<uint8_t> idat = {0x78, 0x01, 0x01, 0x04, 0x00, 0xfb, 0xff, 0x00, 0x12, 0x80, 0xfe,
                                 uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                                 uint8_t(adler)};
    EXPECT_EQ(chunks[1].data, idat);
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
    for (const Chunk& c : chunks) {
        // A chunk's CRC covers its type and data but not its length field, so for IEND it covers
        // the type alone.
        uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4);
        if (!c.data.empty()) crc = ::crc32(crc, c.data.data(), uInt(c.data.size()));  // null restarts
        EXPECT_EQ(c.crc, uint32_t(crc)) << c.type;
    }

    DecodedPng d = png_decode_file(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rgb, std::vector<uint8_t>(px, px + 3));
}

// Decoded by libpng to exactly the input, and laid out as one IDAT of stored blocks.
TEST_F(PngFile, DecodesToTheInputPixels)
{
    struct Case {
        int w, h;
        size_t file_size;  // 0: not checked
        std::vector<size_t> block_lens;  // empty: not checked
    };
    // 680 rows of 1 + 2880 bytes make 1959080, which is 29 full blocks and 58565 bytes. With 30
    // block headers, the zlib header and trailer and the chunk framing, the file has 1959293
    // bytes.
    std::vector<size_t> default_window(29, 65535);
    default_window.push_back(58565);
    const Case cases[] = {
        {3, 2, 0, {20}},
        {200, 150, 0, {}},
        {28, 1542, 0, {65535, 65535}},  // scanlines of exactly 131070 bytes
        {2, 9363, 0, {65535, 6}},       // the first block ends just after a row's filter byte
        {960, 680, 1959293, default_window},
        {7, 9363, 0, {65535, 65535, 65535, 9381}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> px = pattern(c.w, c.h, unsigned(c.w * 31 + c.h));
        // Every case writes to the same path, so a smaller image after a larger one also depends
        // on truncation: leftover bytes would make parse_chunks return nothing.
        std::string path = dir + "/p.png", error;
        ASSERT_TRUE(write_png(path, c.w, c.h, px.data(), error)) << error;
        std::string bytes = read_file(path);
        if (c.file_size) {
            EXPECT_EQ(bytes.size(), c.file_size);
        }

        std::vector<Chunk> chunks = parse_chunks(bytes);
        ASSERT_EQ(chunks.size(), 3u);
        ASSERT_EQ(chunks[1].type, "IDAT");
        std::vector<uint8_t> scan = scanlines_of(px, c.w, c.h);
        std::vector<StoredBlock> blocks = stored_blocks(chunks[1].data);
        EXPECT_EQ(chunks[1].data.size(), 2 + 5 * blocks.size() + scan.size() + 4);
        if (!c.block_lens.empty()) {
            ASSERT_EQ(blocks.size(), c.block_lens.size());
            for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].len, c.block_lens[i]) << i;
        }
        EXPECT_EQ(inflate_all(chunks[1].data, scan.size()), scan);

        DecodedPng d = png_decode_file(path);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_TRUE(d.rgb == px) << "decoded pixels differ";
    }
}

TEST_F(PngFile, CreatesMissingDirectoriesAndReplacesAnOldFile)
{
    std::vector<uint8_t> px = pattern(4, 4, 1);
    std::string path = dir + "/shots/deeper/a.png", error;
    ASSERT_TRUE(write_png(path, 4, 4, px.data(), error)) << error;
    EXPECT_TRUE(png_decode_file(path).ok);

    std::vector<uint8_t> px2 = pattern(2, 3, 2);
    // The file shrinks from 120 bytes to 89, so an overwrite without truncation would leave 31 old
    // bytes at the end.
    ASSERT_TRUE(write_png(path, 2, 3, px2.data(), error)) << error;
    DecodedPng d = png_decode_file(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rgb, px2) << "the old, larger file must be truncated";
}

TEST_F(PngFile, UncreatablePathIsReportedWithThePath)
{
    std::vector<uint8_t> px = pattern(2, 2, 3);
    // A regular file where a directory must be: even root cannot create below it.
    std::string blocker = dir + "/plain";
    { FILE* f = fopen(blocker.c_str(), "w"); ASSERT_TRUE(f); fclose(f); }
    // Three ways to fail: the parent is a plain file, the parent would have to be created below a
    // plain file, and the target is itself a directory.
    for (std::string path : {blocker + "/a.png", blocker + "/sub/a.png", dir}) {
        std::string error;
        EXPECT_FALSE(write_png(path, 2, 2, px.data(), error)) << path;
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    // Cleaning up after the failed write must not take the directory given as the target.
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(PngFile, FullDeviceIsAFailureAndStaysADevice)
{
    struct stat before, after;
    // Opening this device works but writing reports a full disk, so the failure comes after the
    // open, possibly only when buffered data is flushed.
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full";
    std::vector<uint8_t> px = pattern(16, 16, 4);
    std::string error;
    EXPECT_FALSE(write_png("/dev/full", 16, 16, px.data(), error));
    EXPECT_EQ(error, "cannot write screenshot /dev/full");
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // The same device number and inode show that the node was neither removed nor replaced by a
    // new one.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A write that fails half way (here: the file size limit) leaves no PNG-looking remains.
TEST_F(PngFile, FailedWriteLeavesNoPartialFile)
{
    std::vector<uint8_t> px = pattern(960, 680, 5);
    std::string fresh = dir + "/fresh.png", old = dir + "/old.png", target = dir + "/target.png",
                link = dir + "/link.png", error;
    // Both small files are written before the limit is lowered, so the later calls overwrite
    // existing files; they use only the first 12 bytes of the pixels.
    ASSERT_TRUE(write_png(old, 2, 2, px.data(), error));
    ASSERT_TRUE(write_png(target, 2, 2, px.data(), error));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    struct sigaction ign = {}, prev;
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &prev);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit drops, far below the 1959293 bytes to write; the hard limit stays, so
    // the saved value can be restored without privileges.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool wrote_fresh = write_png(fresh, 960, 680, px.data(), error);
    // Copied because the next two calls use the same error string.
    std::string fresh_error = error;
    bool wrote_old = write_png(old, 960, 680, px.data(), error);
    bool wrote_link = write_png(link, 960, 680, px.data(), error);
    // Limit and signal handling are restored before the results are checked, so a failed check
    // cannot leave later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &prev, nullptr);

    EXPECT_FALSE(wrote_fresh);
    EXPECT_EQ(fresh_error, "cannot write screenshot " + fresh);
    EXPECT_FALSE(wrote_old);
    EXPECT_FALSE(wrote_link);
    struct stat st;
    // lstat does not follow links, so this asks about the name itself.
    EXPECT_NE(lstat(fresh.c_str(), &st), 0) << "partial new file left behind";
    EXPECT_NE(lstat(old.c_str(), &st), 0) << "partial overwritten file left behind";
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << "the symlink itself must stay";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "a file behind a symlink is emptied, not left truncated";
}

TEST_F(PngFile, FifoWhoseReaderLeavesIsAFailureAndStaysAFifo)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Writing to a FIFO without a reader raises SIGPIPE, which would end the test process;
    // ignored, the write returns an error.
    signal(SIGPIPE, SIG_IGN);
    // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
    // It takes at most 16 bytes and leaves.
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[16];
        if (fd >= 0) {
            ssize_t got = read(fd, buf, sizeof buf);
            (void)got;
            close(fd);
        }
    });
    // The scanlines alone are 300 * 901 = 270300 bytes, more than a pipe's usual 64 KiB buffer, so
    // the writer cannot finish before the reader has gone.
    std::vector<uint8_t> px = pattern(300, 300, 6);
    std::string error;
    bool ok = write_png(fifo, 300, 300, px.data(), error);
    // Joined before any assertion, since returning early with a joinable thread would terminate
    // the program.
    reader.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write screenshot " + fifo);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0) << "a FIFO must never be removed";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
