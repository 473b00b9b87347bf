#include "platform/draw/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        i0 = std::clamp(i0, 0, n * s - 1), i1 = std::clamp(i1, 0, n * s - 1);
        Tap t{static_cast<std::uint16_t>(i0 / s), static_cast<std::uint16_t>(i1 / s),
              static_cast<std::uint16_t>(w)};
        if (t.a == t.b || t.w == 0) t.b = t.a, t.w = 0;
        if (t.w == 256) t.a = t.b, t.w = 0;
        taps[j] = t;
    }
    return taps;
}

void default_window_size(int screen_w, int screen_h, int& w, int& h) {
    for (int size : {1600, 1280, 960, 640}) {
        w = size, h = size * 3 / 4;
        if (size * 10 <= screen_w * 9 && size * 3 / 4 * 10 <= screen_h * 9) break;
    }
}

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

// Output span [first, last) of the taps that read any source in [s0, s1). The taps' sources
// rise with the output and the two of a tap are neighbours, so those taps are the ones from
// the first whose b reaches s0 to the last whose a is below s1: two binary searches, at every
// frame, in place of a walk over every column and row.
void span(const std::vector<Tap>& taps, int s0, int s1, int& first, int& last) {
    auto from =
        std::partition_point(taps.begin(), taps.end(), [&](const Tap& t) { return t.b < s0; });
    auto to = std::partition_point(from, taps.end(), [&](const Tap& t) { return t.a < s1; });
    if (s0 >= s1 || from == to) {
        first = static_cast<int>(taps.size()), last = 0;
        return;
    }
    first = static_cast<int>(from - taps.begin()), last = static_cast<int>(to - taps.begin());
}

inline std::uint32_t blend(std::uint32_t x, std::uint32_t y, std::uint32_t w) {
    std::uint32_t rb = ((x & 0xFF00FFu) * (256 - w) + (y & 0xFF00FFu) * w) >> 8;
    std::uint32_t ag = ((x >> 8 & 0xFF00FFu) * (256 - w) + (y >> 8 & 0xFF00FFu) * w) >> 8;
    return (rb & 0xFF00FFu) | (ag & 0xFF00FFu) << 8;
}

} // namespace

Rect rect_union(Rect a, Rect b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Rect clip_rect(Rect r, int width, int height) {
    return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, width), std::min(r.y1, height)};
}

Rect output_rect(const Layout& l, Rect src) {
    Rect r{};
    span(l.columns, src.x0, src.x1, r.x0, r.x1);
    span(l.rows, src.y0, src.y1, r.y0, r.y1);
    if (r.empty()) return {0, 0, 0, 0};
    return {r.x0 + l.x, r.y0 + l.y, r.x1 + l.x, r.y1 + l.y};
}

namespace {

// Scratch holds two widened rows, then the column plan: one word per run of columns that
// replicate one source pixel (the pixel, the run's length), or per column that blends two
// (the pixels and the weight, with the top bit set); then the blending columns again, two
// words each, for the rows that blend as well.
constexpr int row_pad = 4; // widening stores four pixels at a time and may run past the end
constexpr std::uint32_t blend_step = 1u << 31;
constexpr std::uint32_t neighbours = 1u
                                     << 24; // a blending column between plain ones of its sources

// Widens source row `p` through `colours` into `d` by the plan of `steps`. Each run is filled
// four pixels at a time, its last store spilling into the next run, which overwrites it.
void widen(const std::uint8_t* p, const std::uint32_t* colours, const std::uint32_t* steps,
           int count, std::uint32_t* d) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t s = steps[i];
        if (s & blend_step) {
            *d++ = blend(colours[p[s & 0x1FF]], colours[p[s >> 9 & 0x1FF]], s >> 18 & 0xFF);
            continue;
        }
        const std::uint32_t v = colours[p[s & 0x1FF]], q[4] = {v, v, v, v};
        std::uint32_t len = s >> 9;
        for (std::uint32_t j = 0; j < len; j += 4) std::memcpy(d + j, q, sizeof q);
        d += len;
    }
}

// d = the blend of rows x and y with weight w (1 to 255, y's share), n pixels: each 8-bit
// component as blend() gives it, sixteen components at a time in 16-bit lanes.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Lanes16 = std::uint16_t __attribute__((vector_size(32)));

void blend_rows(const std::uint32_t* x, const std::uint32_t* y, std::uint32_t w, std::uint32_t* d,
                int n) {
    const Lanes16 wx = Lanes16{} + static_cast<std::uint16_t>(256 - w);
    const Lanes16 wy = Lanes16{} + static_cast<std::uint16_t>(w);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Bytes16 a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, y + i, sizeof b);
        Lanes16 m =
            (__builtin_convertvector(a, Lanes16) * wx + __builtin_convertvector(b, Lanes16) * wy) >>
            8;
        Bytes16 r = __builtin_convertvector(m, Bytes16);
        std::memcpy(d + i, &r, sizeof r);
    }
    for (; i < n; ++i) d[i] = blend(x[i], y[i], w);
}

} // namespace

void draw_scaled(const Layout& l, const std::uint8_t* pixels, const std::uint32_t* colours,
                 Rect out, std::uint8_t* dst, int pitch, std::vector<std::uint32_t>& scratch) {
    int x0 = out.x0 - l.x, x1 = out.x1 - l.x, y0 = out.y0 - l.y, y1 = out.y1 - l.y;
    if (x0 >= x1 || y0 >= y1) return;
    const int n = x1 - x0, stride = n + row_pad;
    scratch.resize(2 * static_cast<std::size_t>(stride) + 3 * static_cast<std::size_t>(n));
    std::uint32_t* rows[2] = {scratch.data(), scratch.data() + stride};
    int held[2] = {-1, -1}; // the source row each widened row holds
    std::uint32_t* steps = scratch.data() + 2 * stride;
    std::uint32_t* blends = steps + n;

    // The plan for these columns, from their taps.
    int count = 0, blended = 0;
    for (int x = x0; x < x1; ++x) {
        const Tap& c = l.columns[x];
        if (c.w) {
            steps[count++] = c.a | c.b << 9 | std::uint32_t{c.w} << 18 | blend_step;
            // Between plain columns of its own two sources, a blended row has its two vertical
            // blends beside it already.
            bool beside = x > x0 && x + 1 < x1 && !l.columns[x - 1].w &&
                          l.columns[x - 1].a == c.a && !l.columns[x + 1].w &&
                          l.columns[x + 1].a == c.b;
            blends[2 * blended] = static_cast<std::uint32_t>(x - x0) | std::uint32_t{c.w} << 16 |
                                  (beside ? neighbours : 0);
            blends[2 * blended + 1] = c.a | std::uint32_t{c.b} << 16;
            ++blended;
        } else if (count && (steps[count - 1] & (blend_step | 0x1FF)) == c.a) {
            steps[count - 1] += 1u << 9; // one more column of the same source pixel
        } else {
            steps[count++] = c.a | 1u << 9;
        }
    }

    // Source row r, widened: kept from an earlier row of output when it is still held.
    auto widened = [&](int r) {
        if (held[0] == r) return rows[0];
        if (held[1] == r) return rows[1];
        int k = held[0] <= held[1] ? 0 : 1; // rows come in order: the older one goes
        widen(pixels + r * 320, colours, steps, count, rows[k]);
        held[k] = r;
        return rows[k];
    };

    const Tap* previous = nullptr;
    std::uint32_t* previous_row = nullptr;
    for (int y = y0; y < y1; ++y) {
        auto* d =
            reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y + l.y) * pitch) +
            l.x + x0;
        const Tap& t = l.rows[y];
        if (!t.w) {
            std::memcpy(d, widened(t.a), static_cast<std::size_t>(n) * sizeof *d);
        } else if (previous && std::memcmp(previous, &t, sizeof t) == 0) {
            std::memcpy(d, previous_row, static_cast<std::size_t>(n) * sizeof *d);
        } else {
            // A blended row: the blend of the two widened rows, which is exact wherever the
            // column is a plain copy; where the column blends as well, the vertical blend comes
            // first, as for a whole row at source resolution.
            const std::uint32_t* a = widened(t.a);
            const std::uint32_t* b = widened(t.b);
            blend_rows(a, b, t.w, d, n);
            // Each source column the blending columns read is blended once: neighbouring
            // blending columns share one, and they come in order.
            const std::uint8_t* pa = pixels + t.a * 320;
            const std::uint8_t* pb = pixels + t.b * 320;
            std::uint32_t last = 0xFFFFFFFFu, last_value = 0;
            auto vertical = [&](std::uint32_t c) {
                if (c != last) last = c, last_value = blend(colours[pa[c]], colours[pb[c]], t.w);
                return last_value;
            };
            for (int i = 0; i < blended; ++i) {
                std::uint32_t at = blends[2 * i] & 0xFFFF, cw = blends[2 * i] >> 16 & 0xFF;
                if (blends[2 * i] & neighbours) {
                    d[at] = blend(d[at - 1], d[at + 1], cw);
                    continue;
                }
                std::uint32_t ca = blends[2 * i + 1] & 0xFFFF, cb = blends[2 * i + 1] >> 16;
                std::uint32_t left = vertical(ca);
                d[at] = blend(left, vertical(cb), cw);
            }
        }
        previous = &t;
        previous_row = d;
    }
}
