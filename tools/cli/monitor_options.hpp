// What `toneprobe monitor` listens to, and for how long.
#pragma once

#include <string>

#include "live_stream_options.hpp"

namespace toneprobe::cli {

struct MonitorOptions : LiveStreamOptions {
    double seconds = 0;  // how long to listen; 0: until Ctrl-C
    std::string saveDir;  // never given: monitor has no --save
};

}  // namespace toneprobe::cli
