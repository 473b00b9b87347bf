// PNGs through libpng.
#include "media/png.h"

#include <png.h>

#include <cerrno>
#include <cstring>

namespace {

// Bytes, not samples, because write_with fixes the depth at 8 bits: an rgb row 640 pixels wide
// takes 640 * 3 = 1920 bytes of scratch.
std::size_t bytes_per_pixel(PngColour colour) {
    return colour == PngColour::indexed ? 1 : colour == PngColour::rgb ? 3 : 4;
}

// Writes through `png`, whose output is set up by `attach`. libpng reports failures by a long
// jump back here, so nothing with a destructor lives between setjmp and the end.
bool write_with(const PngFormat& f, const PngRows& rows, std::string& error,
                const std::function<void(png_structp)>& attach) {
    // Checked before libpng is set up, so a refusal has nothing to free. For an indexed picture,
    // 768 bytes is 256 entries of three, as many as plte holds.
    if (f.width < 1 || f.height < 1 || f.width > 1000000 || f.height > 1000000 || f.level < -1 ||
        f.level > 9 ||
        (f.colour == PngColour::indexed &&
         (f.palette.empty() || f.palette.size() > 768 || f.palette.size() % 3 != 0))) {
        error = "not a picture a PNG can hold";
        return false;
    }
    png_color plte[256];
    int entries = static_cast<int>(f.palette.size() / 3);
    for (int i = 0; i < entries; ++i)
        plte[i] = {f.palette[i * 3], f.palette[i * 3 + 1], f.palette[i * 3 + 2]};
    // Built before setjmp, so a jump back finds it alive and the ordinary return frees it.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(f.width) *
                                      bytes_per_pixel(f.colour));

    // libpng's own handlers print to stderr: its failures are ours to say, in our own line.
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    // If the first call fails, info stays null too, so one test covers both failures.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    // Cleared so that the failure branch reports an error raised during this write, not one left
    // from earlier.
    errno = 0;
    // Gives 0 on the first pass; the error handler's png_longjmp comes back here with 1. png and
    // info are not changed after this point, so both are still valid to destroy.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = errno ? std::strerror(errno) : "the PNG could not be written";
        return false;
    }
    // The output must be set before png_write_info, which writes the first bytes.
    attach(png);
    int type = f.colour == PngColour::indexed ? PNG_COLOR_TYPE_PALETTE
               : f.colour == PngColour::rgb   ? PNG_COLOR_TYPE_RGB
                                              : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height),
                 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (f.colour == PngColour::indexed) png_set_PLTE(png, info, plte, entries);
    if (f.filter_up) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    // At -1 the call is skipped, which leaves libpng's default level in force.
    if (f.level >= 0) png_set_compression_level(png, f.level);
    png_write_info(png, info);
    for (int y = 0; y < f.height; ++y) {
        // Rows are asked for once each, top down, and each is handed over before the next is
        // requested, so one scratch row serves the whole picture.
        const std::uint8_t* row = rows(y, scratch.data());
        if (!row) {
            // The bytes already written stay in the output, an incomplete PNG that the caller has
            // to discard.
            png_destroy_write_struct(&png, &info);
            error = "stopped";
            return false;
        }
        png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool png_write(std::FILE* file, const PngFormat& format, const PngRows& rows, std::string& error) {
    return write_with(format, rows, error, [file](png_structp png) { png_init_io(png, file); });
}

bool png_write(std::vector<std::uint8_t>& out, const PngFormat& format, const PngRows& rows,
               std::string& error) {
    // Done before the format is checked, so a refused format leaves `out` empty.
    out.clear();
    return write_with(format, rows, error, [&out](png_structp png) {
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep data, png_size_t size) {
                // libpng hands back the pointer registered above; the data comes in pieces, each
                // appended in order.
                auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
                v->insert(v->end(), data, data + size);
            },
            nullptr);
    });
}
