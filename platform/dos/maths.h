// maths.h: sine, cosine and arctangent of doubles, for the DOS build, which has no C library.
//
// Plain double arithmetic (the x87 at 53-bit precision on the PC), built natively too so that
// a test can hold them against the host's C library. Called by <cmath> of the DOS build.
#pragma once

// Sine and cosine of x radians: x reduced by a three-part pi/2 to [-pi/4, pi/4], then a
// polynomial. Within an ulp or so of the exact value for |x| up to 2^20 pi; further out the
// reduction loses bits (the program's arguments stay under 2 pi).
double dos_sin(double x);
double dos_cos(double x);

// Arctangent of x, in (-pi/2, pi/2); atan(1) is the double nearest pi/4.
double dos_atan(double x);
