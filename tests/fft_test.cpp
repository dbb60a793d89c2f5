// The exported in-place FFT: accuracy against a double-precision DFT at
// every frame size, and the cases whose results are exact.
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

std::vector<ComplexFloat> random_signal(std::size_t size, std::uint32_t seed) {
    std::vector<ComplexFloat> data(size);
    Lcg random(seed);
    const auto next = [&random] {
        return static_cast<float>(random.next() >> 8) / 8388608.0f - 1.0f;  // [-1, 1)
    };
    for (auto& value : data) {
        value.re = next();
        value.im = next();
    }
    return data;
}

// Bins to check against the direct DFT: all of them for small sizes, and a
// spread of 132 for large ones (the direct sum costs N operations a bin).
std::vector<std::size_t> bins_to_check(std::size_t size) {
    std::vector<std::size_t> bins;
    if (size <= 256) {
        for (std::size_t k = 0; k < size; ++k) {
            bins.push_back(k);
        }
        return bins;
    }
    bins = {0, 1, size / 2, size - 1};
    for (std::size_t j = 0; j < 128; ++j) {
        bins.push_back((j * 37 + 2) % size);
    }
    return bins;
}

std::complex<double> direct_dft_bin(const std::vector<ComplexFloat>& input, std::size_t k) {
    const std::size_t size = input.size();
    std::complex<double> sum;
    for (std::size_t n = 0; n < size; ++n) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>((n * k) % size) / size;
        sum += std::complex<double>(input[n].re, input[n].im) * std::polar(1.0, angle);
    }
    return sum;
}

class TransformAccuracy : public ::testing::TestWithParam<std::uint32_t> {};

// Catches wrong sign conventions, output order, bit reversal and stage
// bookkeeping.  The bound is 2e-6 up to 16 points; beyond, it grows as
// N^1.5 single-precision epsilons: outputs grow as sqrt(N) for these inputs,
// and each stage's running twiddle drifts by about one rounding per step
// (2047 steps in the first stage of a 4096-point transform).  Measured
// errors stay below half of it at every size.
TEST_P(TransformAccuracy, MatchesDoublePrecisionDft) {
    const std::uint32_t log2Size = GetParam();
    const std::size_t size = std::size_t{1} << log2Size;
    const auto input = random_signal(size, 12345u + log2Size);
    auto data = input;
    DIF_FFT(data.data(), log2Size);

    const double epsilon = std::numeric_limits<float>::epsilon() / 2.0;
    const double bound = size <= 16 ? 2e-6 : std::pow(static_cast<double>(size), 1.5) * epsilon;
    double worst = 0.0;
    std::size_t worstBin = 0;
    for (const std::size_t k : bins_to_check(size)) {
        const double error = std::abs(std::complex<double>(data[k].re, data[k].im) - direct_dft_bin(input, k));
        if (error > worst) {
            worst = error;
            worstBin = k;
        }
    }
    EXPECT_LE(worst, bound) << "size " << size << ", worst bin " << worstBin;
}

INSTANTIATE_TEST_SUITE_P(EverySizeUpToTheFrame, TransformAccuracy, ::testing::Range(1u, 13u));

TEST(TransformExact, ZeroStagesLeaveTheElementUntouched) {
    ComplexFloat data[2] = {{std::numeric_limits<float>::quiet_NaN(), -0.0f}, {7.0f, 7.0f}};
    const ComplexFloat before[2] = {data[0], data[1]};
    DIF_FFT(data, 0);
    EXPECT_TRUE(same_bits(data, before, 2));
}

TEST(TransformExact, OneStageIsSumAndDifference) {
    ComplexFloat data[2] = {{1.5f, -2.25f}, {0.75f, 4.0f}};
    DIF_FFT(data, 1);
    const ComplexFloat expected[2] = {{2.25f, 1.75f}, {0.75f, -6.25f}};
    EXPECT_TRUE(same_bits(data, expected, 2));
}

// A constant makes every butterfly difference exactly zero: bin 0 holds
// N c and every other bin is zero, at every size.
TEST(TransformExact, ConstantInputGoesAllIntoBinZero) {
    for (std::uint32_t log2Size = 1; log2Size <= 12; ++log2Size) {
        const std::size_t size = std::size_t{1} << log2Size;
        std::vector<ComplexFloat> data(size, ComplexFloat{0.375f, -1.25f});
        DIF_FFT(data.data(), log2Size);
        EXPECT_EQ(data[0].re, 0.375f * size) << "size " << size;
        EXPECT_EQ(data[0].im, -1.25f * size) << "size " << size;
        for (std::size_t k = 1; k < size; ++k) {
            ASSERT_TRUE(data[k].re == 0.0f && data[k].im == 0.0f) << "size " << size << ", bin " << k;
        }
    }
}

TEST(TransformExact, UnitImpulseGivesOnesEverywhere) {
    for (std::uint32_t log2Size = 1; log2Size <= 12; ++log2Size) {
        const std::size_t size = std::size_t{1} << log2Size;
        std::vector<ComplexFloat> data(size, ComplexFloat{0.0f, 0.0f});
        data[0].re = 1.0f;
        DIF_FFT(data.data(), log2Size);
        const std::vector<ComplexFloat> ones(size, ComplexFloat{1.0f, 0.0f});
        EXPECT_TRUE(same_bits(data.data(), ones.data(), size)) << "size " << size;
    }
}

// e^(2 pi i 5n/16) lands in bin 5 (forward sign, natural order).  Single
// precision leaves a few ulps where real arithmetic gives 16 and 0.
TEST(TransformExact, ComplexExponentialLandsInItsBin) {
    ComplexFloat data[16];
    for (int n = 0; n < 16; ++n) {
        const double angle = 2.0 * std::numbers::pi * 5.0 * n / 16.0;
        data[n] = ComplexFloat{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    DIF_FFT(data, 4);
    for (int k = 0; k < 16; ++k) {
        if (k != 5) {
            EXPECT_NEAR(data[k].re, 0.0f, 1e-6) << "bin " << k;
        }
        EXPECT_NEAR(data[k].im, 0.0f, 1e-6) << "bin " << k;
    }
    EXPECT_LE(ulp_distance(data[5].re, 16.0f), 4) << data[5].re;
}

// The transform touches exactly 2^log2Size elements.
TEST(TransformExact, StaysInsideTheCallersArray) {
    const float guard = -1234.5f;
    std::vector<ComplexFloat> data(16 + 2, ComplexFloat{guard, guard});
    auto signal = random_signal(16, 7u);
    std::copy(signal.begin(), signal.end(), data.begin() + 1);
    DIF_FFT(data.data() + 1, 4);
    for (const std::size_t i : {std::size_t{0}, std::size_t{17}}) {
        EXPECT_EQ(bits(data[i].re), bits(guard));
        EXPECT_EQ(bits(data[i].im), bits(guard));
    }
}

}  // namespace
}  // namespace toneprobe::test
