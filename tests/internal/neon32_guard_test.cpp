// 32-bit Arm's NEON kernels run under a guard that gives the VFP kernels'
// bits and flags.  Inputs that make NEON flush an input or a result, or that
// hold a NaN with a payload, must send the work to the VFP unit (the NEON
// stages alone give other bits, so the guard is seen to act), and the
// caller's flags stay set with the VFP path's added.
#include <arm_neon.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch/arm/fpscr_guard_neon32.hpp"
#include "kernel_table.hpp"
#include "support/test_support.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::transform {
namespace {

using test::same_bits;

constexpr std::uint32_t kStages = 12;
constexpr std::size_t kSize = std::size_t{1} << kStages;
constexpr std::uint32_t kUfc = 0x08u;
constexpr std::uint32_t kDzc = 0x02u;

const KernelSet& table(const std::string& name) {
    for (const KernelSet* kernels : runnable_kernel_sets()) {
        if (name == kernels->name) {
            return *kernels;
        }
    }
    ADD_FAILURE() << "no kernel table " << name;
    return *runnable_kernel_sets().front();
}

std::vector<ComplexFloat> random_data(std::uint32_t seed, float scale) {
    std::vector<ComplexFloat> data(kSize);
    test::Lcg random(seed);
    for (auto& value : data) {
        value = ComplexFloat{random.unit() * scale, random.unit() * scale};
    }
    return data;
}

struct GuardCase {
    const char* name;
    std::vector<ComplexFloat> data;
    bool neonAloneDiffers;  // the unguarded NEON stages give other bits
};

// Parts of magnitude in [scale, 2 scale), either sign.
std::vector<ComplexFloat> small_data(std::uint32_t seed, float scale) {
    auto data = random_data(seed, 1.0f);
    for (auto& value : data) {
        for (float* part : {&value.re, &value.im}) {
            *part = std::copysign((1.5f + 0.5f * std::fabs(*part)) * scale, *part);
        }
    }
    return data;
}

std::vector<GuardCase> guard_cases() {
    // Subnormal values among zeros: flushed, they would leave zeros.
    std::vector<ComplexFloat> subnormalInputs(kSize, ComplexFloat{0.0f, -0.0f});
    for (std::size_t i = 0; i < kSize; i += 97) {
        subnormalInputs[i].im = 3e-39f;
    }
    // Normal values whose differences and products by small twiddle parts
    // fall below 2^-126.
    auto underflowingResults = small_data(4, 1e-36f);
    auto nanPayload = random_data(5, 1.0f);
    nanPayload[1000].re = std::bit_cast<float>(0x7fc01234u);
    auto infinity = random_data(6, 1.0f);
    infinity[77].im = -std::numeric_limits<float>::infinity();
    return {{"subnormal inputs", subnormalInputs, true},
            {"underflowing results", underflowingResults, true},
            {"NaN with a payload", nanPayload, true},
            {"infinity", infinity, true},
            {"ordinary values", random_data(7, 30000.0f), false}};
}

std::uint32_t cumulative_flags() { return neon32::read_fpscr() & neon32::kCumulativeFlags; }

// The stages of `kernels` on `data` with `callerFlags` raised first; returns
// the flags afterwards.
std::uint32_t transform_with_flags(const KernelSet& kernels, std::vector<ComplexFloat>& data,
                                   std::uint32_t callerFlags) {
    const std::uint32_t saved = neon32::read_fpscr();
    neon32::write_fpscr((saved & ~neon32::kCumulativeFlags) | callerFlags);
    kernels.transform(data.data(), kStages);
    const std::uint32_t flags = cumulative_flags();
    neon32::write_fpscr(saved);
    return flags;
}

TEST(Neon32Guard, GivesTheVfpBitsAndFlagsWhereNeonAloneCannot) {
    const KernelSet& vfp = table("vfp");
    const KernelSet& neon = table("neon32");
    for (GuardCase& guardCase : guard_cases()) {
        auto expected = guardCase.data;
        auto guarded = guardCase.data;
        auto neonAlone = guardCase.data;
        const std::uint32_t vfpFlags = transform_with_flags(vfp, expected, kDzc);
        const std::uint32_t guardedFlags = transform_with_flags(neon, guarded, kDzc);
        fft_stages_neon32_unguarded(neonAlone.data(), kStages);
        EXPECT_TRUE(same_bits(guarded.data(), expected.data(), kSize)) << guardCase.name;
        EXPECT_EQ(guardedFlags, vfpFlags) << guardCase.name;
        EXPECT_NE(guardedFlags & kDzc, 0u) << guardCase.name << ": the caller's flag was cleared";
        EXPECT_EQ(!same_bits(neonAlone.data(), expected.data(), kSize), guardCase.neonAloneDiffers)
            << guardCase.name << ": " << same_bits(neonAlone.data(), expected.data(), kSize).message();
    }
}

// The underflowing case flushes results, not inputs: the flag the guard
// reacts to there is UFC, which the VFP path raises too.
TEST(Neon32Guard, UnderflowingCaseHasNoSubnormalInputs) {
    const auto cases = guard_cases();
    for (const ComplexFloat& value : cases[1].data) {
        EXPECT_GE(std::fabs(value.re), std::numeric_limits<float>::min());
        EXPECT_GE(std::fabs(value.im), std::numeric_limits<float>::min());
    }
    auto data = cases[1].data;
    EXPECT_NE(transform_with_flags(table("vfp"), data, 0) & kUfc, 0u);
}

TEST(Neon32Guard, OtherRoundingModesGetTheVfpBits) {
    for (const int mode : {FE_UPWARD, FE_TOWARDZERO}) {
        auto expected = random_data(8, 30000.0f);
        auto guarded = expected;
        ASSERT_EQ(std::fesetround(mode), 0);
        table("vfp").transform(expected.data(), kStages);
        table("neon32").transform(guarded.data(), kStages);
        std::fesetround(FE_TONEAREST);
        EXPECT_TRUE(same_bits(guarded.data(), expected.data(), kSize)) << "mode " << mode;
    }
}

// The whole-call guard of the powers and the frame kernels: a NEON
// computation that flushes a result is replaced by the exact one, whose
// flags are kept with the caller's.
TEST(Neon32Guard, WholeCallGuardRedoesAFlushedComputation) {
    const std::uint32_t saved = neon32::read_fpscr();
    neon32::write_fpscr((saved & ~neon32::kCumulativeFlags) | kDzc);
    volatile float tiny = 1e-30f;
    // In memory, as the kernels' results are, so the product is done before
    // the guard reads the flags.
    volatile float result = 0.0f;
    const int path = neon32::run_guarded(
        [&] {
            result = vgetq_lane_f32(vmulq_f32(vdupq_n_f32(tiny), vdupq_n_f32(tiny)), 0);
            return 1;
        },
        [&] {
            result = tiny * tiny;
            return 2;
        });
    const std::uint32_t flags = cumulative_flags();
    neon32::write_fpscr(saved);
    EXPECT_EQ(path, 2);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(result)),
              std::bit_cast<std::uint32_t>(1e-30f * 1e-30f));
    EXPECT_EQ(flags, kDzc | kUfc | 0x10u);  // the caller's DZC, the VFP product's underflow and inexact
}

}  // namespace
}  // namespace toneprobe::transform
