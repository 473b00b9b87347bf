// Sine, cosine and arctangent in plain double arithmetic: the reductions and the series here
// are this program's own.
#include "platform/dos/maths.h"

namespace {

// pi/2 in three parts: the first two have 33 significant bits, so that n times them is exact
// for every quadrant count n below 2^20, and the third carries the next 53 bits.
constexpr double half_pi_1 = 0x1.921fb544p+0;
constexpr double half_pi_2 = 0x1.0b4611a6p-34;
constexpr double half_pi_3 = 0x1.3198a2e037073p-69;
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
constexpr double half_pi = 0x1.921fb54442d18p+0; // the double nearest pi/2

// The sum a + b as a double and the part of it rounding left out (exact in double arithmetic).
struct Sum {
    double hi, lo;
};
Sum two_sum(double a, double b) {
    double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a split into two halves of 26 bits, whose products with others so split are exact.
Sum split(double a) {
    double c = 134217729.0 * a; // 2^27 + 1
    double hi = c - (c - a);
    return {hi, a - hi};
}

// a * b as a double and the part of it rounding left out, exactly.
Sum two_product(double a, double b) {
    double p = a * b;
    Sum x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// x / d, for a small whole d, in two doubles.
Sum divide(Sum x, double d) {
    double q = x.hi / d;
    Sum back = two_product(q, d);
    return {q, (((x.hi - back.hi) - back.lo) + x.lo) / d};
}

// Taylor series on [-pi/4, pi/4], where the first term left out is below 2^-70 of the sum;
// r + lo is the reduced argument, lo far below an ulp of r, taken in to first order. The
// largest terms after the first (r^3/6 for the sine, r^4/24 for the cosine) are carried in
// two doubles and the first is exact, so that only the last addition rounds by much.
double sin_series(double r, double lo) {
    Sum square = two_product(r, r);
    double r2 = square.hi;
    double u = -1.0 / 51090942171709440000.0; // (r^5/5! - r^7/7! + ...) / -r^5, by Horner
    u = u * r2 + 1.0 / 121645100408832000.0;
    u = u * r2 - 1.0 / 355687428096000.0;
    u = u * r2 + 1.0 / 1307674368000.0;
    u = u * r2 - 1.0 / 6227020800.0;
    u = u * r2 + 1.0 / 39916800.0;
    u = u * r2 - 1.0 / 362880.0;
    u = u * r2 + 1.0 / 5040.0;
    u = u * r2 - 1.0 / 120.0;
    Sum cube = two_product(r, r2);
    cube.lo += r * square.lo;
    Sum sixth = divide(cube, 6.0);
    Sum head = two_sum(r, -sixth.hi);
    return head.hi + (head.lo + ((lo * (1.0 - 0.5 * r2) - sixth.lo) - r * r2 * (r2 * u)));
}

double cos_series(double r, double lo) {
    Sum square = two_product(r, r);
    double r2 = square.hi;
    double v = -1.0 / 1124000727777607680000.0; // (r^6/6! - r^8/8! + ...) / -r^6
    v = v * r2 + 1.0 / 2432902008176640000.0;
    v = v * r2 - 1.0 / 6402373705728000.0;
    v = v * r2 + 1.0 / 20922789888000.0;
    v = v * r2 - 1.0 / 87178291200.0;
    v = v * r2 + 1.0 / 479001600.0;
    v = v * r2 - 1.0 / 3628800.0;
    v = v * r2 + 1.0 / 40320.0;
    v = v * r2 - 1.0 / 720.0;
    Sum fourth = two_product(r2, r2);
    fourth.lo += 2.0 * r2 * square.lo;
    Sum quartic = divide(fourth, 24.0);
    Sum head = two_sum(1.0, -0.5 * r2); // exact halves
    return head.hi + (((head.lo - 0.5 * square.lo) + quartic.hi) +
                      (quartic.lo + r2 * r2 * (r2 * v) - lo * r));
}

// sin(x + quadrant * pi/2) for x >= 0: x less n pi/2 in two doubles, then a series.
double sine_from(double x, unsigned quadrant) {
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): x >= 0, so this rounds half up
    auto n = static_cast<int>(x * two_over_pi + 0.5);
    double a = x - n * half_pi_1; // exact: n * half_pi_1 is, and lies near x
    Sum r = two_sum(a, -(n * half_pi_2));
    Sum s = two_sum(r.hi, -(n * half_pi_3));
    double lo = r.lo + s.lo;
    switch ((static_cast<unsigned>(n) + quadrant) & 3) {
    case 0: return sin_series(s.hi, lo);
    case 1: return cos_series(s.hi, lo);
    case 2: return -sin_series(s.hi, lo);
    default: return -cos_series(s.hi, lo);
    }
}

// Series for |t| <= 1/16 or so, and up to 0.38 for the large arguments: the first term left
// out is below 2^-60 of the sum.
double atan_series(double t) {
    double t2 = t * t;
    double p = 0.0;
    for (int k = 49; k >= 3; k -= 2) p = (k & 2 ? -1.0 : 1.0) / k + p * t2;
    return t + t * t2 * p;
}

// atan(k/8) for k = 4 to 21 in two parts, the second carrying the next 53 bits.
constexpr Sum atan_eighths[18] = {
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},  {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},  {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},  {0x1.b034f38649c88p-1, -0x1.be88d6936f833p-55},
    {0x1.cac7c57846f9ep-1, 0x1.0dae13ad18a6bp-55},  {0x1.e24dd44c855d1p-1, 0x1.f7ac612ab33d8p-55},
    {0x1.f730bd281f69bp-1, 0x1.007887af0cbbdp-56},  {0x1.04e67277a01d7p+0, 0x1.7115496c13eb6p-57},
    {0x1.0d38f2c5ba09fp+0, -0x1.bd0dc231bfd70p-54}, {0x1.14b1dd5f90ce1p+0, -0x1.212d570a63fa2p-56},
    {0x1.1b6e192ebbe44p+0, 0x1.b1b466a88828ep-54},  {0x1.21862f3fade36p+0, 0x1.4887628d68748p-54},
    {0x1.270ef55a53a25p+0, -0x1.a66b1af5f84fbp-54}, {0x1.2c1a241d66dc3p+0, 0x1.82b2d58b6a8e9p-54},
    {0x1.30b6d796a4da8p+0, 0x1.6254cb03bb199p-54},  {0x1.34f1fbb19eb09p+0, 0x1.80d79b4cf61d5p-55},
};
constexpr double half_pi_lo = 0x1.1a62633145c07p-54; // pi/2 less the double half_pi

} // namespace

double dos_sin(double x) {
    return x < 0 ? -sine_from(-x, 0) : sine_from(x, 0);
}

double dos_cos(double x) {
    return sine_from(x < 0 ? -x : x, 1);
}

// Small arguments by the series; up to 21/8 from the nearest c = k/8 by
// atan x = atan c + atan((x - c) / (1 + x c)), where x - c is exact; beyond, from
// atan x = pi/2 - atan(1/x).
double dos_atan(double x) {
    bool negative = x < 0;
    if (negative) x = -x;
    double a;
    if (x < 0.4375) {
        a = atan_series(x);
    } else if (x < 2.6875) {
        int k = static_cast<int>(x * 8.0 + 0.5); // NOLINT(bugprone-incorrect-roundings): x > 0
        double c = k * 0.125;
        const Sum& base = atan_eighths[k - 4];
        a = base.hi + (base.lo + atan_series((x - c) / (1.0 + x * c)));
    } else {
        a = half_pi + (half_pi_lo - atan_series(1.0 / x));
    }
    return negative ? -a : a;
}
