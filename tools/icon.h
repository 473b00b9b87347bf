// icon.h: the program's picture as a square icon, for the desktop and the window.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <vector>

// The square around the figure (every pixel not of colour 0; the whole screen if there is
// none), resampled to size x size by the share each source pixel covers, as RGBA with
// colour 0 transparent and the colours' 6-bit components shown as 8 bits. Pixels are taken
// as square, as the recorder's pictures show them.
std::vector<std::uint8_t> icon_rgba(Picture picture, int size);

// The picture the icons are made from (ringflow-icons, the page's favicon): the program's first
// frame, run on the headless host with a seed that shows all three oscillators well apart, a
// pink centre fading through magenta to a dark red edge. Kept in static storage.
Picture icon_picture();
