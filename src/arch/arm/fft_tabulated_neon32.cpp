// The tabulated transform with 32-bit Arm NEON (split4_neon32.hpp), guarded
// block by block (fpscr_guard_neon32.hpp) so that its bits are those of the
// portable transform on the VFP unit.  Data holding a NaN or an infinity,
// and a caller's rounding mode, flush-to-zero or default NaN, go to the VFP
// unit whole.
#include <arm_neon.h>

#include "codegen.hpp"
#include "fpscr_guard_neon32.hpp"
#include "split4_neon32.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::transform {
namespace neon32 {
namespace {

// Whether any part is a NaN or an infinity: its bits, as an integer, at
// least 0x7f800000 (positive) or, unsigned, at least 0xff800000
// (negative).  Integer operations raise no flag.
bool has_non_finite(const ComplexFloat* data, std::uint32_t size) {
    int32x4_t highestSigned = vdupq_n_s32(0);
    uint32x4_t highestUnsigned = vdupq_n_u32(0);
    // Unrolled, the loop's own instructions are shared by four loads.
    TONEPROBE_UNROLL(4)
    for (std::uint32_t i = 0; i < size; i += 4) {
        // Four elements per load; which part goes where does not matter.
        const float32x4x2_t parts = vld2q_f32(&data[i].re);
        for (const float32x4_t part : parts.val) {
            highestSigned = vmaxq_s32(highestSigned, vreinterpretq_s32_f32(part));
            highestUnsigned = vmaxq_u32(highestUnsigned, vreinterpretq_u32_f32(part));
        }
    }
    const int32x2_t signedPairs = vpmax_s32(vget_low_s32(highestSigned), vget_high_s32(highestSigned));
    const uint32x2_t unsignedPairs = vpmax_u32(vget_low_u32(highestUnsigned), vget_high_u32(highestUnsigned));
    return vget_lane_s32(vpmax_s32(signedPairs, signedPairs), 0) >= 0x7f800000 ||
           vget_lane_u32(vpmax_u32(unsignedPairs, unsignedPairs), 0) >= 0xff800000u;
}

}  // namespace
}  // namespace neon32

void fft_stages_neon32(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t entry = neon32::read_fpscr();
    if (!neon32::neon_matches_vfp(entry) || neon32::has_non_finite(data, std::uint32_t{1} << log2Size)) {
        fft_stages_scalar(data, log2Size);
        return;
    }
    neon32::BlockGuard guard(entry);
    neon32::run_stages(data, log2Size, guard);
}

void fft_stages_neon32_unguarded(ComplexFloat* data, std::uint32_t log2Size) {
    neon32::NoBlockGuard guard;
    neon32::run_stages(data, log2Size, guard);
}

}  // namespace toneprobe::transform
