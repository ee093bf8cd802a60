// Minimal PNG writer: 8-bit RGB, filter None, and a zlib stream of stored (uncompressed)
// deflate blocks in one IDAT chunk. No compression library; the file is about as large as
// the raw scanlines, which is fine for one screenshot per run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The PNG/zlib CRC-32 (reflected 0xEDB88320), eight bytes at a time from tables. Chains like
// zlib's: start with 0 and pass the previous result to continue over more bytes.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);
// RFC 1950 Adler-32 of `data`.
uint32_t adler32(const uint8_t* data, size_t n);

// The whole zlib stream for `data`: header 78 01, stored blocks of at most 65535 bytes (the last
// one marked final, never an empty one after a full one), Adler-32 trailer.
std::vector<uint8_t> zlib_store(const uint8_t* data, size_t n);

// `pixels`: width * height * 3 bytes, rows top down, bytes R G B. False with "cannot write
// screenshot <path>" in `error` when the file cannot be created or any write or the close fails;
// a regular file left incomplete is removed (or emptied when it cannot be), other kinds of file
// such as devices and FIFOs are never removed or replaced.
bool write_png(const std::string& path, int width, int height, const uint8_t* pixels,
               std::string& error);
