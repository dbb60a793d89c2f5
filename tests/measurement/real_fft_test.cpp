// The layer's real transform at any power-of-two length: the DFT it
// claims to be, zero padding that is the padding it says, an inverse that
// gives back N times the sequence, and on x86-64 the same bits from both
// builds of its stages.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "real_fft.hpp"

namespace toneprobe::measure::detail::test {
namespace {

// A repeatable sequence of 16-bit values from integers alone.
std::vector<std::int16_t> values(std::size_t count, std::uint32_t seed) {
    std::vector<std::int16_t> out(count);
    for (std::int16_t& value : out) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<std::int16_t>(seed >> 16);
    }
    return out;
}

TEST(RealTransform, IsTheDftAtEachLength) {
    for (const std::size_t length : {8u, 16u, 32u, 256u, 2048u}) {
        SCOPED_TRACE(length);
        const RealTransform transform(length);
        const std::vector<std::int16_t> x = values(length, static_cast<std::uint32_t>(length));
        std::vector<double> re(length / 2 + 1), im(length / 2 + 1);
        transform.forward(std::span<const std::int16_t>(x), 0, re.data(), im.data());
        for (std::size_t b = 0; b <= length / 2; ++b) {
            long double sumRe = 0, sumIm = 0;
            for (std::size_t n = 0; n < length; ++n) {
                const long double turns = static_cast<long double>(n * b % length) / static_cast<long double>(length);
                const long double angle = -2.0L * std::numbers::pi_v<long double> * turns;
                sumRe += x[n] * std::cos(angle);
                sumIm += x[n] * std::sin(angle);
            }
            const double tolerance = 1e-9 * 32768.0 * static_cast<double>(length);
            ASSERT_NEAR(re[b], static_cast<double>(sumRe), tolerance) << "bin " << b;
            ASSERT_NEAR(im[b], static_cast<double>(sumIm), tolerance) << "bin " << b;
        }
    }
}

// A transform whose tables come from a longer one's reads the right
// twiddle at every index (both halves of the longer one's: up to N/4 and
// the even ones above), so its bins and its inverse are a fresh one's, bit
// for bit.
TEST(RealTransform, TablesFromALongerTransformGiveTheSameBits) {
    const RealTransform longest(std::size_t{1} << 14);
    for (const std::size_t length : {8u, 16u, 64u, 1024u, 8192u}) {
        SCOPED_TRACE(length);
        const RealTransform fresh(length);
        const RealTransform derived(length, longest);
        const std::vector<std::int16_t> x = values(length, 7);
        std::vector<double> re(length / 2 + 1), im(length / 2 + 1), dRe(length / 2 + 1), dIm(length / 2 + 1);
        fresh.forward(std::span<const std::int16_t>(x), 0, re.data(), im.data());
        derived.forward(std::span<const std::int16_t>(x), 0, dRe.data(), dIm.data());
        for (std::size_t b = 0; b <= length / 2; ++b) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(re[b]), std::bit_cast<std::uint64_t>(dRe[b])) << "bin " << b;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(im[b]), std::bit_cast<std::uint64_t>(dIm[b])) << "bin " << b;
        }
        fresh.inverse(re.data(), im.data());
        derived.inverse(dRe.data(), dIm.data());
        for (std::size_t j = 0; j < length / 2; ++j) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(re[j]), std::bit_cast<std::uint64_t>(dRe[j])) << "value " << 2 * j;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(im[j]), std::bit_cast<std::uint64_t>(dIm[j])) << "value " << 2 * j + 1;
        }
    }
    EXPECT_THROW(RealTransform(64, RealTransform(64)), std::invalid_argument);
}

TEST(RealTransform, PlacedValuesAreTheZeroPaddedSequence) {
    const std::size_t length = 64;
    const RealTransform transform(length);
    const std::vector<std::int16_t> part = values(21, 5);
    for (const std::size_t at : {0u, 1u, 20u, 43u}) {
        SCOPED_TRACE(at);
        std::vector<std::int16_t> padded(length, 0);
        std::copy(part.begin(), part.end(), padded.begin() + static_cast<std::ptrdiff_t>(at));
        std::vector<double> re(length / 2 + 1), im(length / 2 + 1), padRe(length / 2 + 1), padIm(length / 2 + 1);
        transform.forward(std::span<const std::int16_t>(part), at, re.data(), im.data());
        transform.forward(std::span<const std::int16_t>(padded), 0, padRe.data(), padIm.data());
        for (std::size_t b = 0; b <= length / 2; ++b) {
            ASSERT_EQ(re[b], padRe[b]) << "bin " << b;
            ASSERT_EQ(im[b], padIm[b]) << "bin " << b;
        }
    }
}

TEST(RealTransform, InverseGivesBackLengthTimesTheSequence) {
    for (const std::size_t length : {8u, 16u, 4096u, 65536u}) {
        SCOPED_TRACE(length);
        const RealTransform transform(length);
        const std::vector<std::int16_t> x = values(length, 7);
        std::vector<double> re(length / 2 + 1), im(length / 2 + 1);
        transform.forward(std::span<const std::int16_t>(x), 0, re.data(), im.data());
        transform.inverse(re.data(), im.data());
        const double scale = static_cast<double>(length);
        for (std::size_t j = 0; j < length / 2; ++j) {
            ASSERT_NEAR(re[j] / scale, x[2 * j], 1e-6) << "value " << 2 * j;
            ASSERT_NEAR(-im[j] / scale, x[2 * j + 1], 1e-6) << "value " << 2 * j + 1;
        }
    }
}

#if defined(__x86_64__)
// The bins and then the inverse of x, as bits.
template <typename Sample>
std::vector<std::uint64_t> transformed_bits(const RealTransform& transform, const std::vector<Sample>& x) {
    std::vector<double> re(x.size() / 2 + 1), im(x.size() / 2 + 1);
    std::vector<std::uint64_t> bits;
    const auto keep = [&] {
        for (std::size_t b = 0; b < re.size(); ++b) {
            bits.push_back(std::bit_cast<std::uint64_t>(re[b]));
            bits.push_back(std::bit_cast<std::uint64_t>(im[b]));
        }
    };
    transform.forward(std::span<const Sample>(x), 0, re.data(), im.data());
    keep();
    transform.inverse(re.data(), im.data());
    keep();
    return bits;
}

// Doubles of every magnitude from the subnormal to 2^40, of both signs,
// -0 among them.
std::vector<double> wide_values(std::size_t count, std::uint32_t seed) {
    std::vector<double> out(count);
    for (double& value : out) {
        seed = seed * 1664525u + 1013904223u;
        const double mantissa = 1.0 + static_cast<double>(seed >> 8) / 16777216.0;
        seed = seed * 1664525u + 1013904223u;
        const int exponent = static_cast<int>(seed % 1114u) - 1074;
        value = ((seed >> 20) % 2 == 0 ? 1.0 : -1.0) * std::ldexp(mantissa, exponent);
    }
    out[count / 3] = -0.0;
    return out;
}

// Where two sets of bits first differ (a's length where they do not).
std::ptrdiff_t first_difference(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
}

// On each length (one cache block, several, so that stages run across
// blocks, up to the longest a short sweep's analysis takes), 16-bit and
// wide double values: `transform(length)`'s bits are the baseline loops'.
template <typename MakeTransform>
void expect_baseline_bits(MakeTransform transform) {
    for (const std::size_t length : {8u, 16u, 64u, 2048u, 8192u, 32768u, 131072u}) {
        SCOPED_TRACE(length);
        const RealTransform baseline(length, VectorLoops::baseline);
        const RealTransform other = transform(length);
        const std::vector<std::int16_t> samples = values(length, static_cast<std::uint32_t>(length) + 3);
        const std::vector<std::uint64_t> samplesBits = transformed_bits(baseline, samples);
        EXPECT_EQ(first_difference(transformed_bits(other, samples), samplesBits), std::ssize(samplesBits));
        const std::vector<double> wide = wide_values(length, static_cast<std::uint32_t>(length));
        const std::vector<std::uint64_t> wideBits = transformed_bits(baseline, wide);
        EXPECT_EQ(first_difference(transformed_bits(other, wide), wideBits), std::ssize(wideBits));
    }
}

// The loops this CPU runs by default (AVX2's where it has them).
TEST(RealTransform, ChosenLoopsGiveTheBaselineBits) {
    expect_baseline_bits([](std::size_t length) { return RealTransform(length); });
}

TEST(RealTransform, Avx2LoopsGiveTheBaselineBits) {
    if (!cpu_has_avx2()) {
        GTEST_SKIP() << "this CPU has no AVX2";
    }
    expect_baseline_bits([](std::size_t length) { return RealTransform(length, VectorLoops::avx2); });
}
#endif

TEST(RealTransform, RefusesLengthsItCannotTake) {
    EXPECT_THROW(RealTransform(4), std::invalid_argument);
    EXPECT_THROW(RealTransform(96), std::invalid_argument);
}

}  // namespace
}  // namespace toneprobe::measure::detail::test
