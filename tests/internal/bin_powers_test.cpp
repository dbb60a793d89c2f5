// The vectorised bin powers equal the one-bin-at-a-time reference on every
// kind of bin value, boundaries of the rounding and the shift included.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frame_pipeline.hpp"

namespace toneprobe::analysis {
namespace {

#if defined(__x86_64__)
std::vector<ComplexFloat> awkward_bins() {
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
    std::uint32_t state = 99u;
    while (bins.size() < 2 * kReportedBins) {
        state = state * 1664525u + 1013904223u;
        const float scale = static_cast<float>(1u << (state % 28));
        const float re = static_cast<float>(static_cast<std::int32_t>(state) >> 8) / 8388608.0f * scale;
        state = state * 1664525u + 1013904223u;
        const float im = static_cast<float>(static_cast<std::int32_t>(state) >> 8) / 8388608.0f * scale;
        bins.push_back(ComplexFloat{re, im});
    }
    return bins;
}
#endif

TEST(BinPowers, VectorisedMatchesScalar) {
#if defined(__x86_64__)
    const auto bins = awkward_bins();
    for (std::size_t start = 0; start + kReportedBins <= bins.size(); start += kReportedBins) {
        std::vector<std::uint32_t> expected(kReportedBins), actual(kReportedBins);
        compute_powers_scalar(bins.data() + start, expected.data());
        compute_powers_sse2(bins.data() + start, actual.data());
        for (std::uint32_t k = 0; k < kReportedBins; ++k) {
            ASSERT_EQ(actual[k], expected[k]) << "bin (" << bins[start + k].re << ", " << bins[start + k].im << ")";
        }
    }
#else
    GTEST_SKIP() << "no vectorised powers on this architecture";
#endif
}

TEST(BinPowers, FlooringAddsOneForEachNegativePart) {
    EXPECT_EQ(bin_power(ComplexFloat{4095.4f, 4095.4f}), 0u);
    EXPECT_EQ(bin_power(ComplexFloat{-0.6f, 4095.4f}), 1u);
    EXPECT_EQ(bin_power(ComplexFloat{-4096.4f, -0.5f}), 2u);
    EXPECT_EQ(bin_power(ComplexFloat{-4096.5f, 0.0f}), 4u);
    EXPECT_EQ(bin_power(ComplexFloat{8192.0f, -8192.0f}), 8u);
}

}  // namespace
}  // namespace toneprobe::analysis
