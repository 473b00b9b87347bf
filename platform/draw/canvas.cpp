/*
 * Keeps a copy of the last picture so that a host redraws only what changed. take_picture compares
 * a new picture with the copy and yields a source rectangle; draw_picture maps that through the
 * layout and scales from the copy, so take_picture must run first.
 */
#include "platform/draw/canvas.h"

#include <algorithm>
#include <cstring>

namespace {

void compute_index_bounds(ShownPicture& s) {
    // Inside-out, so the first pixel found sets all four edges: one at (5, 7) gives {5, 7, 6, 8}.
    // An index no pixel uses stays empty and adds nothing to a union.
    for (Rect& r : s.index_bounds) r = {320, 200, 0, 0};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            Rect& r = s.index_bounds[s.pixels[y * 320 + x]];
            r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
            r.x1 = std::max(r.x1, x + 1), r.y1 = std::max(r.y1, y + 1);
        }
}

} // namespace

Picture shown_picture(const ShownPicture& shown) {
    if (!shown.valid) return {nullptr, nullptr};
    return {shown.pixels, shown.colours};
}

Rect take_picture(ShownPicture& s, Picture p) {
    Rect src{0, 0, 0, 0};
    if (!s.valid || std::memcmp(s.pixels, p.pixels, 64000) != 0) {
        std::memcpy(s.pixels, p.pixels, 64000);
        compute_index_bounds(s);
        src = {0, 0, 320, 200};
    } else {
        for (int i = 0; i < 256; ++i)
            if (std::memcmp(s.colours + i * 3, p.colours + i * 3, 3) != 0)
                src = rect_union(src, s.index_bounds[i]);
    }
    // Copied only after the comparison above, which would otherwise find no colour changed.
    std::memcpy(s.colours, p.colours, 768);
    s.valid = true;
    return src;
}

Rect lit_rect(const ShownPicture& shown) {
    Rect lit{0, 0, 0, 0};
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* c = shown.colours + i * 3;
        if (c[0] | c[1] | c[2]) lit = rect_union(lit, shown.index_bounds[i]);
    }
    return lit;
}

Rect draw_picture(const Canvas& c, const ShownPicture& s, const std::uint32_t* colours,
                  std::uint32_t black, Layout& layout, bool relayout, Rect src,
                  std::vector<std::uint32_t>& scratch) {
    if (relayout) {
        layout = fit_4_3(c.width, c.height);
        for (int y = 0; y < c.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(c.pixels + std::ptrdiff_t{y} * c.pitch);
            std::fill(row, row + c.width, black);
        }
        // The fill has wiped the picture area too, so the caller's smaller `src` would leave black
        // around it.
        src = {0, 0, 320, 200};
    }
    Rect out = output_rect(layout, src);
    draw_scaled(layout, s.pixels, colours, out, c.pixels, c.pitch, scratch);
    return relayout ? Rect{0, 0, c.width, c.height} : out;
}
