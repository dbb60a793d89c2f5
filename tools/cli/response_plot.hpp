// An SVG picture of a judged response: response_db against log frequency
// with the mask's upper and lower curves, and on a second axis thd_db and
// hohd_db with their limit curves; the failing points marked.
#pragma once

#include <string>

#include "response_mask.hpp"

namespace toneprobe::cli {

struct ResponsePlot {
    std::string title;  // what the picture shows, in words
    double f1Hz = 0;    // the frequency axis: the stimulus's range
    double f2Hz = 0;
    const measure::SweepResponse& response;
    const measure::ResponseMask& mask;
    const measure::MaskVerdict& verdict;
};

// A complete, standalone SVG document.
std::string render_response_svg(const ResponsePlot& plot);

}  // namespace toneprobe::cli
