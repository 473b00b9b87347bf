/*
 * Scales a 320 by 200 picture of colour indices into a centred 4:3 rectangle, touching only what
 * changed. fit_4_3 works out once, for each output column and row, which two sources it reads and
 * in what proportion. For each new picture, take_picture finds the changed source rectangle,
 * output_rect turns that into window pixels, and draw_scaled fills them; the last two must be
 * given the same Layout. ShownPicture carries the last picture and the bounds of each colour index
 * between calls, and lit_rect relies on what take_picture left there.
 */
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// From n 320 to m 800, s is 2 and wide 640. Output 1 lies at p 0.7, between two copies of source
// 0, and stays plain; output 2 lies at 1.5, between copies of sources 0 and 1, and takes half of
// each (w 128). n must not be 0.
std::vector<Tap> sharp_taps(int n, int m) {
    std::vector<Tap> taps(static_cast<std::size_t>(std::max(m, 0)));
    int s = std::max(1, m / n); // whole replication
    double wide = static_cast<double>(n) * s;
    for (int j = 0; j < m; ++j) {
        // Centre of output pixel j on the replicated picture, then linear between the two
        // nearest replicated pixels: only where they come from different sources does it blend.
        double p = (j + 0.5) * wide / m - 0.5;
        double f0 = std::floor(p);
        int i0 = static_cast<int>(f0), i1 = i0 + 1;
        int w = static_cast<int>(std::lround((p - f0) * 256));
        // Centres at the edges can fall outside: from 320 to 480, output 0 is at p -0.17 and i0 is
        // -1, which would become source 65535 in the unsigned field.
        i0 = std::clamp(i0, 0, n * s - 1), i1 = std::clamp(i1, 0, n * s - 1);
        Tap t{static_cast<std::uint16_t>(i0 / s), static_cast<std::uint16_t>(i1 / s),
              static_cast<std::uint16_t>(w)};
        // A plain tap has one form, b equal to a and w 0: draw_scaled copies where w is 0, and
        // finds replicated rows by comparing taps byte for byte.
        if (t.a == t.b || t.w == 0) t.b = t.a, t.w = 0;
        // A fraction such as 0.999 rounds up to 256, which is all of the second source.
        if (t.w == 256) t.a = t.b, t.w = 0;
        taps[j] = t;
    }
    return taps;
}

// A window of 1920 by 1080 is too wide (5760 > 4320), so the height decides: 1440 by 1080 at x
// 240, y 0.
Layout fit_4_3(int window_width, int window_height) {
    Layout l{};
    if (static_cast<long>(window_width) * 3 > static_cast<long>(window_height) * 4)
        l.height = window_height, l.width = window_height * 4 / 3;
    else
        l.width = window_width, l.height = window_width * 3 / 4;
    l.x = (window_width - l.width) / 2, l.y = (window_height - l.height) / 2;
    l.columns = sharp_taps(320, l.width);
    l.rows = sharp_taps(200, l.height);
    return l;
}

namespace {

// Output span [first, last) of the taps that read any source in [s0, s1).
void span(const std::vector<Tap>& taps, int s0, int s1, int& first, int& last) {
    // Starts inside out, so a source that no tap reads, as can happen when shrinking, gives an
    // empty span.
    first = static_cast<int>(taps.size()), last = 0;
    for (int j = 0; j < static_cast<int>(taps.size()); ++j)
        if ((taps[j].a >= s0 && taps[j].a < s1) || (taps[j].b >= s0 && taps[j].b < s1))
            first = std::min(first, j), last = j + 1;
}

// Blends four 8-bit channels two at a time, w of 256 parts being y. A channel's sum is at most 255
// * 256, which fits its 16 bits, so none carries into its neighbour.
inline std::uint32_t blend(std::uint32_t x, std::uint32_t y, std::uint32_t w) {
    std::uint32_t rb = ((x & 0xFF00FFu) * (256 - w) + (y & 0xFF00FFu) * w) >> 8;
    std::uint32_t ag = ((x >> 8 & 0xFF00FFu) * (256 - w) + (y >> 8 & 0xFF00FFu) * w) >> 8;
    return (rb & 0xFF00FFu) | (ag & 0xFF00FFu) << 8;
}

} // namespace

Rect output_rect(const Layout& l, Rect src) {
    Rect r{};
    span(l.columns, src.x0, src.x1, r.x0, r.x1);
    span(l.rows, src.y0, src.y1, r.y0, r.y1);
    if (r.empty()) return {0, 0, 0, 0};
    return {r.x0 + l.x, r.y0 + l.y, r.x1 + l.x, r.y1 + l.y};
}

// `out` is in window pixels and must lie within the layout's picture, as the taps are indexed
// unchecked. Rows are blended first, into `line`, then columns.
void draw_scaled(const Layout& l, const std::uint8_t* pixels, const std::uint32_t* colours,
                 Rect out, std::uint8_t* dst, int pitch, std::vector<std::uint32_t>& scratch) {
    int x0 = out.x0 - l.x, x1 = out.x1 - l.x, y0 = out.y0 - l.y, y1 = out.y1 - l.y;
    if (x0 >= x1 || y0 >= y1) return;
    // Source columns that these output columns read.
    int s0 = l.columns[x0].a, s1 = std::max(l.columns[x1 - 1].a, l.columns[x1 - 1].b) + 1;
    scratch.resize(320);
    std::uint32_t* line = scratch.data(); // one row at source resolution, blended vertically
    const Tap* previous = nullptr;
    std::uint32_t* previous_row = nullptr;
    for (int y = y0; y < y1; ++y) {
        auto* d =
            reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y + l.y) * pitch) +
            l.x;
        const Tap& t = l.rows[y];
        if (previous && std::memcmp(previous, &t, sizeof t) == 0) {
            // Replicated rows are copies of the one above.
            std::memcpy(d + x0, previous_row + x0, static_cast<std::size_t>(x1 - x0) * sizeof *d);
            continue;
        }
        const std::uint8_t* a = pixels + t.a * 320;
        const std::uint8_t* b = pixels + t.b * 320;
        if (t.w)
            for (int sx = s0; sx < s1; ++sx) line[sx] = blend(colours[a[sx]], colours[b[sx]], t.w);
        else
            for (int sx = s0; sx < s1; ++sx) line[sx] = colours[a[sx]];
        for (int x = x0; x < x1; ++x) {
            const Tap& c = l.columns[x];
            d[x] = c.w ? blend(line[c.a], line[c.b], c.w) : line[c.a];
        }
        previous = &t;
        previous_row = d;
    }
}

// Returns the source rectangle to redraw: the whole picture when any pixel differs, otherwise the
// area of the indices whose colour changed.
Rect take_picture(ShownPicture& shown, Picture p) {
    Rect src{320, 200, 0, 0};
    if (!shown.valid || std::memcmp(shown.pixels, p.pixels, 64000) != 0) {
        std::memcpy(shown.pixels, p.pixels, 64000);
        // Inside-out bounds mark an index that no pixel uses; joining them to a rectangle changes
        // nothing, so recolouring such an index redraws nothing.
        for (Rect& r : shown.index_bounds) r = {320, 200, 0, 0};
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                Rect& r = shown.index_bounds[shown.pixels[y * 320 + x]];
                r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
                r.x1 = std::max(r.x1, x + 1), r.y1 = std::max(r.y1, y + 1);
            }
        src = {0, 0, 320, 200};
    } else {
        for (int i = 0; i < 256; ++i)
            if (std::memcmp(shown.colours + i * 3, p.colours + i * 3, 3) != 0) {
                const Rect& b = shown.index_bounds[i];
                src = {std::min(src.x0, b.x0), std::min(src.y0, b.y0), std::max(src.x1, b.x1),
                       std::max(src.y1, b.y1)};
            }
    }
    // Only after the comparison above, which needs the old colours.
    std::memcpy(shown.colours, p.colours, 768);
    shown.valid = true;
    return src;
}

Rect lit_rect(const ShownPicture& shown) {
    Rect lit{320, 200, 0, 0};
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* c = shown.colours + i * 3;
        const Rect& b = shown.index_bounds[i];
        if ((c[0] | c[1] | c[2]) && !b.empty())
            lit = {std::min(lit.x0, b.x0), std::min(lit.y0, b.y0), std::max(lit.x1, b.x1),
                   std::max(lit.y1, b.y1)};
    }
    return lit;
}
