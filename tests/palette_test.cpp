/*
 * Checks how the palette is built from levels and brightness, how each update moves a channel's
 * phase and level, and how the start values follow from the seed. The tests set the demo's global
 * variables directly, call one function and read the colours back from the headless PC's picture.
 * Those globals outlive a test, so each test sets the ones it depends on beyond what the fixture
 * resets.
 */
#include "demo/driver.h"
#include "demo/palette.h"
#include "platform/headless.h"
#include "platform/host.h"
#include "platform/pc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

class Palette : public ::testing::Test {
  protected:
    void SetUp() override {
        headless_setup({1, {}, nullptr, nullptr, nullptr});
        pc_start(&headless_host);
        demo::pi = std::atan(1.0) * 4.0;
        demo::two_pi = demo::pi * 2.0;
        for (int i = 0; i < 3; ++i) demo::brightness[i] = 127;
    }
    static std::array<int, 3> dac(int k) {
        const std::uint8_t* c = pc_picture().colours + k * 3;
        return {c[0], c[1], c[2]};
    }
    static void levels(int r, int g, int b) {
        demo::level[0] = r, demo::level[1] = g, demo::level[2] = b;
    }
};

TEST_F(Palette, RampFallsByOnePerEntry) {
    levels(63, 32, 1);
    demo::build_palette();
    struct Case {
        int k;
        std::array<int, 3> rgb;
    } cases[] = {{1, {62, 31, 0}}, {2, {61, 30, 0}}, {31, {32, 1, 0}}, {32, {31, 0, 0}},
                 {62, {1, 0, 0}},  {63, {0, 0, 0}},  {64, {0, 0, 0}},  {65, {0, 0, 0}}};
    for (const Case& c : cases) EXPECT_EQ(dac(c.k), c.rgb) << "entry " << c.k;
}

TEST_F(Palette, BrightnessScalesTheLevelWithTruncation) {
    struct Case {
        int level, brightness, first; // entry 1 holds v - 1
    } cases[] = {{63, 127, 62}, {63, 63, 30}, {40, 100, 30}, {1, 127, 0}, {63, 0, 0}, {62, 1, 0}};
    for (const Case& c : cases) {
        levels(c.level, c.level, c.level);
        // The reference is needed to change the global array itself and not a copy of each
        // element.
        for (int& b : demo::brightness) b = c.brightness;
        demo::build_palette();
        EXPECT_EQ(dac(1)[0], c.first) << c.level << " x " << c.brightness;
        // first + 1 gives back v, so entry k should hold v - k, but not less than 0. Where v is 0
        // this starts from 1 instead, which still gives 0 from entry 1 on.
        for (int k = 1; k <= 65; ++k) EXPECT_EQ(dac(k)[0], std::max(c.first + 1 - k, 0));
    }
}

TEST_F(Palette, WritesOnlyEntriesOneToSixtyFive) {
    std::array<std::uint8_t, 768> before;
    std::copy(pc_picture().colours, pc_picture().colours + 768, before.begin());
    levels(63, 63, 63);
    demo::build_palette();
    const std::uint8_t* after = pc_picture().colours;
    EXPECT_TRUE(std::equal(after, after + 3, before.begin()));
    // An entry has three bytes, so 66 * 3 = 198 is where entry 66 begins, and 768 is the end of
    // all 256 entries.
    EXPECT_TRUE(std::equal(after + 66 * 3, after + 768, before.begin() + 66 * 3));
}

TEST_F(Palette, SpeedAdvancesThePhaseAndWraps) {
    // A step adds speed / 1024 to the phase and takes off a full turn once it is passed: 6.25 +
    // 0.0625 = 6.3125 is above 6.2832, so about 0.0293 remains.
    struct Case {
        int speed;
        double from, to;
    } cases[] = {
        {0, 1.0, 1.0},
        {1023, 1.0, 1.0 + 1023.0 / 1024},
        {64, 6.25, 6.25 + 64.0 / 1024 - std::atan(1.0) * 8.0},
    };
    for (const Case& c : cases) {
        demo::speed[0] = c.speed;
        demo::phase[0] = c.from;
        demo::update_palette();
        EXPECT_DOUBLE_EQ(demo::phase[0], c.to) << "speed " << c.speed;
        // The sine is scaled to lie between 1 and 63 and then truncated, so a level does not reach
        // 0.
        EXPECT_EQ(demo::level[0], static_cast<int>(std::sin(c.to) * 31.0 + 32.0));
    }
}

TEST_F(Palette, CycleLengthFollowsTheSpeed) {
    for (int speed : {64, 95}) {
        demo::speed[0] = speed;
        demo::phase[0] = 0.0;
        int steps = 0;
        double last = 0.0;
        // Counts updates until the phase drops, including the one that wraps. At speed 64 a step
        // is 0.0625 and a turn takes 100.5 of them, hence 101. At speed 95 it takes 67.7, hence
        // 68.
        do last = demo::phase[0], demo::update_palette(), ++steps;
        while (demo::phase[0] > last);
        EXPECT_EQ(steps, speed == 64 ? 101 : 68);
    }
}

TEST_F(Palette, StartValuesComeFromTheSeededGenerator) {
    // Six draws of state = state * 1103515245 + 12345, bits 16 to 30: speed, phase per channel.
    struct Case {
        std::int64_t seed;
        int speed[3];
        // This is the raw second, fourth or sixth draw. Seed 1 first draws 16838 for a speed, then
        // 5758, which becomes the phase 5758 / 16384.
        int phase_units[3]; // phase * 16384
    } cases[] = {{1, {70, 65, 75}, {5758, 17515, 5627}},
                 {1234567, {76, 75, 68}, {16401, 14652, 23645}},
                 {4294967295, {89, 70, 73}, {4409, 26718, 28226}}};
    for (const Case& c : cases) {
        headless_setup({c.seed, {}, nullptr, nullptr, nullptr});
        pc_start(&headless_host);
        demo::randomize_channels();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(demo::speed[i], c.speed[i]) << "seed " << c.seed;
            // Exact comparison works because dividing by 16384, a power of two, loses no digits.
            EXPECT_EQ(demo::phase[i], c.phase_units[i] / 16384.0) << "seed " << c.seed;
        }
    }
}

} // namespace
