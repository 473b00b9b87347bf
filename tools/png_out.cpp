#include "png_out.h"

#include <png.h>

#include <vector>

bool write_png(std::FILE* file, Picture picture, int scale, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<png_byte> row(320 * static_cast<std::size_t>(scale));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "could not write the PNG";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, 320 * scale, 200 * scale, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color plte[256];
    for (int i = 0; i < 256; ++i)
        plte[i] = {dac_to_8bit(picture.colours[i * 3]), dac_to_8bit(picture.colours[i * 3 + 1]),
                   dac_to_8bit(picture.colours[i * 3 + 2])};
    png_set_PLTE(png, info, plte, 256);
    png_write_info(png, info);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320 * scale; ++x) row[x] = picture.pixels[y * 320 + x / scale];
        for (int r = 0; r < scale; ++r) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
