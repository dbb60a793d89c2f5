#include "portable_math.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace toneprobe::measure::detail {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 in two parts, the first exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;

// 1 / n for n = 0 ... 27 (0 unused), and 1 / ((n - 1) n), folded by the
// compiler, which rounds each exactly once, as every build does.
constexpr auto kReciprocals = [] {
    std::array<double, 28> r{};
    for (std::size_t n = 1; n < r.size(); ++n) {
        r[n] = 1.0 / static_cast<double>(n);
    }
    return r;
}();
constexpr auto kTaylorSteps = [] {
    std::array<double, 22> r{};
    for (std::size_t n = 2; n < r.size(); ++n) {
        r[n] = 1.0 / static_cast<double>((n - 1) * n);
    }
    return r;
}();

// sin x and cos x for |x| <= pi / 4, by their Taylor series to x^21 and
// x^20 (the first term left out below 1e-19), summed from the smallest.
double sin_small(double x) {
    const double x2 = x * x;
    double sum = 0.0;
    for (int n = 21; n >= 3; n -= 2) {
        sum = (sum + 1.0) * x2 * kTaylorSteps[static_cast<std::size_t>(n)];
        sum = -sum;
    }
    return x + x * sum;
}

double cos_small(double x) {
    const double x2 = x * x;
    double sum = 0.0;
    for (int n = 20; n >= 2; n -= 2) {
        sum = (sum + 1.0) * x2 * kTaylorSteps[static_cast<std::size_t>(n)];
        sum = -sum;
    }
    return 1.0 + sum;
}

// atan x for |x| <= 1: halved twice, atan x = 2 atan(x / (1 + sqrt(1 + x^2))),
// to |x| <= tan(pi / 16), then its series to x^27.
double atan_unit(double x) {
    for (int i = 0; i < 2; ++i) {
        x = x / (1.0 + std::sqrt(1.0 + x * x));
    }
    const double x2 = x * x;
    double sum = 0.0;
    for (int n = 27; n >= 3; n -= 2) {
        sum = kReciprocals[static_cast<std::size_t>(n)] - x2 * sum;
    }
    return 4.0 * (x - x * x2 * sum);
}

// 2 pi turns split exactly into octant pi / 4 + x, |x| <= pi / 8.
struct Octant {
    double x;
    int octant;
};

Octant octant_of(double turns) {
    // Eighths of a turn: the octant and the angle within it, exactly.
    const double eighths = 8.0 * (turns - std::floor(turns));
    const double octant = std::floor(eighths + 0.5);  // nearest multiple of pi / 4
    return {(eighths - octant) * (kPi / 4.0), static_cast<int>(octant)};
}

// sin(2 pi turns + octants pi / 4): the shift by whole octants is exact,
// so cos (two octants on) is as accurate as sin.  Only the series the
// octant needs are summed.
double shifted_sine(const Octant& angle, int octants) {
    // sin(octant pi / 4 + x) from sin and cos of x and of octant pi / 4.
    const double x = angle.x;
    constexpr double h = std::numbers::sqrt2 / 2.0;
    switch ((angle.octant + octants) % 8) {
        case 0: return sin_small(x);
        case 1: return h * (sin_small(x) + cos_small(x));
        case 2: return cos_small(x);
        case 3: return h * (cos_small(x) - sin_small(x));
        case 4: return -sin_small(x);
        case 5: return -h * (sin_small(x) + cos_small(x));
        case 6: return -cos_small(x);
        default: return h * (sin_small(x) - cos_small(x));
    }
}

}  // namespace

double sin_turns(double turns) { return shifted_sine(octant_of(turns), 0); }

double cos_turns(double turns) { return shifted_sine(octant_of(turns), 2); }

SineCosine sincos_turns(double turns) {
    const Octant angle = octant_of(turns);
    return {shifted_sine(angle, 0), shifted_sine(angle, 2)};
}

double portable_exp(double x) {
    if (x > 709.0) {
        return std::numeric_limits<double>::infinity();
    }
    if (x < -745.0) {
        return 0.0;
    }
    // x = k ln 2 + r, |r| <= ln 2 / 2; e^r by its series to r^16.
    const double k = std::round(x / 0.69314718055994530942);
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;
    double sum = 1.0;
    for (int n = 16; n >= 1; --n) {
        sum = 1.0 + sum * r * kReciprocals[static_cast<std::size_t>(n)];
    }
    // sum 2^k: a product by an exact power of two while the result stays
    // normal (sum lies in [0.7, 1.42]), as std::ldexp gives it.
    const int exponent = static_cast<int>(k);
    if (exponent > -1021 && exponent < 1023) {
        return sum * std::bit_cast<double>(static_cast<std::uint64_t>(exponent + 1023) << 52);
    }
    return std::ldexp(sum, exponent);
}

double portable_log(double x) {
    if (x == 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    if (!(x > 0.0) || std::isinf(x)) {
        return x > 0.0 ? x : std::numeric_limits<double>::quiet_NaN();
    }
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh s,
    // s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^25.
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < std::numbers::sqrt2 / 2.0) {
        m *= 2.0;
        --e;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double sum = 0.0;
    for (int n = 25; n >= 3; n -= 2) {
        sum = kReciprocals[static_cast<std::size_t>(n)] + s2 * sum;
    }
    const double lnM = 2.0 * (s + s * s2 * sum);
    return (static_cast<double>(e) * kLn2Hi + lnM) + static_cast<double>(e) * kLn2Lo;
}

double portable_atan2(double y, double x) {
    if (y == 0.0 && x == 0.0) {
        return 0.0;
    }
    const double ay = std::fabs(y), ax = std::fabs(x);
    double a = ay <= ax ? atan_unit(ay / ax) : kPi / 2.0 - atan_unit(ax / ay);
    if (x < 0.0) {
        a = kPi - a;
    }
    return y < 0.0 ? -a : a;
}

}  // namespace toneprobe::measure::detail
