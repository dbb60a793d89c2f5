// The kernels this CPU runs, as one table: the transform's passes, the bin
// powers, the order in which the transform leaves the bins and, in some
// tables, the whole pipeline of a frame whose spectrum is not kept.  There is
// one table per instruction set, and one place (active_kernels) picks the
// table once for the exported transform and the frame pipeline alike.
// Every kernel of every table does the portable code's float operations,
// rounded the same way, only in another order or several at a time (a frame
// kernel also leaves out what cannot change a power, see
// arch/x86/frame_kernels_avx512.cpp), so all tables give the same bits (the
// internal tests run each one the CPU can).
#pragma once

#include <cstdint>
#include <span>

#include "bin_order.hpp"
#include "toneprobe.h"

namespace toneprobe {

struct KernelSet {
    const char* name;
    // Whether this CPU runs the set's instructions (asked afresh each call).
    bool (*runs_here)();
    // The tabulated transform of 2^log2Size points, 1 <= log2Size <= 12,
    // leaving the bins in the order it returns.
    BinOrder (*transform)(ComplexFloat* data, std::uint32_t log2Size);
    // Puts the bins of such a transform from bit-reversed into natural order.
    void (*natural_order)(ComplexFloat* data, std::uint32_t log2Size);
    // Writes the powers of bins 0 ... 2047 of a 4096-point transform whose
    // bins lie in `order`, and returns the highest power among bins
    // 1 ... 2047.
    std::uint32_t (*powers)(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
    // Where not null, the whole pipeline of a 4096-sample frame whose
    // spectrum is not kept, with the same powers and the same return as the
    // three kernels above after the DC removal and the window; `work`
    // (4096 elements) holds nothing meaningful afterwards.
    std::uint32_t (*frame_powers)(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power);
    // Where not null, the same for a frame whose spectrum is kept: it is left
    // in `spectrum`, in natural order, with the bits of the kernels above.
    std::uint32_t (*frame_spectrum)(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power);
};

// The fastest table this CPU runs.  The choice is made on the first call
// and cached in one atomic pointer: besides ApplyFFT256's work buffer, the
// only mutable state of the library.  Choosing is idempotent, so threads
// that race on the first call at worst choose twice; no lock, no start-up
// code.
const KernelSet& active_kernels();

// Every table this build and CPU can run, the portable one first: the
// build's tables up to the first that the CPU does not run (each needs
// what the one before it needs).
std::span<const KernelSet* const> runnable_kernel_sets();

// The transform of 2^log2Size points, 0 <= log2Size <= 12, with the bins
// put in natural order.
void transform_in_natural_order(const KernelSet& kernels, ComplexFloat* data, std::uint32_t log2Size);

}  // namespace toneprobe
