// Elementary functions made of nothing but IEEE additions, multiplications,
// divisions and exact scalings, so that they give the same bits on every
// build: the C library's own (sin, exp, log, atan2, ...) differ in the last
// bit between x86-64, armv7 and arm64 for some arguments (fused multiply-
// adds inside the library on some, none on others), and a response's
// figures go through many thousands of them.  Accurate to a few units in
// the last place; for finite arguments in the ranges the response uses.
#pragma once

namespace toneprobe::measure::detail {

// sin(2 pi turns) and cos(2 pi turns).
double sin_turns(double turns);
double cos_turns(double turns);

// Both at once, for the cost of one: the same bits as sin_turns and
// cos_turns.
struct SineCosine {
    double sin;
    double cos;
};
SineCosine sincos_turns(double turns);

double portable_exp(double x);
double portable_log(double x);      // x > 0; -infinity at 0
double portable_atan2(double y, double x);  // (-pi, pi], 0 for (0, 0)

inline double portable_log2(double x) { return portable_log(x) * 1.4426950408889634074; }
inline double portable_log10(double x) { return portable_log(x) * 0.43429448190325182765; }
inline double portable_exp2(double x) { return portable_exp(x * 0.69314718055994530942); }

}  // namespace toneprobe::measure::detail
