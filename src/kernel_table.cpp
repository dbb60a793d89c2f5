#include "kernel_table.hpp"

#include <atomic>
#include <iterator>

#include "analysis/bin_powers.hpp"
#include "analysis/frame_kernels.hpp"
#include "analysis/frame_pipeline.hpp"
#include "arch/x86/cpu_features.hpp"
#include "transform/bit_reversal.hpp"
#include "transform/fft_kernels.hpp"
#if defined(__arm__) && defined(__ARM_NEON)
#include "arch/arm/fpscr_guard_neon32.hpp"
#endif

namespace toneprobe {
namespace {

BinOrder transform_scalar(ComplexFloat* data, std::uint32_t log2Size) {
    transform::fft_stages_scalar(data, log2Size);
    return BinOrder::bitReversed;
}

void natural_order_scalar(ComplexFloat* data, std::uint32_t log2Size) {
    transform::bit_reverse_permute_tabulated(data, log2Size);
}

// What every CPU of the build's architecture runs.
bool runs_everywhere() { return true; }

constexpr KernelSet kScalar{"scalar", runs_everywhere, transform_scalar, natural_order_scalar,
                            analysis::compute_powers_scalar, nullptr, nullptr};

#if defined(__x86_64__)
BinOrder transform_sse2(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size < 2) {
        return transform_scalar(data, log2Size);
    }
    transform::fft_stages_sse2(data, log2Size);
    return BinOrder::bitReversed;
}

// The AVX2 transform's last pass needs a whole set of 64 elements.
BinOrder transform_avx2(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size < 6) {
        return transform_sse2(data, log2Size);
    }
    transform::fft_avx2(data, log2Size);
    return BinOrder::natural;
}

// The AVX-512 transform's last passes need a whole set of 64 elements too.
BinOrder transform_avx512(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size < 6) {
        return transform_sse2(data, log2Size);
    }
    transform::fft_avx512(data, log2Size);
    return BinOrder::natural;
}

constexpr KernelSet kSse2{"sse2", runs_everywhere, transform_sse2, natural_order_scalar, analysis::compute_powers_sse2,
                           nullptr, nullptr};
constexpr KernelSet kAvx2{"avx2", transform::cpu_has_avx2, transform_avx2, natural_order_scalar,
                           analysis::compute_powers_avx2, analysis::frame_powers_avx2, nullptr};
constexpr KernelSet kAvx512{"avx512", transform::cpu_has_avx512f, transform_avx512, natural_order_scalar,
                             analysis::compute_powers_avx512, analysis::frame_powers_avx512,
                             analysis::frame_spectrum_avx512};

// AVX-512F is usable only with AVX2 (cpu_has_avx512f asks for both).
constexpr const KernelSet* kCompiledSets[] = {&kScalar, &kSse2, &kAvx2, &kAvx512};
#elif defined(__aarch64__)
// Every AArch64 CPU has Advanced SIMD.  The frame size has a transform of
// its own that ends in natural order.
BinOrder transform_neon(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size < 4) {
        return transform_scalar(data, log2Size);
    }
    if (log2Size == transform::kTabulatedStages) {
        transform::fft_neon_4096(data);
        return BinOrder::natural;
    }
    transform::fft_stages_neon(data, log2Size);
    return BinOrder::bitReversed;
}

void natural_order_neon(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size < 4) {
        natural_order_scalar(data, log2Size);
        return;
    }
    transform::bit_reverse_permute_neon(data, log2Size);
}

constexpr KernelSet kNeon{"neon", runs_everywhere, transform_neon, natural_order_neon, analysis::compute_powers_neon,
                          analysis::frame_powers_neon, analysis::frame_spectrum_neon};

constexpr const KernelSet* kCompiledSets[] = {&kScalar, &kNeon};
#elif defined(__arm__) && defined(__ARM_NEON)
// 32-bit Arm: the VFP table keeps the arithmetic on the VFP unit; NEON only
// moves the bins into natural order.  The VFP unit (VFPv3) converts to
// fixed point, which the powers use.
void natural_order_vfp(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size < 4) {
        natural_order_scalar(data, log2Size);
        return;
    }
    transform::bit_reverse_permute_moves(data, log2Size);
}

constexpr KernelSet kVfp{"vfp", runs_everywhere, transform_scalar, natural_order_vfp, analysis::compute_powers_vfp,
                         nullptr, nullptr};

// The NEON table does the arithmetic with NEON under a guard that gives the
// VFP table's bits and flags (arch/arm/fpscr_guard_neon32.hpp): the
// transform block by block, the powers and the frame kernels call by call,
// with the VFP table's kernels in their place when the guard fails.
BinOrder transform_neon32(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size < 4) {
        return transform_scalar(data, log2Size);
    }
    transform::fft_stages_neon32(data, log2Size);
    return BinOrder::bitReversed;
}

std::uint32_t powers_neon32(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power) {
    return transform::neon32::run_guarded([=] { return analysis::compute_powers_neon32(spectrum, order, power); },
                                          [=] { return analysis::compute_powers_vfp(spectrum, order, power); });
}

// The VFP table's pipeline, called directly: what run_frame_pipeline does
// with it, without the indirect calls through which the guard would seem
// to call itself.
std::uint32_t frame_powers_vfp(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power) {
    analysis::window_frame(frame, work);
    transform::fft_stages_scalar(work, analysis::kFrameStages);
    return analysis::compute_powers_vfp(work, BinOrder::bitReversed, power);
}

std::uint32_t frame_spectrum_vfp(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power) {
    analysis::window_frame(frame, spectrum);
    transform::fft_stages_scalar(spectrum, analysis::kFrameStages);
    transform::bit_reverse_permute_moves(spectrum, analysis::kFrameStages);
    return analysis::compute_powers_vfp(spectrum, BinOrder::natural, power);
}

std::uint32_t frame_powers_neon32(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power) {
    return transform::neon32::run_guarded([=] { return analysis::frame_powers_neon32(frame, work, power); },
                                          [=] { return frame_powers_vfp(frame, work, power); });
}

std::uint32_t frame_spectrum_neon32(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power) {
    return transform::neon32::run_guarded([=] { return analysis::frame_spectrum_neon32(frame, spectrum, power); },
                                          [=] { return frame_spectrum_vfp(frame, spectrum, power); });
}

constexpr KernelSet kNeon32{"neon32", runs_everywhere, transform_neon32, natural_order_vfp, powers_neon32,
                            frame_powers_neon32, frame_spectrum_neon32};

constexpr const KernelSet* kCompiledSets[] = {&kScalar, &kVfp, &kNeon32};
#else
constexpr const KernelSet* kCompiledSets[] = {&kScalar};
#endif

std::atomic<const KernelSet*> g_active{nullptr};

}  // namespace

std::span<const KernelSet* const> runnable_kernel_sets() {
    std::size_t count = 0;
    while (count < std::size(kCompiledSets) && kCompiledSets[count]->runs_here()) {
        ++count;
    }
    return std::span<const KernelSet* const>(kCompiledSets, count);
}

const KernelSet& active_kernels() {
    const KernelSet* active = g_active.load(std::memory_order_relaxed);
    if (active == nullptr) {
        active = runnable_kernel_sets().back();
        g_active.store(active, std::memory_order_relaxed);
    }
    return *active;
}

void transform_in_natural_order(const KernelSet& kernels, ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size == 0) {
        return;
    }
    if (kernels.transform(data, log2Size) == BinOrder::bitReversed) {
        kernels.natural_order(data, log2Size);
    }
}

}  // namespace toneprobe
