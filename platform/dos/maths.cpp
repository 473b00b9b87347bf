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
constexpr double quarter_pi = 0x1.921fb54442d18p-1; // the doubles nearest pi/4 and pi/2
constexpr double half_pi = 0x1.921fb54442d18p+0;

// Taylor series on [-pi/4, pi/4], where the first term left out is below 2^-70 of the sum.
double sin_series(double r) {
    double r2 = r * r;
    double p = -1.0 / 51090942171709440000.0;
    p = p * r2 + 1.0 / 121645100408832000.0;
    p = p * r2 - 1.0 / 355687428096000.0;
    p = p * r2 + 1.0 / 1307674368000.0;
    p = p * r2 - 1.0 / 6227020800.0;
    p = p * r2 + 1.0 / 39916800.0;
    p = p * r2 - 1.0 / 362880.0;
    p = p * r2 + 1.0 / 5040.0;
    p = p * r2 - 1.0 / 120.0;
    p = p * r2 + 1.0 / 6.0;
    return r - r * r2 * p;
}

double cos_series(double r) {
    double r2 = r * r;
    double p = -1.0 / 1124000727777607680000.0;
    p = p * r2 + 1.0 / 2432902008176640000.0;
    p = p * r2 - 1.0 / 6402373705728000.0;
    p = p * r2 + 1.0 / 20922789888000.0;
    p = p * r2 - 1.0 / 87178291200.0;
    p = p * r2 + 1.0 / 479001600.0;
    p = p * r2 - 1.0 / 3628800.0;
    p = p * r2 + 1.0 / 40320.0;
    p = p * r2 - 1.0 / 720.0;
    p = p * r2 + 1.0 / 24.0;
    return 1.0 - (0.5 * r2 - r2 * r2 * p);
}

// sin(x + quadrant * pi/2) for x >= 0.
double sine_from(double x, unsigned quadrant) {
    auto n = static_cast<int>(x * two_over_pi + 0.5);
    double r = ((x - n * half_pi_1) - n * half_pi_2) - n * half_pi_3;
    switch ((static_cast<unsigned>(n) + quadrant) & 3) {
    case 0: return sin_series(r);
    case 1: return cos_series(r);
    case 2: return -sin_series(r);
    default: return -cos_series(r);
    }
}

// Series for |t| <= tan(pi/8): the first term left out is below 2^-60 of the sum.
double atan_series(double t) {
    double t2 = t * t;
    double p = 0.0;
    for (int k = 49; k >= 3; k -= 2) p = (k & 2 ? -1.0 : 1.0) / k + p * t2;
    return t + t * t2 * p;
}

} // namespace

double dos_sin(double x) {
    return x < 0 ? -sine_from(-x, 0) : sine_from(x, 0);
}

double dos_cos(double x) {
    return sine_from(x < 0 ? -x : x, 1);
}

double dos_atan(double x) {
    bool negative = x < 0;
    if (negative) x = -x;
    double a;
    if (x > 2.4142135623730951) // tan(3pi/8): atan x = pi/2 - atan(1/x)
        a = half_pi - atan_series(1.0 / x);
    else if (x > 0.41421356237309503) // tan(pi/8): atan x = pi/4 + atan((x-1)/(x+1))
        a = quarter_pi + atan_series((x - 1.0) / (x + 1.0));
    else
        a = atan_series(x);
    return negative ? -a : a;
}
