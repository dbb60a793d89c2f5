// Runs the library over the chosen 4096-sample frames of one channel and
// keeps its results and verdicts frame by frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio_input.hpp"
#include "toneprobe.h"

namespace toneprobe::cli {

inline constexpr std::uint64_t kFrameLength = TONEPROBE_FRAME_LENGTH;

// Which frames: the first starts at `offset`, each next one `hop` samples
// later; `count` frames, or as many as fit when it is not given.
struct FrameSelection {
    std::uint64_t offset = 0;
    std::uint64_t hop = kFrameLength;
    std::optional<std::uint64_t> count;
};

// The verdicts asked for: FreqCheck against a target and MagnitudeCheck
// with level limits.
struct Checks {
    std::optional<std::uint32_t> expectHz;
    std::optional<std::uint32_t> low;
    std::optional<std::uint32_t> high;
    bool magnitude() const { return low.has_value() && high.has_value(); }
};

struct FrameResult {
    std::uint64_t index = 0;
    std::uint64_t start = 0;     // first sample of the frame
    std::uint32_t peakBin = 0;   // ApplyFFT: strongest of bins 1 ... 2047
    HarmonicFreqs freqs{};       // ApplyFFT256: fundamental, 2nd, 3rd in Hz
    HarmonicPowers powers{};     // ApplyFFT256: their powers
    std::optional<bool> freqPass;       // FreqCheck, when asked for
    std::optional<bool> magnitudePass;  // MagnitudeCheck, when asked for
};

struct Analysis {
    std::vector<FrameResult> frames;
    Checks checks;
    std::uint64_t freqPassed = 0;       // frames that passed FreqCheck
    std::uint64_t magnitudePassed = 0;  // frames that passed MagnitudeCheck
    // Every requested verdict passed on every frame (true when none was asked).
    bool passed() const;
};

// The frames' first samples.  Throws ToolError naming the input when not
// even one frame fits, or when more frames are asked for than fit.
std::vector<std::uint64_t> frame_starts(const AudioInput& input, const FrameSelection& selection);

// Analyses each frame with ApplyFFT256 and ApplyFFT and applies the checks.
Analysis analyse_frames(const AudioInput& input, const std::vector<std::uint64_t>& starts, const Checks& checks);

// ApplyFFT's power array (bins 0 ... 2047) of the frame starting at `start`,
// for the spectrum picture.
std::vector<std::uint32_t> frame_power_spectrum(const AudioInput& input, std::uint64_t start);

// Level of `power` relative to `fundamental` in dB: 10 log10(P / P0).
// -infinity for a power of 0; nothing when the fundamental itself is 0.
std::optional<double> level_db(std::uint32_t power, std::uint32_t fundamental);

}  // namespace toneprobe::cli
