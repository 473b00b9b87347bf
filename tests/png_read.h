// For tests: PNGs read back by libpng, as their files hold them or as pixels of a format.
#pragma once

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// A PNG as its file holds it: its header's fields, its palette, and one byte a pixel (the
// programs' PNGs are 8-bit, indexed).
struct PngImage {
    int width = 0, height = 0, colour_type = -1, bit_depth = 0;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> pixels; // one byte each
};

// The PNG file at `path`, or nothing where it cannot be read.
inline std::optional<PngImage> read_png(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngImage img;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return std::nullopt;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    img.colour_type = png_get_color_type(png, info);
    img.bit_depth = png_get_bit_depth(png, info);
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &plte, &n)) img.palette.assign(plte, plte + n);
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
    std::vector<png_bytep> rows(img.height);
    for (int y = 0; y < img.height; ++y) rows[y] = img.pixels.data() + y * img.width;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return img;
}

// A PNG's size and its pixels converted to a format of libpng's simplified API.
struct PngPixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes; // rows top to bottom, no padding
};

// Finishes reading an image begun by png_image_begin_read_*: its pixels as `format`
// (PNG_FORMAT_RGB, PNG_FORMAT_BGRA...).
inline std::optional<PngPixels> png_finish_as(png_image& image, png_uint_32 format) {
    image.format = format;
    PngPixels out{static_cast<int>(image.width), static_cast<int>(image.height),
                  std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// The PNG file at `path` as pixels of `format`, or nothing where it cannot be read.
inline std::optional<PngPixels> read_png_as(const std::string& path, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    return png_finish_as(image, format);
}

// A PNG held in memory as pixels of `format`, or nothing where it cannot be read.
inline std::optional<PngPixels> read_png_as(const std::vector<std::uint8_t>& bytes,
                                            png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    return png_finish_as(image, format);
}

// The bytes of a pixel 0xAARRGGBB in this processor's order, as libpng's format.
constexpr png_uint_32 png_format_argb32 =
    std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;

// The size in the header of the PNG file at `path`; false where it cannot be read.
inline bool read_png_size(const std::string& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    png_image_free(&image);
    return true;
}
