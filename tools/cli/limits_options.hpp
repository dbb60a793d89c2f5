// What `toneprobe limits` was asked: the golden recordings and how they are
// read (as `response` reads recordings), how wide the mask is made, and the
// plan it is written to.
#pragma once

#include <optional>
#include <string>

#include "response_options.hpp"

namespace toneprobe::cli {

struct LimitsOptions {
    ResponseOptions recordings;  // the goldens, the stimulus, the plan and the grid; no report or picture
    double k = 3.0;              // standard deviations either side of the mean
    double floorDb = 1.0;        // the least half-width
    std::optional<double> referenceHz;  // a floating mask, normalised here
    std::string out;                    // the plan written; "-": standard output
};

}  // namespace toneprobe::cli
