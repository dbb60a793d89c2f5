// What `toneprobe generate` writes: one tone per channel, with what is added
// to it, or a response measurement's stimulus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stimulus_options.hpp"

namespace toneprobe::cli {

struct Harmonic {
    unsigned number = 2;     // 2: the second harmonic
    double levelDb = -40.0;  // relative to the fundamental
};

struct GenerateOptions {
    std::vector<double> freqs;  // one for every channel, or one per channel
    double amplitude = 10000;   // peak, in 16-bit units
    std::vector<Harmonic> harmonics;
    std::optional<double> noiseDbfs;  // white noise RMS, dBFS
    std::uint64_t seed = 1;
    std::uint32_t rate = 48000;
    double seconds = 1;
    unsigned channels = 1;
    bool raw = false;  // headerless 16-bit little-endian PCM instead of WAV
    std::string out;   // "-": standard output
    StimulusOptions stimulus;  // a sweep or stepped sine instead of the tones
};

}  // namespace toneprobe::cli
