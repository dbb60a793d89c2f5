// Where the kernels of the kernel table leave the bins of a transform and
// where the power kernels read them from.
#pragma once

namespace toneprobe {

// Bin k of a transform lies at element k, or at element reverse(k), the
// bit reversal of k's log2Size bits.
enum class BinOrder { natural, bitReversed };

}  // namespace toneprobe
