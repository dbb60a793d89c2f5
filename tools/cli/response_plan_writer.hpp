// A plan's [response] table written as TOML, as response_plan.hpp reads
// it back: the stimulus, the grid and the mask.
#pragma once

#include <string>

#include "response.hpp"
#include "response_mask.hpp"
#include "stimulus_options.hpp"

namespace toneprobe::cli {

// `header`: comment lines put first, each without its "# ".  Numbers are
// written so that they read back to the same doubles.
std::string response_plan_toml(const std::string& header, const StimulusOptions& stimulus,
                               const measure::ResponseSettings& settings, const measure::ResponseMask& mask);

}  // namespace toneprobe::cli
