// What `toneprobe monitor` listens to, and for how long.
#pragma once

#include "live_stream_options.hpp"

namespace toneprobe::cli {

struct MonitorOptions : LiveStreamOptions {
    double seconds = 0;  // how long to listen; 0: until Ctrl-C
};

}  // namespace toneprobe::cli
