// draw/canvas.h: what the hosts that draw pixels (the windows, the screensaver, the page, the
// terminal's images) share between the PC's picture and a 32-bit image of what they show:
// which part of the picture changed since it was last shown, and drawing that part.
#pragma once

#include "platform/draw/scale.h"
#include "platform/host.h"

#include <cstdint>
#include <vector>

// The picture as a host last took it, and where each palette index appears in it.
struct ShownPicture {
    std::uint8_t pixels[64000];
    std::uint8_t colours[768];
    bool valid = false;     // false: nothing shown yet
    Rect index_bounds[256]; // where each palette index appears
};

// The picture `shown` holds, as a Picture; null pixels and colours while nothing is shown yet.
Picture shown_picture(const ShownPicture& shown);

// Copies the picture into `shown` and returns the source rectangle whose look changed since
// the last call: all of it the first time or when pixels changed, otherwise the bounds of the
// palette indices whose colours changed (empty when none did).
Rect take_picture(ShownPicture& shown, Picture picture);

// The source rectangle holding every pixel of `shown` whose colour is not black (empty if none):
// all that a buffer still black needs drawn to show the picture.
Rect lit_rect(const ShownPicture& shown);

// A 32-bit image of the whole window: `pitch` bytes a row.
struct Canvas {
    std::uint8_t* pixels;
    int pitch, width, height;
};

// Draws the source rectangle `src` of `shown` through `colours` (the table in the canvas's
// pixel format) into the canvas at `layout`. With `relayout` it first lays the picture out
// afresh for the canvas's size, paints the bars `black` and draws all of it. Returns the
// window rectangle it drew (the whole canvas after a relayout).
Rect draw_picture(const Canvas& canvas, const ShownPicture& shown, const std::uint32_t* colours,
                  std::uint32_t black, Layout& layout, bool relayout, Rect src,
                  std::vector<std::uint32_t>& scratch);
