// The three ways `analyze` prints its results.  Each builds the complete
// output as a string; nothing reaches standard output until every frame
// has been analysed and every file written.
#pragma once

#include <string>

#include "audio_input.hpp"
#include "frame_analysis.hpp"

namespace toneprobe::cli {

struct Report {
    const AudioInput& input;
    const FrameSelection& selection;
    const Analysis& analysis;
};

// An aligned table, one row a frame, with a header and summary lines.
std::string text_report(const Report& report);

// One JSON document: the input's properties, the settings, every frame and
// the summary.
std::string json_report(const Report& report);

// A header row and one row a frame.
std::string csv_report(const Report& report);

// When a frame starts, in seconds from the start of the input.
inline double start_seconds(std::uint64_t start, std::uint32_t sampleRate) {
    return static_cast<double>(start) / static_cast<double>(sampleRate);
}

}  // namespace toneprobe::cli
