// The DOS build's own sine, cosine and arctangent against the C library's: every colour level
// and every point of the figure the program computes with them must come out the same, or
// RINGFLOW.COM would not show what the other builds show.
#include "platform/dos/maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>

namespace {

// The program's colour level for a phase (update_palette's expression).
int level(double (*sine)(double), double phase) {
    return static_cast<int>(sine(phase) * 31.0 + 32.0);
}
double libm_sin(double x) {
    return std::sin(x);
}

// How many doubles apart two results are (both finite, same sign or zero).
long ulps(double a, double b) {
    long n = 0;
    for (double x = a; x != b && n < 100; ++n) x = std::nextafter(x, b);
    return n;
}

const double pi = std::atan(1.0) * 4.0, two_pi = pi * 2.0;

TEST(DosMaths, PiIsTheProgramsPi) {
    EXPECT_EQ(dos_atan(1.0) * 4.0, pi);
}

// The figure's only use of the maths: the 1024 points of the circle it then fills and grows
// the rings from. The same points give the same picture.
TEST(DosMaths, FigurePointsAreTheLibrarys) {
    double dos_two_pi = dos_atan(1.0) * 4.0 * 2.0;
    for (int i = 0; i < 1024; ++i) {
        double a = i * dos_two_pi * (1.0 / 1024);
        EXPECT_EQ(static_cast<int>(dos_cos(a) * 5.0 + 160.0),
                  static_cast<int>(std::cos(a) * 5.0 + 160.0))
            << "point " << i;
        EXPECT_EQ(static_cast<int>(dos_sin(a) * 5.0 + 100.0),
                  static_cast<int>(std::sin(a) * 5.0 + 100.0))
            << "point " << i;
    }
}

// Every phase a run starts from: the generator's 15 bits over 16384.
TEST(DosMaths, EveryStartingPhaseHasTheLibrarysLevel) {
    for (int k = 0; k < 32768; ++k) {
        double phase = k * (1.0 / 16384);
        ASSERT_EQ(level(dos_sin, phase), level(libm_sin, phase)) << "phase " << k << "/16384";
    }
}

// The phases a run goes through: from several starts, at every speed the keys can set (0 to
// 1023 steps of 1/1024 a frame), twice round the circle, as update_palette steps them.
TEST(DosMaths, EveryStepAtEverySpeedHasTheLibrarysLevel) {
    std::mt19937 random(1987);
    for (int start : {0, 1, 16383, 32767, int(random() % 32768), int(random() % 32768)}) {
        for (int speed = 1; speed <= 1023; ++speed) {
            double phase = start * (1.0 / 16384);
            long steps = static_cast<long>(2 * two_pi * 1024 / speed) + 2;
            for (long n = 0; n < steps; ++n) {
                phase = speed * (1.0 / 1024) + phase;
                while (phase >= two_pi) phase = phase - two_pi;
                ASSERT_EQ(level(dos_sin, phase), level(libm_sin, phase))
                    << "start " << start << "/16384, speed " << speed << ", step " << n;
            }
        }
    }
}

// Where a level changes: the doubles on either side of each phase at which sin * 31 + 32
// crosses a whole number, rising and falling. Only there can an ulp change a level.
TEST(DosMaths, EveryLevelEdgeFallsWhereTheLibrarysDoes) {
    for (int l = 1; l <= 63; ++l) {
        double a = std::asin((l - 32) / 31.0);
        for (double edge : {a < 0 ? a + two_pi : a, pi - a}) {
            double p = edge;
            for (int n = 0; n < 2000; ++n) p = std::nextafter(p, 0.0);
            for (int n = 0; n < 4000; ++n, p = std::nextafter(p, 7.0)) {
                if (p < 0 || p >= two_pi) continue;
                ASSERT_EQ(level(dos_sin, p), level(libm_sin, p))
                    << "level " << l << ", phase " << p;
            }
        }
    }
}

// Any phase in [0, 2 pi): the level, and the value itself within an ulp of the library's.
// Arguments beyond the program's, up to 2^20 pi, and arctangents of any size, within an ulp.
TEST(DosMaths, UniformArgumentsAgreeWithTheLibrary) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> phases(0.0, two_pi), wide(-1048576 * pi, 1048576 * pi),
        slopes(-64.0, 64.0);
    std::uniform_int_distribution<int> exponents(-60, 60);
    for (int i = 0; i < 1000000; ++i) {
        double p = phases(random);
        ASSERT_EQ(level(dos_sin, p), level(libm_sin, p)) << "phase " << p;
        ASSERT_LE(ulps(dos_sin(p), std::sin(p)), 1) << "sin " << p;
        ASSERT_LE(ulps(dos_cos(p), std::cos(p)), 1) << "cos " << p;
        double x = wide(random);
        ASSERT_LE(ulps(dos_sin(x), std::sin(x)), 1) << "sin " << x;
        ASSERT_LE(ulps(dos_cos(x), std::cos(x)), 1) << "cos " << x;
        double t = std::ldexp(slopes(random), exponents(random));
        ASSERT_LE(ulps(dos_atan(t), std::atan(t)), 1) << "atan " << t;
    }
}

// Where the reductions change hands: the quadrants' edges, tan(pi/8) and tan(3pi/8), zero and
// the signs.
TEST(DosMaths, EdgesOfTheReductions) {
    const double edges[] = {0.0,
                            -0.0,
                            pi / 4,
                            pi / 2,
                            3 * pi / 4,
                            pi,
                            3 * pi / 2,
                            two_pi,
                            -pi / 4,
                            -pi / 2,
                            1e-300,
                            -1e-300,
                            0.4142135623730951,
                            2.414213562373095,
                            1.0,
                            -1.0,
                            1e300,
                            -1e300};
    for (double e : edges) {
        double x = e;
        for (int n = 0; n < 40; ++n, x = std::nextafter(x, 1e308)) {
            if (std::fabs(x) < 1e6) { // the sine's and cosine's range (maths.h)
                EXPECT_LE(ulps(dos_sin(x), std::sin(x)), 1) << "sin " << x;
                EXPECT_LE(ulps(dos_cos(x), std::cos(x)), 1) << "cos " << x;
            }
            EXPECT_LE(ulps(dos_atan(x), std::atan(x)), 1) << "atan " << x;
        }
    }
    EXPECT_EQ(dos_sin(0.0), 0.0);
    EXPECT_EQ(dos_cos(0.0), 1.0);
    EXPECT_EQ(dos_atan(0.0), 0.0);
}

} // namespace
