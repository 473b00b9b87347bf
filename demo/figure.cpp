/*
 * Builds the picture from the inside out: a circle outline, a fill inside it, then rings that each
 * grow from the one before. Growth takes only pixels holding 0, so the framebuffer must be zero
 * outside the disc at the start.
 */
#include "figure.h"

#include "driver.h"
#include "platform/pc.h"

#include <cmath>

namespace demo {

void draw_figure() {
    for (int i = 0; i < 1024; ++i) {
        double a = i * two_pi * (1.0 / 1024);
        int x = static_cast<int>(std::cos(a) * 5.0 + 160.0);
        int y = static_cast<int>(std::sin(a) * 5.0 + 100.0);
        framebuffer[y * 320 + x] = 1;
    }
    flood_fill(160, 100, 1);
    // Pass i = 0 writes 2 round the 1s in a window of 12; i = 63 writes 65 in one of 138. Rising
    // order matters, as each pass grows from the value before.
    for (int i = 0; i < 64; ++i) grow_ring(160, 100, 2 * i + 12, static_cast<std::uint8_t>(i + 2));
}

void flood_fill(int x, int y, std::uint8_t colour) {
    if (x < 0 || y < 0 || x > 319 || y > 199) return;
    int at = y * 320 + x;
    // Set before the calls below, so no neighbour fills this pixel again and the recursion ends.
    framebuffer[at] = colour;
    // The tests go by linear offset, as the original did: left of column 0 is the end of
    // the row above, whose call is then refused.
    if (at - 1 >= 0 && framebuffer[at - 1] != colour) flood_fill(x - 1, y, colour);
    if (at + 1 < 64000 && framebuffer[at + 1] != colour) flood_fill(x + 1, y, colour);
    if (at - 320 >= 0 && framebuffer[at - 320] != colour) flood_fill(x, y - 1, colour);
    if (at + 320 < 64000 && framebuffer[at + 320] != colour) flood_fill(x, y + 1, colour);
}

void grow_ring(int cx, int cy, int size, std::uint8_t colour) {
    int x0 = cx - (size >> 1), y0 = cy - (size >> 1);
    if (x0 < 0 || y0 < 0 || x0 + size >= 319 || y0 + size >= 199) return;
    for (int row = 0; row < size; ++row)
        for (int col = 0; col < size; ++col) {
            // Pixels added in this pass hold colour, so they start no further growth until the
            // next.
            if (framebuffer[(y0 + row) * 320 + x0 + col] != colour - 1) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    std::uint8_t& p = framebuffer[(y0 + row + dy) * 320 + x0 + col + dx];
                    if (p == 0) p = colour;
                }
        }
}

} // namespace demo
