#include "platform/draw/scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

TEST(Scaling, FitsAtFourToThreeAndCentres) {
    struct Case {
        int w, h, x, y, width, height;
    } cases[] = {{1280, 960, 0, 0, 1280, 960},
                 {1920, 1080, 240, 0, 1440, 1080},
                 {800, 1000, 0, 200, 800, 600},
                 {321, 240, 0, 0, 320, 240}};
    for (const Case& c : cases) {
        Layout l = fit_4_3(c.w, c.h);
        EXPECT_EQ(l.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(l.y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(l.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(l.height, c.height) << c.w << "x" << c.h;
    }
}

TEST(Scaling, EveryPixelGetsTheSameShareAndOnlyEdgesBlend) {
    for (int m : {200, 240, 400, 480, 720, 960, 1080, 1200, 333}) {
        std::vector<Tap> t = sharp_taps(200, m);
        double scale = m / 200.0;
        std::vector<double> share(200, 0.0); // output rows' worth each source row gets
        std::vector<int> pure(200, 0);
        int blended = 0;
        for (std::size_t j = 0; j < t.size(); ++j) {
            share[t[j].a] += (256 - t[j].w) / 256.0;
            share[t[j].b] += t[j].w / 256.0;
            if (t[j].w == 0) {
                ++pure[t[j].a];
            } else {
                ++blended;
                EXPECT_EQ(t[j].b, t[j].a + 1); // neighbours only
            }
            if (j) {
                EXPECT_GE(t[j].a, t[j - 1].a); // in order
            }
        }
        // Rows of even height, as plain nearest-neighbour at a fractional scale cannot give.
        for (int i = 1; i < 199; ++i) EXPECT_NEAR(share[i], scale, 0.25) << m << " row " << i;
        if (m % 200 == 0) {
            EXPECT_EQ(blended, 0) << m; // a whole-number scale is pure replication
            for (int i = 0; i < 200; ++i) EXPECT_EQ(pure[i], m / 200) << m;
        } else if (scale >= 2) {
            // Replicated by the whole part: each row keeps most of its own pixels.
            for (int i = 1; i < 199; ++i) EXPECT_GE(pure[i], static_cast<int>(scale) - 1) << m;
        }
    }
}

TEST(Scaling, DrawsColoursAndBlendsTheRest) {
    Layout l = fit_4_3(640, 480); // 2x across, 2.4x down
    std::vector<std::uint8_t> pixels(64000, 0);
    for (int x = 0; x < 320; ++x) pixels[100 * 320 + x] = 1; // one white row
    std::uint32_t colours[256] = {0xFF000000u, 0xFFFFFFFFu};
    std::vector<std::uint32_t> surface(640 * 480, 0x12345678u), scratch;
    Rect out = output_rect(l, {0, 0, 320, 200});
    draw_scaled(l, pixels.data(), colours, out, reinterpret_cast<std::uint8_t*>(surface.data()),
                640 * 4, scratch);
    double light = 0;
    for (int y = 0; y < 480; ++y) {
        std::uint32_t v = surface[y * 640 + 7];
        EXPECT_EQ(v >> 24, 0xFFu);
        EXPECT_EQ(v & 0xFF, (v >> 8) & 0xFF); // grey: a mix of the two, nothing else
        EXPECT_EQ(v & 0xFF, (v >> 16) & 0xFF);
        light += (v & 0xFF) / 255.0;
    }
    EXPECT_NEAR(light, 2.4, 0.05);                             // the row's share of the 480 rows
    for (std::uint32_t v : surface) ASSERT_NE(v, 0x12345678u); // every pixel drawn

    // Only the rectangle that reads row 100 is drawn for a change of that row's colour.
    Rect changed = output_rect(l, {0, 100, 320, 101});
    EXPECT_LE(changed.y1 - changed.y0, 4);
    EXPECT_EQ(changed.x1 - changed.x0, 640);
}

// The scaler as it was first written, one output pixel at a time: each row blended vertically
// at source resolution, then each column looked up or blended. The drawing must match it.
void reference_draw(const Layout& l, const std::uint8_t* pixels, const std::uint32_t* colours,
                    Rect out, std::uint8_t* dst, int pitch) {
    auto blend = [](std::uint32_t x, std::uint32_t y, std::uint32_t w) {
        std::uint32_t rb = ((x & 0xFF00FFu) * (256 - w) + (y & 0xFF00FFu) * w) >> 8;
        std::uint32_t ag = ((x >> 8 & 0xFF00FFu) * (256 - w) + (y >> 8 & 0xFF00FFu) * w) >> 8;
        return (rb & 0xFF00FFu) | (ag & 0xFF00FFu) << 8;
    };
    std::uint32_t line[320];
    for (int y = out.y0 - l.y; y < out.y1 - l.y; ++y) {
        const Tap& t = l.rows[y];
        const std::uint8_t* a = pixels + t.a * 320;
        const std::uint8_t* b = pixels + t.b * 320;
        for (int sx = 0; sx < 320; ++sx)
            line[sx] = t.w ? blend(colours[a[sx]], colours[b[sx]], t.w) : colours[a[sx]];
        auto* d =
            reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y + l.y) * pitch) +
            l.x;
        for (int x = out.x0 - l.x; x < out.x1 - l.x; ++x) {
            const Tap& c = l.columns[x];
            d[x] = c.w ? blend(line[c.a], line[c.b], c.w) : line[c.a];
        }
    }
}

TEST(Scaling, DrawsExactlyAsOnePixelAtATime) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> pixels(64000);
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(random());
    for (int x = 0; x < 320; ++x) pixels[50 * 320 + x] = 7; // a flat row and column too
    for (int y = 0; y < 200; ++y) pixels[y * 320 + 100] = 7;
    std::uint32_t colours[256];
    for (std::uint32_t& c : colours) c = static_cast<std::uint32_t>(random()); // every byte counts
    struct Size {
        int w, h;
    } sizes[] = {{4, 3},      {100, 75},    {319, 199},   {320, 200},   {320, 240},
                 {321, 241},  {333, 250},   {640, 400},   {640, 480},   {641, 479},
                 {800, 600},  {1000, 1000}, {1024, 768},  {1280, 960},  {1280, 1024},
                 {1366, 768}, {1919, 1079}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    for (const Size& size : sizes) {
        Layout l = fit_4_3(size.w, size.h);
        // Changed source rectangles, as the window asks for them, and any output rectangle.
        std::vector<Rect> rects = {output_rect(l, {0, 0, 320, 200}),
                                   output_rect(l, {91, 31, 230, 170})};
        for (int i = 0; i < 6; ++i) {
            int sx0 = static_cast<int>(random() % 320), sy0 = static_cast<int>(random() % 200);
            int sx1 = sx0 + 1 + static_cast<int>(random() % (320 - sx0));
            int sy1 = sy0 + 1 + static_cast<int>(random() % (200 - sy0));
            rects.push_back(output_rect(l, {sx0, sy0, sx1, sy1}));
            int ox0 = static_cast<int>(random() % l.width),
                oy0 = static_cast<int>(random() % l.height);
            int ox1 = ox0 + 1 + static_cast<int>(random() % (l.width - ox0));
            int oy1 = oy0 + 1 + static_cast<int>(random() % (l.height - oy0));
            rects.push_back({ox0 + l.x, oy0 + l.y, ox1 + l.x, oy1 + l.y});
        }
        int pitch = size.w * 4 + 12; // rows need not be aligned
        std::vector<std::uint8_t> want(static_cast<std::size_t>(pitch) * size.h, 0xA5), got = want;
        std::vector<std::uint32_t> scratch;
        for (const Rect& r : rects) {
            reference_draw(l, pixels.data(), colours, r, want.data(), pitch);
            draw_scaled(l, pixels.data(), colours, r, got.data(), pitch, scratch);
            ASSERT_TRUE(want == got) << size.w << "x" << size.h << " rect " << r.x0 << "," << r.y0
                                     << " to " << r.x1 << "," << r.y1;
        }
    }
}

// The output rectangle of a source rectangle holds exactly the output pixels that read any
// source pixel inside it, at every size, shrinking ones included.
TEST(Scaling, OutputRectIsEveryPixelThatReadsTheSource) {
    auto reads = [](const std::vector<Tap>& taps, int s0, int s1, int& first, int& last) {
        first = static_cast<int>(taps.size()), last = 0;
        for (int j = 0; j < static_cast<int>(taps.size()); ++j)
            if ((taps[j].a >= s0 && taps[j].a < s1) || (taps[j].b >= s0 && taps[j].b < s1))
                first = std::min(first, j), last = j + 1;
    };
    for (int w : {4, 100, 266, 319, 320, 333, 641, 1280, 1366, 3840}) {
        Layout l = fit_4_3(w, w * 3 / 4 + 7);
        for (int s0 = 0; s0 < 320; s0 += 3)
            for (int s1 : {s0, s0 + 1, s0 + 2, s0 + 17, 320}) {
                int y0 = s0 * 200 / 320, y1 = s1 * 200 / 320;
                Rect want{}, got = output_rect(l, {s0, y0, s1, y1});
                reads(l.columns, s0, s1, want.x0, want.x1);
                reads(l.rows, y0, y1, want.y0, want.y1);
                if (want.empty()) {
                    EXPECT_TRUE(got.empty()) << w << " " << s0 << ".." << s1;
                    continue;
                }
                want = {want.x0 + l.x, want.y0 + l.y, want.x1 + l.x, want.y1 + l.y};
                ASSERT_TRUE(got.x0 == want.x0 && got.x1 == want.x1 && got.y0 == want.y0 &&
                            got.y1 == want.y1)
                    << w << " " << s0 << ".." << s1;
            }
    }
}

} // namespace
