#include "run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

const std::int64_t tick_us_num = 65536000000, tick_den = 1193182; // one tick in microseconds

std::vector<ScriptKey> chars(const char* s) {
    std::vector<ScriptKey> k;
    for (; *s; ++s) k.push_back({static_cast<std::uint8_t>(*s), 0});
    return k;
}

TEST(Loop, EscAsTheFirstKeyEndsAfterOneTurn) {
    std::vector<ScriptKey> esc = {{27, 1}};
    double start[3];
    // Seed 1: start phases known; the start-up step plus the ESC turn's step = two steps.
    Outcome r = run_program(1, {{0, esc}}, 10);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.colours.empty());
    const int speed[3] = {70, 65, 75}, units[3] = {5758, 17515, 5627};
    for (int i = 0; i < 3; ++i) {
        start[i] = units[i] / 16384.0;
        EXPECT_DOUBLE_EQ(demo::phase[i], start[i] + 2 * (speed[i] / 1024.0)) << i;
    }
}

TEST(Loop, ExtendedKeysNeverEndIt) {
    // 0 then 27 is extended code 283, not ESC; nor do arrows or function keys end it.
    std::vector<ScriptKey> keys = {{0, 27}, {0, 72}, {0, 59}, {0, 1}, {'Q', 16}};
    Outcome r = run_program(5, {{0, keys}}, 3);
    EXPECT_EQ(r.status, -1); // still running at frame 3
    EXPECT_EQ(r.colours.size(), 3u);
    EXPECT_EQ(demo::brightness[0], 127);
}

TEST(Loop, TypedAheadKeysTakeOneTurnEachWithoutAPause) {
    // 40 keys, more than the keyboard buffer holds: all are worked off before the first pause,
    // each turn one palette step.
    std::vector<ScriptKey> keys = chars("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    std::vector<double> phase_at_frame;
    Outcome r =
        run_program(1, {{0, keys}}, 2, [&](long) { phase_at_frame.push_back(demo::phase[0]); });
    ASSERT_EQ(phase_at_frame.size(), 2u);
    double step = 70 / 1024.0;
    double expected = 5758 / 16384.0;
    for (int i = 0; i < 41; ++i) expected += step; // start-up step and 40 key turns
    while (expected >= demo::two_pi) expected -= demo::two_pi;
    EXPECT_DOUBLE_EQ(phase_at_frame[0], expected);
    EXPECT_EQ(r.times_us[0], 0); // no time passed: no pause before frame 1
}

TEST(Loop, IdleTurnsStepOncePerTick) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::vector<std::array<double, 3>> phases;
    // Seed 77 is 00:01:17, so the clock starts 77 s after midnight, part way into a tick.
    Outcome r = run_program(77, {}, 200, [&](long) {
        phases.push_back({demo::phase[0], demo::phase[1], demo::phase[2]});
    });
    ASSERT_EQ(r.times_us.size(), 200u);
    auto tick_of = [](std::int64_t t) { return (t + 77000000) * tick_den / tick_us_num; };
    for (std::size_t k = 1; k < r.times_us.size(); ++k) {
        // Frame k + 1 comes at the start of the next tick of the 1,193,182 / 65,536 Hz clock.
        std::int64_t n = tick_of(r.times_us[k]);
        EXPECT_EQ(n, tick_of(r.times_us[0]) + static_cast<std::int64_t>(k)) << k;
        EXPECT_EQ(r.times_us[k] + 77000000, (n * tick_us_num + tick_den - 1) / tick_den) << k;
        for (int i = 0; i < 3; ++i) {
            double d = phases[k][i] - phases[k - 1][i];
            if (d < 0) d += demo::two_pi;
            EXPECT_NEAR(d, demo::speed[i] / 1024.0, 1e-12);
        }
    }
    // The animation's pace: 18.2 steps a second.
    EXPECT_NEAR(199 / ((r.times_us.back() - r.times_us[1]) / 1e6 + 0.0549254), 18.2065, 1e-3);
}

TEST(Loop, ThePictureNeverChangesAfterTheFigure) {
    std::vector<ScriptKey> keys = chars("qqqaaffrrttyywsedgh");
    std::array<std::uint8_t, 64000> first{};
    bool same = true;
    run_program(3, {{0, keys}, {5, keys}}, 30, [&](long frame) {
        if (frame == 1) std::copy(framebuffer, framebuffer + 64000, first.begin());
        same = same && std::equal(first.begin(), first.end(), framebuffer);
    });
    EXPECT_TRUE(same);
}

TEST(Loop, KeysOfAGroupShowFromTheNextFrame) {
    std::vector<ScriptKey> f = chars("fff");
    std::vector<int> red;
    run_program(9, {{2, f}}, 4, [&](long) { red.push_back(demo::brightness[0]); });
    EXPECT_EQ(red, (std::vector<int>{127, 127, 124, 124}));
}

} // namespace
