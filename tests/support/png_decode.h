// Decodes a PNG file with libpng, a real decoder independent of the program's writer.
// Header-only: only tests that link PNG::PNG include it.
#pragma once
#include <cstdint>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

struct DecodedPng {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, rows top down
};

inline DecodedPng png_decode_file(const std::string& path)
{
    DecodedPng d;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) {
        d.error = img.message;
        return d;
    }
    img.format = PNG_FORMAT_RGB;
    d.width = int(img.width);
    d.height = int(img.height);
    d.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) {
        d.error = img.message;
        png_image_free(&img);
        return d;
    }
    // The simplified reader turns some damage into warnings; treat those as failures too.
    if (img.warning_or_error) {
        d.error = std::string("warning: ") + img.message;
        return d;
    }
    d.ok = true;
    return d;
}
