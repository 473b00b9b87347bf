// png_out.h: one picture as an indexed PNG; an icon as an RGBA PNG.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes the 320 x 200 picture, each pixel scale x scale, as colour type 3, bit depth 8,
// with all 256 colour table entries in PLTE (6-bit components shown as 8 bits). Returns
// false and sets `error` when writing fails.
bool write_png(std::FILE* file, Picture picture, int scale, std::string& error);

// Writes size x size RGBA pixels (row by row from the top) as colour type 6, bit depth 8.
bool write_rgba_png(std::FILE* file, const std::vector<std::uint8_t>& rgba, int size,
                    std::string& error);
