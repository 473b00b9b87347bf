#include "icon.h"

#include "demo/driver.h"
#include "platform/headless.h"

#include <algorithm>
#include <cmath>

namespace {

// Its first frame shows all three oscillators well apart.
constexpr std::int64_t icon_seed = 69001;

} // namespace

Picture icon_picture() {
    static std::uint8_t pixels[64000], colours[768];
    auto on_frame = [](void*, long, Picture p) {
        std::copy(p.pixels, p.pixels + 64000, pixels);
        std::copy(p.colours, p.colours + 768, colours);
        return false; // the first frame is all we need
    };
    headless_setup({icon_seed, {}, on_frame, [](void*, long, Picture) {}, nullptr});
    headless_run(demo::main);
    return {pixels, colours};
}

std::vector<std::uint8_t> icon_rgba(Picture picture, int size) {
    int x0 = 320, y0 = 200, x1 = -1, y1 = -1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (picture.pixels[y * 320 + x]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) x0 = 0, y0 = 0, x1 = 319, y1 = 199;
    // The bounding box made square about its centre, moved back onto the screen.
    int side = std::min(std::max(x1 - x0, y1 - y0) + 1, 200);
    int left = std::clamp((x0 + x1 + 1 - side) / 2, 0, 320 - side);
    int top = std::clamp((y0 + y1 + 1 - side) / 2, 0, 200 - side);

    // Source pixel i covers [i, i + 1) and destination pixel j covers [j, j + 1) * side /
    // size: each source pixel counts by the overlap, in units of 1 / size.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
    auto spans = [&](int j, auto&& each) {
        int from = j * side, to = (j + 1) * side; // in units of 1 / size
        for (int i = from / size; i * size < to; ++i)
            each(i, std::min(to, (i + 1) * size) - std::max(from, i * size));
    };
    for (int dy = 0; dy < size; ++dy)
        for (int dx = 0; dx < size; ++dx) {
            double sum[4] = {}, total = 0;
            spans(dy, [&](int sy, int wy) {
                spans(dx, [&](int sx, int wx) {
                    double w = static_cast<double>(wy) * wx;
                    total += w;
                    std::uint8_t c = picture.pixels[(top + sy) * 320 + left + sx];
                    if (!c) return; // transparent: adds nothing but its share
                    for (int k = 0; k < 3; ++k)
                        sum[k] += w * dac_to_8bit(picture.colours[c * 3 + k]);
                    sum[3] += w;
                });
            });
            std::uint8_t* p = &out[(static_cast<std::size_t>(dy) * size + dx) * 4];
            for (int k = 0; k < 3; ++k)
                p[k] = sum[3] > 0 ? static_cast<std::uint8_t>(std::lround(sum[k] / sum[3])) : 0;
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * sum[3] / total));
        }
    return out;
}
