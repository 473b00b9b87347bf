#include "platform/draw/canvas.h"

#include "platform/draw/picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

void compute_index_bounds(ShownPicture& s) {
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

void colours_to_format(const std::uint8_t* colours, const std::uint32_t masks[3],
                       std::uint32_t out[256]) {
    if (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
        return colours_to_argb(colours, out);
    std::uint32_t rest = ~(masks[0] | masks[1] | masks[2]);
    for (int i = 0; i < 256; ++i) {
        std::uint32_t v = rest;
        for (int c = 0; c < 3; ++c) {
            std::uint32_t m = masks[c], bits = static_cast<std::uint32_t>(std::popcount(m));
            if (!m) continue;
            std::uint32_t x = dac_to_8bit(colours[i * 3 + c]);
            // Widened by repeating its top bits, as 6 bits become 8; or narrowed.
            if (bits >= 8)
                x = (x << (bits - 8)) | (bits > 8 ? x >> (16 - std::min(bits, 16u)) : 0);
            else
                x >>= 8 - bits;
            v |= (x << std::countr_zero(m)) & m;
        }
        out[i] = v;
    }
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
        src = {0, 0, 320, 200};
    }
    Rect out = output_rect(layout, src);
    draw_scaled(layout, s.pixels, colours, out, c.pixels, c.pitch, scratch);
    return relayout ? Rect{0, 0, c.width, c.height} : out;
}
