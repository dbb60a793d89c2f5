#include "phasor.hpp"

#include <cmath>
#include <numbers>

namespace toneprobe::measure::detail {
namespace {

// sin x and cos x for |x| <= pi / 4 by their Taylor series, in Horner form
// over x^2; the first terms left out are below 2^-60 of the result.
double sin_near_zero(double x) {
    const double x2 = x * x;
    double sum = 1.0 / 355687428096000.0;  // 1 / 17!
    sum = 1.0 / 1307674368000.0 - x2 * sum;
    sum = 1.0 / 6227020800.0 - x2 * sum;
    sum = 1.0 / 39916800.0 - x2 * sum;
    sum = 1.0 / 362880.0 - x2 * sum;
    sum = 1.0 / 5040.0 - x2 * sum;
    sum = 1.0 / 120.0 - x2 * sum;
    sum = 1.0 / 6.0 - x2 * sum;
    return x - x * x2 * sum;
}

double cos_near_zero(double x) {
    const double x2 = x * x;
    double sum = 1.0 / 20922789888000.0;  // 1 / 16!
    sum = 1.0 / 87178291200.0 - x2 * sum;
    sum = 1.0 / 479001600.0 - x2 * sum;
    sum = 1.0 / 3628800.0 - x2 * sum;
    sum = 1.0 / 40320.0 - x2 * sum;
    sum = 1.0 / 720.0 - x2 * sum;
    sum = 1.0 / 24.0 - x2 * sum;
    sum = 0.5 - x2 * sum;
    return 1.0 - x2 * sum;
}

}  // namespace

Phasor unit_phasor(double turns) {
    // 4 turns is exact, and so is the distance to the nearest whole number
    // of quarter turns (both have the same exponent or less).
    const double quarters = 4.0 * turns;
    const double nearest = std::round(quarters);
    const double x = (quarters - nearest) * (std::numbers::pi / 2.0);
    const double c = cos_near_zero(x);
    const double s = sin_near_zero(x);
    // The quarter turn the angle lies nearest, 0 ... 3.
    const double quarter = nearest - 4.0 * std::floor(nearest / 4.0);
    if (quarter == 0.0) {
        return {c, s};
    }
    if (quarter == 1.0) {
        return {-s, c};
    }
    if (quarter == 2.0) {
        return {-c, -s};
    }
    return {s, -c};
}

}  // namespace toneprobe::measure::detail
