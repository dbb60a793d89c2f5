// A client that defines its own DIF_FFT gets its own function when it calls
// DIF_FFT, but the analysis entries keep using the library's transform.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace {
int g_clientTransformCalls = 0;
}

// Exported from this executable (ENABLE_EXPORTS), so it interposes on the
// library's DIF_FFT for every call that goes through the dynamic linker.
extern "C" void DIF_FFT(ComplexFloat* data, std::uint32_t log2Size) {
    ++g_clientTransformCalls;
    for (std::uint32_t i = 0; i < (1u << log2Size); ++i) {
        data[i] = ComplexFloat{0.0f, 0.0f};
    }
}

namespace toneprobe::test {
namespace {

TEST(Interposition, ClientTransformDoesNotReplaceTheLibrarysOwn) {
    const auto frame = sine_frame(1000.0, 10000.0, 48000.0);
    std::vector<ComplexFloat> spectrum(kFrame);
    std::vector<std::uint32_t> power(kBins);
    PeakBins peak{};
    ApplyFFT(48000, frame.data(), 0, spectrum.data(), &peak, power.data());
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    ApplyFFT256(48000, frame.data(), 0, &freqs, &powers);

    EXPECT_EQ(g_clientTransformCalls, 0);
    EXPECT_EQ(peak.fundamentalBin, 85u);
    EXPECT_GT(power[85], 1000000u);
    EXPECT_EQ(freqs.fundamental, 996u);

    ComplexFloat one{1.0f, 1.0f};
    DIF_FFT(&one, 0);
    EXPECT_EQ(g_clientTransformCalls, 1) << "this program's DIF_FFT should be the one it calls";
}

}  // namespace
}  // namespace toneprobe::test
