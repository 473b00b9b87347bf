#include "run.h"
#include "tools/icon.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

std::array<int, 4> at(const std::vector<std::uint8_t>& icon, int size, int x, int y) {
    const std::uint8_t* p = &icon[(static_cast<std::size_t>(y) * size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(Icon, CropsASquareAroundTheFigureWithColourZeroClear) {
    // A 30 x 20 block of colour 7 away from the centre: the square is 30 x 30 about it, with
    // 5 clear rows above and below.
    std::vector<std::uint8_t> pixels(64000, 0), colours(768, 0);
    for (int y = 50; y < 70; ++y)
        for (int x = 200; x < 230; ++x) pixels[y * 320 + x] = 7;
    colours[7 * 3] = 63, colours[7 * 3 + 2] = 32;
    Picture picture{pixels.data(), colours.data()};

    for (int size : {16, 30, 48}) {
        auto icon = icon_rgba(picture, size);
        ASSERT_EQ(icon.size(), static_cast<std::size_t>(size) * size * 4);
        for (int x : {0, size / 2, size - 1}) {
            EXPECT_EQ(at(icon, size, x, size / 2), (std::array<int, 4>{255, 0, 130, 255})) << size;
            EXPECT_EQ(at(icon, size, x, 0)[3], 0) << size;
            EXPECT_EQ(at(icon, size, x, size - 1)[3], 0) << size;
        }
        // Alpha is the share of the block each pixel covers: a sixth of the rows are clear
        // at the top and at the bottom.
        int clear = 0;
        for (int y = 0; y < size; ++y) clear += 255 - at(icon, size, 0, y)[3];
        EXPECT_NEAR(clear / 255.0, size / 3.0, 0.02 * size) << size;
    }
}

TEST(Icon, ShowsTheProgramsFigureWithTheDiscInTheMiddle) {
    Outcome run = run_program(1, {}, 1);
    Picture picture{run.pixels.data(), run.colours[0].data()};
    auto icon = icon_rgba(picture, 64);
    std::array<int, 4> disc = {dac_to_8bit(run.colours[0][3]), dac_to_8bit(run.colours[0][4]),
                               dac_to_8bit(run.colours[0][5]), 255};
    EXPECT_EQ(at(icon, 64, 32, 32), disc);
    // The figure fills the square: its edges' middles are opaque.
    for (auto [x, y] : {std::pair{0, 32}, {63, 32}, {32, 0}, {32, 63}})
        EXPECT_EQ(at(icon, 64, x, y)[3], 255) << x << "," << y;
}

} // namespace
