// The transform of every kernel table this build and CPU can run gives the
// reference recurrence's results to the bit, at every size it serves; and
// the compile-time tables hold what the run-time recurrence computes.
#define _GNU_SOURCE 1
#include <math.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_table.hpp"
#include "support/test_support.hpp"
#include "transform/fft_kernels.hpp"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform {
namespace {

using test::same_bits;

// Values of every kind the transform may meet: ordinary, integers of audio
// size, subnormal-producing, signed zeros and infinities.
std::vector<ComplexFloat> mixed_signal(std::size_t size, std::uint32_t seed) {
    std::vector<ComplexFloat> data(size);
    test::Lcg random(seed);
    for (auto& value : data) {
        const std::uint32_t kind = random.next() % 16;
        const float unit = random.unit();
        const float other = random.unit();
        if (kind < 10) {
            value = ComplexFloat{unit, other};
        } else if (kind < 12) {
            value = ComplexFloat{std::round(unit * 32768.0f), 0.0f};
        } else if (kind < 14) {
            value = ComplexFloat{unit * 1e-37f, other * 1e-38f};
        } else if (kind == 14) {
            value = ComplexFloat{-0.0f, 0.0f};
        } else {
            value = ComplexFloat{std::numeric_limits<float>::infinity(), -unit};
        }
    }
    return data;
}

// NaNs compare by position only: their sign and payload are not results.
void quieten_nans(std::vector<ComplexFloat>& data) {
    for (auto& value : data) {
        for (float* part : {&value.re, &value.im}) {
            if (std::isnan(*part)) {
                *part = std::numeric_limits<float>::quiet_NaN();
            }
        }
    }
}

class KernelEquivalence : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(KernelEquivalence, SameBitsAsTheRecurrence) {
    const KernelSet& kernels = *GetParam();
    for (std::uint32_t log2Size = 0; log2Size <= kTabulatedStages; ++log2Size) {
        // Finite data must agree in every bit; with infinities, NaNs may
        // differ only in their sign and payload.
        for (const bool withInfinities : {false, true}) {
            auto expected = mixed_signal(std::size_t{1} << log2Size, 31u * log2Size + 7u);
            if (!withInfinities) {
                for (auto& value : expected) {
                    if (std::isinf(value.re)) {
                        value.re = 0.5f;
                    }
                }
            }
            auto actual = expected;
            fft_recurrence(expected.data(), log2Size);
            transform_in_natural_order(kernels, actual.data(), log2Size);
            if (withInfinities) {
                quieten_nans(actual);
                quieten_nans(expected);
            }
            ASSERT_TRUE(same_bits(actual.data(), expected.data(), actual.size()))
                << "size 2^" << log2Size << (withInfinities ? " with infinities" : "");
        }
    }
}

// A transform that may skip its final permutation holds each bin, with the
// natural-order transform's very bits, where the order it returns says.
TEST_P(KernelEquivalence, EachBinLiesWhereTheTransformSays) {
    const KernelSet& kernels = *GetParam();
    for (std::uint32_t log2Size = 1; log2Size <= kTabulatedStages; ++log2Size) {
        const std::size_t size = std::size_t{1} << log2Size;
        auto natural = mixed_signal(size, 5u * log2Size);
        auto any = natural;
        transform_in_natural_order(kernels, natural.data(), log2Size);
        const BinOrder order = kernels.transform(any.data(), log2Size);
        quieten_nans(natural);
        quieten_nans(any);
        for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint32_t bin = order == BinOrder::bitReversed ? test::reverse_bits(i, log2Size) : i;
            ASSERT_TRUE(same_bits(&any[i], &natural[bin], 1)) << "size 2^" << log2Size << ", element " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEquivalence, ::testing::ValuesIn(runnable_kernel_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(StageTwiddles, RotationsAreLibmsNarrowedSinCos) {
    for (std::uint32_t s = 0; s < kTabulatedStages; ++s) {
        double sine = 0.0;
        double cosine = 0.0;
        sincos(3.1415926535 / static_cast<double>(1u << s), &sine, &cosine);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(kStageRotation[s].re),
                  std::bit_cast<std::uint32_t>(static_cast<float>(cosine)))
            << "stage " << s;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(kStageRotation[s].im),
                  std::bit_cast<std::uint32_t>(static_cast<float>(sine)))
            << "stage " << s;
    }
}

// The compiler's constant evaluation must round like the CPU does at run time.
TEST(StageTwiddles, TableHoldsTheRunTimeRecurrence) {
    for (std::uint32_t s = 0; s < kTabulatedStages; ++s) {
        const std::uint32_t half = 1u << s;
        volatile float wr = kStageRotation[s].re;  // kept out of constant folding
        volatile float wi = kStageRotation[s].im;
        ComplexFloat u{1.0f, 0.0f};
        for (std::uint32_t j = 0; j < half; ++j) {
            ASSERT_TRUE(same_bits(&kStageTwiddles.stage(half)[j], &u, 1)) << "half " << half << ", j " << j;
            u = advance_twiddle(u, ComplexFloat{wr, wi});
        }
    }
}

}  // namespace
}  // namespace toneprobe::transform
