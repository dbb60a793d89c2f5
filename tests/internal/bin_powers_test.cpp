// The power kernel of every kernel table this build and CPU can run gives
// the one-bin-at-a-time powers and the highest of bins 1 ... 2047, on every kind of bin value and
// in both bin orders.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/bin_powers.hpp"
#include "kernel_table.hpp"
#include "support/lcg.hpp"

namespace toneprobe::analysis {
namespace {

constexpr std::uint32_t kTransform = TONEPROBE_FRAME_LENGTH;

// Boundaries of the rounding and the shift, huge and non-finite values,
// then random values of every magnitude; a whole transform's worth.
std::vector<ComplexFloat> awkward_transform(std::uint32_t seed) {
    const float special[] = {0.0f, -0.0f, 0.5f, -0.5f, 0.49999997f, -0.49999997f, 4095.5f, -4096.5f,
                             -4096.0f, -4097.0f, 4096.0f, -1.0f, 2.5f, -2.5f, 8388607.5f, -8388607.5f,
                             134217728.0f, -1.342e8f, 1.5e9f, -3e9f,
                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                             1e-40f, -1e-40f};
    std::vector<ComplexFloat> bins;
    for (const float re : special) {
        for (const float im : special) {
            bins.push_back(ComplexFloat{re, im});
        }
    }
    test::Lcg random(seed);
    while (bins.size() < kTransform) {
        const std::uint32_t draw = random.next();
        const float scale = static_cast<float>(1u << (draw % 28));
        const float re = static_cast<float>(static_cast<std::int32_t>(draw) >> 8) / 8388608.0f * scale;
        const float im = random.unit() * scale;
        bins.push_back(ComplexFloat{re, im});
    }
    return bins;
}

class PowerKernels : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(PowerKernels, MatchOneBinAtATime) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        auto bins = awkward_transform(seed);
        if (seed == 3u) {
            std::rotate(bins.begin(), bins.begin() + 777, bins.end());  // the specials elsewhere
        }
        for (const BinOrder order : {BinOrder::natural, BinOrder::bitReversed}) {
            std::vector<std::uint32_t> power(kPowerBins, 0xDEADBEEFu);
            const std::uint32_t highest = GetParam()->powers(bins.data(), order, power.data());
            for (std::uint32_t k = 0; k < kPowerBins; ++k) {
                const ComplexFloat bin = bins[order == BinOrder::natural ? k : test::reverse_bits(k, 12)];
                ASSERT_EQ(power[k], bin_power(bin)) << "bin " << k << " (" << bin.re << ", " << bin.im << ")";
            }
            EXPECT_EQ(highest, *std::max_element(power.begin() + 1, power.end()));
        }
    }
}

// Bin 0 never counts towards the highest power.
TEST_P(PowerKernels, HighestLeavesOutBinZero) {
    std::vector<ComplexFloat> bins(kTransform, ComplexFloat{0.0f, 0.0f});
    bins[0] = ComplexFloat{1e6f, 0.0f};
    bins[5] = ComplexFloat{8192.0f, 0.0f};
    std::vector<std::uint32_t> power(kPowerBins);
    EXPECT_EQ(GetParam()->powers(bins.data(), BinOrder::natural, power.data()), 4u);
    EXPECT_EQ(power[0], 244u * 244u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, PowerKernels, ::testing::ValuesIn(runnable_kernel_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(BinPower, FlooringAddsOneForEachNegativePart) {
    EXPECT_EQ(bin_power(ComplexFloat{4095.4f, 4095.4f}), 0u);
    EXPECT_EQ(bin_power(ComplexFloat{-0.6f, 4095.4f}), 1u);
    EXPECT_EQ(bin_power(ComplexFloat{-4096.4f, -0.5f}), 2u);
    EXPECT_EQ(bin_power(ComplexFloat{-4096.5f, 0.0f}), 4u);
    EXPECT_EQ(bin_power(ComplexFloat{8192.0f, -8192.0f}), 8u);
}

}  // namespace
}  // namespace toneprobe::analysis
