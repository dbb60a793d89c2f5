// An SVG picture of a judged response: response_db against log frequency
// with the mask's upper and lower curves, and on a second axis thd_db and
// hohd_db with their limit curves; the failing points marked.
#pragma once

#include <string>

#include "response_mask.hpp"
#include "response_report.hpp"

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

// The picture of a judged recording, titled with its name and channel, over
// its stimulus's range.
std::string response_svg(const ResponseResult& result, const measure::ResponseMask& mask);

}  // namespace toneprobe::cli
