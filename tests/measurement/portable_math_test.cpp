// The portable elementary functions against the C library's long double
// ones, over the ranges the response uses: within a few units in the last
// place of double.
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include <gtest/gtest.h>

#include "portable_math.hpp"

namespace toneprobe::measure::detail {
namespace {

// |got - exact| in units of the last place of exact (at least the unit
// at 1e-300, so that values near 0 compare absolutely against the scale).
double ulps(double got, long double exact, long double scale) {
    const long double unit = std::ldexp(1.0L, std::ilogb(static_cast<double>(std::fabs(scale))) - 52);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / unit);
}

TEST(PortableMath, MatchesTheLibrarysLongDoubleWithinAFewUlps) {
    std::uint64_t state = 7;
    const auto uniform = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    double worst[6] = {};
    for (int i = 0; i < 200000; ++i) {
        const double t = uniform();
        const long double angle = 2.0L * std::numbers::pi_v<long double> * t;
        worst[0] = std::max(worst[0], ulps(sin_turns(t), std::sin(angle), 1.0L));
        worst[1] = std::max(worst[1], ulps(cos_turns(t), std::cos(angle), 1.0L));
        const double x = 40.0 * uniform() - 20.0;
        const long double e = std::exp(static_cast<long double>(x));
        worst[2] = std::max(worst[2], ulps(portable_exp(x), e, e));
        const double v = std::ldexp(uniform() + 0.5, static_cast<int>(80 * uniform()) - 40);
        const long double l = std::log(static_cast<long double>(v));
        worst[3] = std::max(worst[3], ulps(portable_log(v), l, std::max(std::fabs(l), 1.0L)));
        const double y = uniform() - 0.5, z = uniform() - 0.5;
        const long double a = std::atan2(static_cast<long double>(y), static_cast<long double>(z));
        worst[4] = std::max(worst[4], ulps(portable_atan2(y, z), a, std::max(std::fabs(a), 1.0L)));
    }
    // Where long double is double (32-bit Arm), the reference itself is
    // off by up to an ulp or so.
    const double tolerance = sizeof(long double) > sizeof(double) ? 4.0 : 7.0;
    const char* names[] = {"sin_turns", "cos_turns", "exp", "log", "atan2"};
    for (int f = 0; f < 5; ++f) {
        EXPECT_LT(worst[f], tolerance) << names[f];
    }
    // The edges.
    EXPECT_EQ(sin_turns(0.0), 0.0);
    EXPECT_EQ(cos_turns(0.0), 1.0);
    EXPECT_EQ(portable_exp(0.0), 1.0);
    EXPECT_EQ(portable_log(1.0), 0.0);
    EXPECT_EQ(portable_log(0.0), -INFINITY);
    EXPECT_EQ(portable_atan2(0.0, 0.0), 0.0);
    EXPECT_EQ(portable_atan2(0.0, -1.0), std::numbers::pi);
    EXPECT_EQ(portable_atan2(-1.0, 0.0), -std::numbers::pi / 2);
}

// The real transform's tables take cos and sin of 2 pi k / N from sin and
// cos of 2 pi (N/4 - k) / N for N/8 < k < N/4 but k = 3N/16: the same bits,
// and sincos_turns the same bits as sin_turns and cos_turns.
TEST(PortableMath, QuarterTurnMirrorsAreTheSameBits) {
    for (const std::uint64_t length : {8u, 64u, 4096u, 1u << 17}) {
        SCOPED_TRACE(length);
        for (std::uint64_t k = length / 8 + 1; k < length / 4; ++k) {
            if (16 * k == 3 * length) {
                continue;
            }
            const double turns = static_cast<double>(k) / static_cast<double>(length);
            const double mirror = static_cast<double>(length / 4 - k) / static_cast<double>(length);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(cos_turns(turns)), std::bit_cast<std::uint64_t>(sin_turns(mirror)))
                << k;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(sin_turns(turns)), std::bit_cast<std::uint64_t>(cos_turns(mirror)))
                << k;
            const SineCosine both = sincos_turns(turns);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(both.sin), std::bit_cast<std::uint64_t>(sin_turns(turns))) << k;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(both.cos), std::bit_cast<std::uint64_t>(cos_turns(turns))) << k;
        }
    }
}

// They take those of even k from N/4 to N/2 from k - N/4, a quarter turn
// back: sin is the cosine there and cos the sine negated, the same bits.
TEST(PortableMath, QuarterTurnShiftsAreTheSameBits) {
    for (const std::uint64_t length : {8u, 64u, 4096u, 1u << 17, 1u << 23}) {
        SCOPED_TRACE(length);
        for (std::uint64_t k = length / 4 + 2; k < length / 2; k += 2) {
            const SineCosine shifted = sincos_turns(static_cast<double>(k) / static_cast<double>(length));
            const SineCosine back = sincos_turns(static_cast<double>(k - length / 4) / static_cast<double>(length));
            ASSERT_EQ(std::bit_cast<std::uint64_t>(shifted.sin), std::bit_cast<std::uint64_t>(back.cos)) << k;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(shifted.cos), std::bit_cast<std::uint64_t>(-back.sin)) << k;
        }
    }
}

}  // namespace
}  // namespace toneprobe::measure::detail
