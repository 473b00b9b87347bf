// media/png.h: the one PNG writer: the recorder's pictures, the icons, F12's screenshots and
// the terminal's kitty frames, to a file or into memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum class PngColour {
    indexed, // one byte a pixel, an index into `palette`
    rgb,     // three bytes a pixel: red, green, blue
    rgba,    // four bytes a pixel: red, green, blue, alpha
};

struct PngFormat {
    int width = 0, height = 0; // at least 1 each
    PngColour colour = PngColour::rgb;
    std::span<const std::uint8_t> palette; // indexed: red, green, blue of each entry, 1 to 256
    int level = -1;                        // zlib's compression level, 0 to 9; -1: libpng's
    bool filter_up = false; // every row filtered as the difference from the one above
};

// Gives row y (from the top, 0 to height - 1): a pointer to its bytes, which may be `scratch`
// (a row's size, the caller's to fill) or the caller's own memory, valid until the next call;
// nullptr stops the write, which then fails with "stopped".
using PngRows = std::function<const std::uint8_t*(int y, std::uint8_t* scratch)>;

// Writes the image to `file` (not closed here). False with the reason in `error` when the
// format is not one PNG can hold or a write fails (the system's reason where it gave one).
bool png_write(std::FILE* file, const PngFormat& format, const PngRows& rows, std::string& error);

// The same, the PNG's bytes put in `out` (emptied first).
bool png_write(std::vector<std::uint8_t>& out, const PngFormat& format, const PngRows& rows,
               std::string& error);
