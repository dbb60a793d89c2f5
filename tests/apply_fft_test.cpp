// ApplyFFT: the frame pipeline in the caller's buffers, its power units and
// its peak search.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

struct Analysis {
    std::vector<ComplexFloat> spectrum = std::vector<ComplexFloat>(kFrame);
    std::vector<std::uint32_t> power = std::vector<std::uint32_t>(kBins);
    PeakBins peak{0xDEADBEEFu, 0xDEADBEEFu};
};

Analysis analyse(const std::vector<std::int16_t>& samples, std::int32_t offset = 0,
                 std::uint32_t sampleRate = 48000) {
    Analysis result;
    EXPECT_EQ(ApplyFFT(sampleRate, samples.data(), offset, result.spectrum.data(), &result.peak,
                       result.power.data()),
              1);
    return result;
}

struct PeakCase {
    std::string name;
    std::function<std::vector<std::int16_t>()> frame;
    std::uint32_t fundamentalBin;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class PeakOfReferenceFrames : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakOfReferenceFrames, ReportsBinAndItsDouble) {
    const auto result = analyse(GetParam().frame());
    EXPECT_EQ(result.peak.fundamentalBin, GetParam().fundamentalBin);
    EXPECT_EQ(result.peak.secondBin, 2 * GetParam().fundamentalBin);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PeakOfReferenceFrames,
    ::testing::Values(
        // 1000 Hz at 48000 Hz lies nearest bin 85 (996.09 Hz).
        PeakCase{"Sine1kHzAt48k", [] { return sine_frame(1000.0, 10000.0, 48000.0); }, 85},
        PeakCase{"ClippedFullScaleSine", [] { return sine_frame(1000.0, 60000.0, 48000.0); }, 85},
        PeakCase{"ToneInTopBin", [] { return bin_tone_frame(2047.0, 20000.0); }, 2047},
        // The window is zero under the ten samples: only the DC change is
        // left, and bin 0 may not compete.
        PeakCase{"DcStepUnderZeroWindow", ten_full_scale_negative_samples, 1},
        PeakCase{"ConstantFrame", [] { return std::vector<std::int16_t>(kFrame, -1234); }, 0}),
    [](const auto& info) { return info.param.name; });

TEST(FramePipeline, ConstantFrameGivesAZeroSpectrum) {
    const auto result = analyse(std::vector<std::int16_t>(kFrame, 31000));
    for (std::size_t k = 0; k < kFrame; ++k) {
        ASSERT_TRUE(result.spectrum[k].re == 0.0f && result.spectrum[k].im == 0.0f) << "bin " << k;
    }
    EXPECT_TRUE(std::all_of(result.power.begin(), result.power.end(), [](auto p) { return p == 0; }));
}

// A sum of -1 has a floored mean of -1, not 0: the other 4095 samples then
// sit at +1 after DC removal and bin 0 collects almost the whole window sum
// (about 2047.5) instead of a single -1.
TEST(FramePipeline, MeanIsTheFlooredAverage) {
    std::vector<std::int16_t> frame(kFrame, 0);
    frame[2048] = -1;
    const auto result = analyse(frame);
    EXPECT_GT(result.spectrum[0].re, 2000.0f);
    EXPECT_LT(result.spectrum[0].re, 2048.0f);
}

// power[k] = floor(round(re) / 4096)^2 + floor(round(im) / 4096)^2, written
// here in double precision.  Frames small and large cover the flooring of
// negative parts (a part in [-4096, -1] adds 1) and full-scale magnitudes.
TEST(FramePipeline, PowerIsTheSumOfSquaredFlooredParts) {
    const std::vector<std::vector<std::int16_t>> frames = {
        noise_frame(1u, -1, 1), noise_frame(2u, -300, 300), noise_frame(3u, -32768, 32767),
        sine_frame(1000.0, 32767.0, 48000.0), ten_full_scale_negative_samples()};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto result = analyse(frames[f]);
        for (std::size_t k = 0; k < kBins; ++k) {
            const double a = std::floor(std::round(double{result.spectrum[k].re}) / 4096.0);
            const double b = std::floor(std::round(double{result.spectrum[k].im}) / 4096.0);
            ASSERT_EQ(result.power[k], static_cast<std::uint32_t>(a * a + b * b))
                << "frame " << f << ", bin " << k << ", bin value (" << result.spectrum[k].re << ", "
                << result.spectrum[k].im << ")";
        }
    }
}

// Low-level noise leaves hundreds of bins tied at the highest power: the
// lowest of them must be reported.
TEST(PeakSearch, TiesGoToTheLowestBin) {
    const auto result = analyse(noise_frame(1u, -1, 1));
    const auto top = std::max_element(result.power.begin() + 1, result.power.end());
    ASSERT_GT(std::count(result.power.begin() + 1, result.power.end(), *top), 1) << "no tie in this frame";
    EXPECT_EQ(result.peak.fundamentalBin, static_cast<std::uint32_t>(top - result.power.begin()));
}

TEST(PeakSearch, SampleRateChangesNothing) {
    const auto frame = noise_frame(9u, -20000, 20000);
    const auto reference = analyse(frame, 0, 48000);
    for (const std::uint32_t rate : {0u, 8000u, 4294967295u}) {
        const auto result = analyse(frame, 0, rate);
        EXPECT_TRUE(same_bits(result.spectrum.data(), reference.spectrum.data(), kFrame)) << rate;
        EXPECT_EQ(result.power, reference.power) << rate;
        EXPECT_EQ(result.peak.fundamentalBin, reference.peak.fundamentalBin) << rate;
    }
}

}  // namespace
}  // namespace toneprobe::test
