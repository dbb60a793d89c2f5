// The frame pipeline with every kernel table this build and CPU can run
// gives the portable table's spectrum and powers, whether the spectrum is
// kept in natural order or used for the powers only.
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

class FramePipeline : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(FramePipeline, SameResultsAsThePortableKernels) {
    const KernelSet& portable = *runnable_kernel_sets().front();
    const std::vector<std::vector<std::int16_t>> frames = {
        test::noise_frame(7, -32768, 32767), test::bin_tone_frame(85.3, 20000.0),
        test::ten_full_scale_negative_samples(), std::vector<std::int16_t>(kFrameLength, -32768)};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const PipelineResult expected = run(portable, frames[f], SpectrumUse::kept);
        const PipelineResult kept = run(*GetParam(), frames[f], SpectrumUse::kept);
        EXPECT_TRUE(test::same_bits(kept.spectrum.data(), expected.spectrum.data(), kFrameLength)) << "frame " << f;
        EXPECT_EQ(kept.power, expected.power) << "frame " << f;
        EXPECT_EQ(kept.highest, expected.highest) << "frame " << f;
        const PipelineResult powersOnly = run(*GetParam(), frames[f], SpectrumUse::powersOnly);
        EXPECT_EQ(powersOnly.power, expected.power) << "frame " << f;
        EXPECT_EQ(powersOnly.highest, expected.highest) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FramePipeline, ::testing::ValuesIn(runnable_kernel_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace toneprobe::analysis
