// The guard that makes 32-bit Arm's NEON float arithmetic give exactly what
// the VFP unit gives, or hands the work to the VFP unit.
//
// NEON arithmetic always runs with the "standard FPSCR value" (ARMv7-A/R
// Architecture Reference Manual, "Advanced SIMD and Floating-point
// Extensions", section "Standard FPSCR value"): flush-to-zero, default NaN
// and round to nearest, whatever the FPSCR says.  The VFP unit, as the
// library runs it, keeps subnormals and propagates NaNs.  In round to
// nearest the two give the same value and the same exceptions for every
// operation, except where
//
//  - an input is subnormal: flush-to-zero replaces it by a zero and sets the
//    FPSCR's input denormal cumulative flag IDC (bit 7) (manual, section
//    "Flush-to-zero", and its pseudocode FPUnpack: "if frac32 != Zeros(23)
//    then FPProcessException(FPExc_InputDenorm)");
//  - a result, before rounding, is non-zero and below 2^-126 in magnitude:
//    flush-to-zero replaces it by a zero and sets the underflow cumulative
//    flag UFC (bit 3) (section "Flush-to-zero", pseudocode FPRound: "if
//    fpscr_val.FZ == '1' && exponent < -126 then result = FPZero(sign);
//    FPSCR.UFC = '1'"); an exact zero result never reaches FPRound, so no
//    result is flushed without UFC;
//  - an input is a NaN: NEON returns the default NaN where VFP returns the
//    input NaN (section "NaN handling and the Default NaN"), and a quiet NaN
//    raises no flag;
//  - an input is an infinity: the NaNs it makes (infinity minus infinity,
//    zero times infinity) are the default NaN on both units, but the VFP
//    code's multiply-subtract (vmls, two roundings, not fused) negates its
//    product, NaN included, so the signs of NaNs differ.
//    So inputs holding a NaN or an infinity go to the VFP unit: DIF_FFT
//    scans its data, and a 16-bit frame can hold neither.
//
// So a NEON computation on NaN-free inputs that leaves IDC and UFC clear
// computed the VFP values, and raised the same flags the VFP unit would
// have: inexact, overflow and invalid operation come from the same
// operations on the same values, and the VFP unit raises underflow only on
// a tiny result, which NEON would have flushed.  That is the guard: clear
// the cumulative flags, run NEON, read them; redo the work on the VFP unit
// if IDC or UFC is set.  The caller's own flags are put back afterwards,
// with those the exact (VFP) path would have set added: none of theirs is
// cleared.  qemu models both flags; the internal tests force each case.
//
// In a rounding mode other than to nearest, or with the caller's
// flush-to-zero or default-NaN set, the VFP unit computes something else
// than NEON does, so the work goes to the VFP unit without trying NEON.
#pragma once

#include <cstdint>

namespace toneprobe::transform::neon32 {

// IDC, IXC, UFC, OFC, DZC and IOC: the cumulative exception flags.
constexpr std::uint32_t kCumulativeFlags = 0x9fu;
// IDC and UFC: a NEON operation flushed an input or a result.
constexpr std::uint32_t kFlushFlags = 0x88u;
// RMode (bits 23-22), FZ (24), DN (25): NEON ignores them, VFP obeys them.
constexpr std::uint32_t kVfpControls = 0x03c00000u;

// The memory clobber keeps loads and stores on their side of the access:
// results stored before it were computed before it, and no NEON work that
// starts from memory moves across it.
inline std::uint32_t read_fpscr() {
    std::uint32_t value;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(value) : : "memory");
    return value;
}

inline void write_fpscr(std::uint32_t value) { __asm__ volatile("vmsr fpscr, %0" : : "r"(value) : "memory"); }

// Whether NEON may try the work: the VFP unit would round to nearest, keep
// subnormals and propagate NaNs.
inline bool neon_matches_vfp(std::uint32_t fpscr) { return (fpscr & kVfpControls) == 0; }

// The whole computation `neon` under the guard, and `exact` (the VFP
// path, which gives the same results) in its place when NEON flushed
// something or cannot match the VFP unit.  Both write their results to
// memory and return a value computed from them; `neon` must not read a NaN or an
// infinity.
template <typename Neon, typename Exact>
auto run_guarded(Neon neon, Exact exact) {
    const std::uint32_t entry = read_fpscr();
    if (!neon_matches_vfp(entry)) {
        return exact();
    }
    const std::uint32_t cleared = entry & ~kCumulativeFlags;
    write_fpscr(cleared);
    auto result = neon();
    std::uint32_t raised = read_fpscr();
    if ((raised & kFlushFlags) != 0) {
        write_fpscr(cleared);
        result = exact();
        raised = read_fpscr();
    }
    write_fpscr(entry | (raised & kCumulativeFlags));
    return result;
}

// The guard block by block, for the in-place transform, whose input cannot
// be kept for a redo of the whole call (it is the caller's array, and the
// transform has no buffer of its size): a pass computes a block in NEON
// registers and asks `clean` before storing it; when it is not, the pass
// redoes the block on the VFP unit from memory, which still holds the
// block's input, through `redo`.
class BlockGuard {
public:
    // Clears the cumulative flags; `entry` is the FPSCR as the caller left it.
    explicit BlockGuard(std::uint32_t entry) : entry_(entry), cleared_(entry & ~kCumulativeFlags) {
        write_fpscr(cleared_);
    }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;

    // Whether the NEON work since the last check flushed nothing.  Each value
    // is the block's result, so that the work is done before the flags are
    // read.
    template <typename... Vectors>
    bool clean(const Vectors&... results) {
        (computed(results), ...);
        const std::uint32_t now = read_fpscr();
        if ((now & kFlushFlags) != 0) {
            return false;
        }
        sinceCleared_ = now;
        return true;
    }

    // Runs the block on the VFP unit in place of the NEON work that set a
    // flush flag.  The flags of the clean blocks before it are kept, those of
    // the failed NEON block dropped, and the VFP block's own added.
    template <typename Block>
    void redo(Block vfpBlock) {
        exact_ |= sinceCleared_;
        write_fpscr(cleared_);
        vfpBlock();
        exact_ |= read_fpscr();
        write_fpscr(cleared_);
        sinceCleared_ = 0;
    }

    // Puts the caller's flags back, with those the exact path would have set.
    ~BlockGuard() { write_fpscr(entry_ | ((exact_ | read_fpscr()) & kCumulativeFlags)); }

private:
    // An empty statement that needs `value` in a register: the value is
    // computed before it, and volatile statements keep their order.
    template <typename Vector>
    static void computed(const Vector& value) {
        __asm__ volatile("" : : "w"(value.re), "w"(value.im));
    }

    std::uint32_t entry_;
    std::uint32_t cleared_;
    std::uint32_t sinceCleared_ = 0;
    std::uint32_t exact_ = 0;
};

// For the frame kernels, whose whole call is guarded instead.
struct NoBlockGuard {
    template <typename... Vectors>
    static constexpr bool clean(const Vectors&...) {
        return true;
    }
    template <typename Block>
    static void redo(Block) {}
};

}  // namespace toneprobe::transform::neon32
