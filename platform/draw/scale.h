// draw/scale.h: the 320 x 200 picture drawn into a 32-bit window at 4:3, "sharp bilinear": each
// pixel is replicated by the whole part of the scale, and only the fractional rest is
// smoothed, so every pixel keeps its size and stays sharp at any window size.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <vector>

// One output column (or row): the source pixels it takes and the weight of the second.
struct Tap {
    std::uint16_t a, b;
    std::uint16_t w; // 0 to 256, the share of b
};

// The sampling of one axis: `n` source pixels onto `m` output pixels.
std::vector<Tap> sharp_taps(int n, int m);

struct Layout {
    int x, y, width, height; // where the picture lies in the window; the rest is bars
    std::vector<Tap> columns, rows;
};

// The window's size when the user gave none: the largest of the usual 4:3 sizes (1600 down to
// 640 wide) that leaves a tenth of a screen of `screen_w` x `screen_h` free; else the smallest.
void default_window_size(int screen_w, int screen_h, int& w, int& h);

// The largest 4:3 area centred in a window (each PC pixel 1.2 times as tall as wide).
Layout fit_4_3(int window_width, int window_height);

struct Rect {
    int x0, y0, x1, y1; // half-open
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The smallest rectangle holding both; an empty one adds nothing.
Rect rect_union(Rect a, Rect b);

// The part of `r` inside a window of `width` x `height`.
Rect clip_rect(Rect r, int width, int height);

// The output rectangle (window coordinates) that depends on source rectangle `src`.
Rect output_rect(const Layout& layout, Rect src);

// Draws the output rectangle `out` (window coordinates, within the picture) from source
// palette indices through `colours` (one 32-bit value per index, in the window's format)
// into `dst` with `pitch` bytes per row. `scratch` is working space kept between calls.
void draw_scaled(const Layout& layout, const std::uint8_t* pixels, const std::uint32_t* colours,
                 Rect out, std::uint8_t* dst, int pitch, std::vector<std::uint32_t>& scratch);
