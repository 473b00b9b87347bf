// png_out.h: one picture as an indexed PNG.
#pragma once

#include "platform/host.h"

#include <cstdio>
#include <string>

// Writes the 320 x 200 picture, each pixel scale x scale, as colour type 3, bit depth 8,
// with all 256 colour table entries in PLTE (6-bit components shown as 8 bits). Returns
// false and sets `error` when writing fails.
bool write_png(std::FILE* file, Picture picture, int scale, std::string& error);
