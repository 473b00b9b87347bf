// icon.h: the program's picture as a square icon, for the desktop and the window.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The square around the figure (every pixel not of colour 0; the whole screen if there is
// none), resampled to size x size by the share each source pixel covers, as RGBA with
// colour 0 transparent and the colours' 6-bit components shown as 8 bits. Pixels are taken
// as square, as the recorder's pictures show them.
std::vector<std::uint8_t> icon_rgba(Picture picture, int size);

// Writes size x size RGBA pixels as a PNG (colour type 6, bit depth 8). Returns false and
// sets `error` when writing fails.
bool write_rgba_png(std::FILE* file, const std::vector<std::uint8_t>& rgba, int size,
                    std::string& error);
