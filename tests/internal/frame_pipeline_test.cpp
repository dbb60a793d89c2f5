// The frame pipeline with every kernel table this build and CPU can run
// gives the portable table's spectrum and powers, whether the spectrum is
// kept in natural order or used for the powers only (where a table may run
// the whole pipeline in one frame kernel).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frame_pipeline.hpp"
#include "kernel_table.hpp"
#include "support/test_support.hpp"

namespace toneprobe::analysis {
namespace {

struct PipelineResult {
    std::vector<ComplexFloat> spectrum = std::vector<ComplexFloat>(kFrameLength);
    std::vector<std::uint32_t> power = std::vector<std::uint32_t>(TONEPROBE_REPORTED_BINS, 0xDEADBEEFu);
    std::uint32_t highest = 0;
};

PipelineResult run(const KernelSet& kernels, const std::vector<std::int16_t>& frame, SpectrumUse use) {
    PipelineResult result;
    result.highest = run_frame_pipeline(kernels, frame.data(), result.spectrum.data(), use, result.power.data());
    return result;
}

// A frame of period `period` samples: `high` for the first `highRun`
// samples of each period, `low` for the rest.
std::vector<std::int16_t> square_frame(std::uint32_t period, std::uint32_t highRun, std::int16_t high,
                                       std::int16_t low) {
    std::vector<std::int16_t> frame(kFrameLength);
    for (std::uint32_t n = 0; n < kFrameLength; ++n) {
        frame[n] = n % period < highRun ? high : low;
    }
    return frame;
}

struct NamedFrame {
    const char* name;
    std::vector<std::int16_t> samples;
};

// Ordinary frames, and frames that drive the arithmetic to its edges or
// leave many bins at exactly zero (where the sign of a zero may differ
// between paths that skip products by known zeros): full-scale square
// waves, a constant level, silence, alternating signs, a lone impulse.
std::vector<NamedFrame> frames() {
    std::vector<std::int16_t> impulse(kFrameLength, 0);
    impulse[1234] = -32768;
    return {
        {"noise", test::noise_frame(7, -32768, 32767)},
        {"tone at bin 85.3", test::bin_tone_frame(85.3, 20000.0)},
        {"ten full-scale negative samples", test::ten_full_scale_negative_samples()},
        {"constant -32768", std::vector<std::int16_t>(kFrameLength, -32768)},
        {"constant 1234", std::vector<std::int16_t>(kFrameLength, 1234)},
        {"zeros", std::vector<std::int16_t>(kFrameLength, 0)},
        {"alternating +-full scale", square_frame(2, 1, 32767, -32768)},
        {"full-scale square, period 64", square_frame(64, 32, 32767, -32768)},
        {"full-scale square, period 4096", square_frame(4096, 2048, -32768, 32767)},
        {"full-scale pulses, period 3", square_frame(3, 1, -32768, 32767)},
        {"lone impulse", impulse},
    };
}

class FramePipeline : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(FramePipeline, SameResultsAsThePortableKernels) {
    const KernelSet& portable = *runnable_kernel_sets().front();
    for (const NamedFrame& frame : frames()) {
        const PipelineResult expected = run(portable, frame.samples, SpectrumUse::kept);
        const PipelineResult kept = run(*GetParam(), frame.samples, SpectrumUse::kept);
        EXPECT_TRUE(test::same_bits(kept.spectrum.data(), expected.spectrum.data(), kFrameLength)) << frame.name;
        EXPECT_EQ(kept.power, expected.power) << frame.name;
        EXPECT_EQ(kept.highest, expected.highest) << frame.name;
        const PipelineResult powersOnly = run(*GetParam(), frame.samples, SpectrumUse::powersOnly);
        EXPECT_EQ(powersOnly.power, expected.power) << frame.name;
        EXPECT_EQ(powersOnly.highest, expected.highest) << frame.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FramePipeline, ::testing::ValuesIn(runnable_kernel_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace toneprobe::analysis
