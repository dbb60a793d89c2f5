// What `loopback` and `monitor` share: the input device, the stream's format
// and what the recording is judged against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis_settings.hpp"
#include "output_format.hpp"

namespace toneprobe::cli {

struct LiveStreamOptions {
    std::string input;  // an input device: its index or part of its name; empty: the default
    std::uint32_t rate = 48000;
    unsigned channels = 1;  // recorded (and played) channels
    std::string planPath;
    SettingsLayer given;
    OutputFormat output_format = OutputFormat::Text;
    std::size_t ringFrames = 0;  // 0: two seconds of frames
};

}  // namespace toneprobe::cli
