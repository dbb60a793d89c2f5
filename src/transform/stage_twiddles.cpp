#include "stage_twiddles.hpp"

namespace toneprobe::transform {

// Read-only data, computed by the compiler.
constexpr StageTwiddleTable kStageTwiddles = make_stage_twiddle_table();

}  // namespace toneprobe::transform
