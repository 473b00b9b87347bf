// figure.h: the one picture: a disc of value 1 round (160, 100) and 64 rings of 2 to 65.
#pragma once

#include <cstdint>

namespace demo {

// Draws the whole figure into the framebuffer, once, after the switch to mode 13h:
// outline, fill, rings. Nothing writes a pixel after it.
void draw_figure();

// Four-way recursive fill from (x, y) over every pixel that does not hold colour. A
// neighbour that would lie outside the framebuffer counts as a boundary.
void flood_fill(int x, int y, std::uint8_t colour);

// One ring pass: in the size x size window round (cx, cy), every still-empty pixel that
// touches a pixel of colour - 1 (diagonals too) becomes colour.
void grow_ring(int cx, int cy, int size, std::uint8_t colour);

} // namespace demo
