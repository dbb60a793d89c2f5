// The stimulus of a response measurement as the command line gives it: the
// synchronised sweep or the stepped sine of the measurement layer's
// sweep.hpp, with its level, silences and timing.  `generate` writes it;
// `response` analyses a recording of it, made again from the same
// parameters.
#pragma once

#include <string>

#include "sweep.hpp"

namespace toneprobe::cli {

enum class StimulusKind { None, Sweep, Steps };

struct StimulusOptions {
    StimulusKind kind = StimulusKind::None;
    measure::SweepParameters sweep;  // kind Sweep; its sample_rate is the file's
    measure::StepParameters steps;   // kind Steps; its sample_rate is the file's
    // As given, until the command line is finished: "F1:F2".
    std::string sweepRange;
    std::string stepsRange;
};

}  // namespace toneprobe::cli
