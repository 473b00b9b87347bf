#include "demo/driver.h"
#include "demo/figure.h"
#include "platform/pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

void draw_fresh() {
    demo::two_pi = std::atan(1.0) * 4.0 * 2.0;
    std::memset(framebuffer, 0, sizeof framebuffer);
    demo::draw_figure();
}

int px(int x, int y) {
    return framebuffer[y * 320 + x];
}

TEST(Figure, CountsOfEachPixelValue) {
    draw_fresh();
    std::map<int, int> count;
    for (std::uint8_t v : framebuffer) ++count[v];
    EXPECT_EQ(count[0], 44710);
    EXPECT_EQ(count[1], 90);
    for (int k = 2; k <= 65; ++k) EXPECT_EQ(count[k], 48 + 8 * (k - 2)) << "ring " << k;
    EXPECT_EQ(count.size(), 66u); // nothing above 65
}

TEST(Figure, DiscRowsAreTheTruncatedCircle) {
    draw_fresh();
    struct Row {
        int y, x0, x1;
    } rows[] = {{95, 157, 162},  {96, 156, 163},  {97, 155, 164},  {98, 155, 164},
                {99, 155, 164},  {100, 155, 165}, {101, 155, 164}, {102, 155, 164},
                {103, 156, 163}, {104, 157, 162}, {105, 160, 160}};
    int disc = 0;
    for (const Row& r : rows)
        for (int x = 0; x < 320; ++x) {
            bool inside = x >= r.x0 && x <= r.x1;
            EXPECT_EQ(px(x, r.y) == 1, inside) << "x " << x << " y " << r.y;
            disc += inside;
        }
    EXPECT_EQ(disc, 90); // so no disc pixel lies outside these rows
}

TEST(Figure, RingsLieAtChessboardDistanceFromTheDisc) {
    draw_fresh();
    std::vector<int> disc;
    for (int v = 0; v < 64000; ++v)
        if (framebuffer[v] == 1) disc.push_back(v);
    int x0 = 320, y0 = 200, x1 = -1, y1 = -1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            int d = 1000;
            for (int v : disc)
                d = std::min(d, std::max(std::abs(v % 320 - x), std::abs(v / 320 - y)));
            int want = d == 0 ? 1 : d <= 64 ? d + 1 : 0;
            ASSERT_EQ(px(x, y), want) << "x " << x << " y " << y;
            if (want)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y),
                y1 = std::max(y1, y);
        }
    EXPECT_EQ(x0, 91);
    EXPECT_EQ(x1, 229);
    EXPECT_EQ(y0, 31);
    EXPECT_EQ(y1, 169);
}

// The fill goes by linear offset; a neighbour outside the framebuffer is a boundary.
TEST(FloodFill, EdgesOfTheFramebufferAreBoundaries) {
    std::memset(framebuffer, 0, sizeof framebuffer);
    // Wall off (0, 0): right of it and below it.
    framebuffer[1] = 7;
    framebuffer[320] = 7;
    demo::flood_fill(0, 0, 7);
    EXPECT_EQ(framebuffer[0], 7);
    EXPECT_EQ(std::count(framebuffer, framebuffer + 64000, 7), 3);

    std::memset(framebuffer, 0, sizeof framebuffer);
    framebuffer[63998] = 7;
    framebuffer[63999 - 320] = 7;
    demo::flood_fill(319, 199, 7);
    EXPECT_EQ(framebuffer[63999], 7);
    EXPECT_EQ(std::count(framebuffer, framebuffer + 64000, 7), 3);
}

TEST(FloodFill, LeftOfColumnZeroIsTheRowAbove) {
    // A box from x 0 to 2 on rows 10 to 12, open on the left: the left test from column 0
    // looks at (319, y - 1); that call is refused, so the fill stays in the box.
    std::memset(framebuffer, 0, sizeof framebuffer);
    for (int x = 0; x <= 3; ++x) framebuffer[9 * 320 + x] = framebuffer[13 * 320 + x] = 5;
    for (int y = 10; y <= 12; ++y) framebuffer[y * 320 + 3] = 5;
    framebuffer[10 * 320 + 1] = 9; // any value other than the colour is filled over
    demo::flood_fill(1, 11, 5);
    for (int y = 10; y <= 12; ++y)
        for (int x = 0; x <= 2; ++x) EXPECT_EQ(px(x, y), 5);
    EXPECT_EQ(std::count(framebuffer, framebuffer + 64000, 5), 8 + 3 + 9);
    EXPECT_EQ(px(319, 10), 0);
}

TEST(GrowRing, RefusesAWindowTouchingTheEdge) {
    std::memset(framebuffer, 0, sizeof framebuffer);
    framebuffer[100 * 320 + 160] = 1;
    demo::grow_ring(160, 100, 318, 2); // x0 = 1, x0 + size = 319: refused
    EXPECT_EQ(std::count(framebuffer, framebuffer + 64000, 2), 0);
    demo::grow_ring(160, 100, 4, 2);
    EXPECT_EQ(std::count(framebuffer, framebuffer + 64000, 2), 8);
}

} // namespace
