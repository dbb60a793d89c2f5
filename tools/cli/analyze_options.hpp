// What `toneprobe analyze` was asked to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis_settings.hpp"
#include "output_format.hpp"
#include "sample_source.hpp"
#include "store_options.hpp"

namespace toneprobe::cli {

struct AnalyzeOptions {
    std::vector<std::string> files;  // empty: the built-in test tone; "-": standard input
    sources::OpenOptions open;
    std::string planPath;  // empty: no test plan
    SettingsLayer given;   // what the command line itself sets
    OutputFormat output = OutputFormat::Text;
    std::string plotPath;  // empty: no picture
    std::uint64_t plotFrame = 0;
    std::string saveDir;  // empty: failing frames are not kept
    std::uint64_t saveLimit = 100;
    unsigned jobs = 1;
    bool glitches = false;  // also look for glitches and dropouts in each analysed channel's tone
    StoreOptions store;
    // The arguments that set how the inputs are judged (--NAME=VALUE or a
    // flag's --NAME), as given: what a stored run keeps to be judged again.
    std::vector<std::string> judgingArguments;
};

}  // namespace toneprobe::cli
