// What `toneprobe loopback` plays and records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "live_stream_options.hpp"
#include "response_options.hpp"
#include "store_options.hpp"

namespace toneprobe::cli {

struct LoopbackOptions : LiveStreamOptions {
    std::string output;         // the output device: its index or part of its name; empty: the default
    std::vector<double> freqs;  // one for every channel, or one per channel; empty: the expected ones, or 1 kHz
    double levelDbfs = -12.0;   // the tone's peak
    double seconds = 2.0;       // the tone's length
    double settleSeconds = 0.0;  // of the tone, left out of the frames
    std::string saveDir;         // keep the recording there
    std::optional<double> gapAtSeconds;  // splice silence into the played tone, to prove the path and the detector
    double gapMs = 0;
    StoreOptions store;  // --store, and who, where and with what
    // What analyze needs to judge the kept tone as loopback judged it.
    std::vector<std::string> judgingArguments;
    // --sweep or --steps: the stimulus played instead of the tone, and how
    // its recording is judged and reported, as response would judge it
    // (its files unused).  Stimulus kind None: the tone.
    ResponseOptions response;
};

}  // namespace toneprobe::cli
