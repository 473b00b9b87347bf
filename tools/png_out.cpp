/*
 * Both writers describe their image to one shared libpng routine, which handles errors and asks a
 * callback for each row just before writing it. One enlarges a paletted picture, the other copies
 * RGBA rows unchanged. The stream is left open for the caller.
 */
#include "png_out.h"

#include <algorithm>
#include <png.h>

#include <vector>

namespace {

// Writes a width x height PNG of colour type `type` (with `plte` when indexed); `row(y,
// out)` fills each row's bytes.
template <typename RowFn>
bool write_image(std::FILE* file, int width, int height, int type, const png_color* plte, RowFn row,
                 std::size_t row_bytes, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null `png` leaves `info` null too, so this one test covers both allocations.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<png_byte> bytes(row_bytes);
    // A libpng error in any call below jumps back here. `bytes` is built before this point, so the
    // jump skips no destructor and the return frees it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "could not write the PNG";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it out.
    if (plte) png_set_PLTE(png, info, plte, 256);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        row(y, bytes.data());
        png_write_row(png, bytes.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool write_png(std::FILE* file, Picture picture, int scale, std::string& error) {
    png_color plte[256];
    for (int i = 0; i < 256; ++i)
        plte[i] = {dac_to_8bit(picture.colours[i * 3]), dac_to_8bit(picture.colours[i * 3 + 1]),
                   dac_to_8bit(picture.colours[i * 3 + 2])};
    auto row = [&](int y, png_byte* out) {
        // Integer division repeats source pixels: at scale 3, output row 7 reads source row 2,
        // from offset 640, and x = 959 reads column 319.
        const std::uint8_t* src = picture.pixels + (y / scale) * 320;
        for (int x = 0; x < 320 * scale; ++x) out[x] = src[x / scale];
    };
    return write_image(file, 320 * scale, 200 * scale, PNG_COLOR_TYPE_PALETTE, plte, row,
                       320 * static_cast<std::size_t>(scale), error);
}

bool write_rgba_png(std::FILE* file, const std::vector<std::uint8_t>& rgba, int size,
                    std::string& error) {
    std::size_t row_bytes = static_cast<std::size_t>(size) * 4;
    auto row = [&](int y, png_byte* out) {
        // The copy is unchecked, so `rgba` must hold size * size * 4 bytes.
        std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(y * row_bytes), row_bytes, out);
    };
    return write_image(file, size, size, PNG_COLOR_TYPE_RGBA, nullptr, row, row_bytes, error);
}
