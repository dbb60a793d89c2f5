// What `toneprobe response` was asked: the recordings, the stimulus they
// hold (or a plan that names it), how the points are read and printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output_format.hpp"
#include "sample_source.hpp"
#include "stimulus_options.hpp"
#include "store_options.hpp"

namespace toneprobe::cli {

struct ResponseOptions {
    std::vector<std::string> files;  // "-": standard input
    sources::OpenOptions open;
    unsigned channel = 0;         // the channel of each recording that is judged
    StimulusOptions stimulus;     // kind None: the plan's
    std::string planPath;         // empty: no plan
    std::optional<unsigned> resolutionPerOctave;  // --resolution 1/N
    std::optional<unsigned> smoothingPerOctave;   // --smoothing 1/N
    std::optional<double> minLevelDbfs;
    OutputFormat output = OutputFormat::Text;
    std::string plotPath;  // empty: no picture
    StoreOptions store;    // --store and who, where and on what
    std::vector<std::string> judgingArguments;  // the arguments that set how a recording is judged, as given
};

}  // namespace toneprobe::cli
