// ApplyFFT256: the dominant tone in Hz, its harmonics and their powers.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

constexpr std::uint32_t kStale = 0xDEADBEEFu;

struct Harmonics {
    HarmonicFreqs freqs{kStale, kStale, kStale};
    HarmonicPowers powers{kStale, kStale, kStale};
};

Harmonics analyse(std::uint32_t sampleRate, const std::vector<std::int16_t>& samples) {
    Harmonics result;
    EXPECT_EQ(ApplyFFT256(sampleRate, samples.data(), 0, &result.freqs, &result.powers), 1);
    return result;
}

struct HarmonicCase {
    std::string name;
    std::uint32_t sampleRate;
    std::function<std::vector<std::int16_t>()> frame;
    HarmonicFreqs freqs;
    // Exact expected powers, or for `fundamental` 0 with `loudTone` set: a
    // fundamental above 10^6 and harmonics of 0 ... 2 from flooring alone.
    HarmonicPowers powers;
    bool loudTone = false;
};

void PrintTo(const HarmonicCase& c, std::ostream* os) { *os << c.name; }

class HarmonicsOfReferenceFrames : public ::testing::TestWithParam<HarmonicCase> {};

TEST_P(HarmonicsOfReferenceFrames, ReportsFrequenciesAndPowers) {
    const HarmonicCase& c = GetParam();
    const Harmonics result = analyse(c.sampleRate, c.frame());
    EXPECT_EQ(result.freqs.fundamental, c.freqs.fundamental);
    EXPECT_EQ(result.freqs.second, c.freqs.second);
    EXPECT_EQ(result.freqs.third, c.freqs.third);
    if (c.loudTone) {
        EXPECT_GT(result.powers.fundamental, 1000000u);
        EXPECT_LE(result.powers.second, 2u);
        EXPECT_LE(result.powers.third, 2u);
    } else {
        EXPECT_EQ(result.powers.fundamental, c.powers.fundamental);
        EXPECT_EQ(result.powers.second, c.powers.second);
        EXPECT_EQ(result.powers.third, c.powers.third);
    }
}

// At 48000 Hz a bin is 11.71875 Hz wide.  A tone of amplitude A centred on
// a bin peaks at about A/2 times the window sum (2047.5), so the 15 kHz
// tone's imaginary part floors to -2500 and its power is 2500^2.  In the
// ten-sample frame the mean is -80 and bin 0 holds about 80 * 2047.5,
// which floors to 39: 39^2 = 1521 at bins 0, 0 and 0.
INSTANTIATE_TEST_SUITE_P(
    Frames, HarmonicsOfReferenceFrames,
    ::testing::Values(
        HarmonicCase{"Sine1kHzAt48k", 48000, [] { return sine_frame(1000.0, 10000.0, 48000.0); },
                     {996, 1992, 2988}, {}, true},
        // Bins 2560 and 3840 lie beyond the reported bins and read 0.
        HarmonicCase{"Sine15kHzAt48k", 48000, [] { return sine_frame(15000.0, 10000.0, 48000.0); },
                     {15000, 30000, 45000}, {6250000, 0, 0}},
        // Bin 1365 is the last whose third harmonic (bin 4095) is looked up.
        HarmonicCase{"Sine16001HzLastBinWithThird", 48000,
                     [] { return sine_frame(16001.0, 10000.0, 48000.0); }, {15996, 31992, 47988},
                     {0, 0, 0}, true},
        // From bin 1366 on, 3k is past the power array: the third harmonic
        // reads 0 and the caller's stale value is not left in place.
        HarmonicCase{"Sine16010HzThirdPastTheArray", 48000,
                     [] { return sine_frame(16010.0, 10000.0, 48000.0); }, {16007, 32015, 48023},
                     {0, 0, 0}, true},
        HarmonicCase{"ConstantFrame", 48000, [] { return std::vector<std::int16_t>(kFrame, 77); },
                     {0, 0, 0}, {0, 0, 0}},
        // The DC bin competes here, unlike in ApplyFFT.
        HarmonicCase{"DcBinStrongest", 48000, ten_full_scale_negative_samples, {0, 0, 0},
                     {1521, 1521, 1521}},
        HarmonicCase{"ZeroSampleRate", 0, [] { return sine_frame(1000.0, 10000.0, 48000.0); },
                     {0, 0, 0}, {}, true},
        // (float)4294967295 is 2^32, so a bin is exactly 2^20 Hz wide; the
        // third harmonic of bin 1500 saturates.
        HarmonicCase{"LargestRateSaturatesThird", 4294967295u,
                     [] { return bin_tone_frame(1500.0, 10000.0); },
                     {1572864000u, 3145728000u, 4294967295u}, {0, 0, 0}, true},
        HarmonicCase{"LargestRateBin1365FitsThird", 4294967295u,
                     [] { return bin_tone_frame(1365.0, 10000.0); },
                     {1431306240u, 2862612480u, 4293918720u}, {0, 0, 0}, true}),
    [](const auto& info) { return info.param.name; });

// With a rate of 4096 Hz a bin is 1 Hz wide, so `fundamental` is the bin.
// The three powers must be ApplyFFT's powers at k, 2k and 3k (0 beyond the
// reported bins), and k its peak unless bin 0 is stronger.  Frames of every
// kind run back to back, so nothing may carry over between calls.
TEST(HarmonicsAgreeWithApplyFFT, PowersAndPeakMatch) {
    const std::vector<std::vector<std::int16_t>> frames = {
        noise_frame(11u, -32768, 32767), sine_frame(440.0, 3000.0, 8000.0),
        bin_tone_frame(700.0, 30000.0), ten_full_scale_negative_samples(),
        std::vector<std::int16_t>(kFrame, -5), noise_frame(12u, -2, 2), bin_tone_frame(1000.5, 200.0)};
    std::vector<ComplexFloat> spectrum(kFrame);
    std::vector<std::uint32_t> power(kBins);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        PeakBins peak{};
        ApplyFFT(48000, frames[f].data(), 0, spectrum.data(), &peak, power.data());
        const Harmonics result = analyse(4096, frames[f]);
        const std::uint32_t k = result.freqs.fundamental;
        const auto at = [&](std::uint32_t bin) { return bin < kBins ? power[bin] : 0u; };
        const std::uint32_t expectedBin = power[peak.fundamentalBin] > power[0] ? peak.fundamentalBin : 0;
        EXPECT_EQ(k, expectedBin) << "frame " << f;
        EXPECT_EQ(result.freqs.second, 2 * k) << "frame " << f;
        EXPECT_EQ(result.freqs.third, 3 * k) << "frame " << f;
        EXPECT_EQ(result.powers.fundamental, at(k)) << "frame " << f;
        EXPECT_EQ(result.powers.second, at(2 * k)) << "frame " << f;
        EXPECT_EQ(result.powers.third, at(3 * k)) << "frame " << f;
    }
}

}  // namespace
}  // namespace toneprobe::test
