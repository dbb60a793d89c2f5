// The glitch detectors of a stream, one per analysed channel, fed the same
// interleaved blocks as the analyser and searching from the first frame's
// start on: what the tool's `analyze --glitches`, its live commands and the
// Python package all run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analyser.hpp"
#include "glitches.hpp"

namespace toneprobe::measure {

// A glitch and the channel it was found in.
struct ChannelGlitch {
    unsigned channel = 0;
    Glitch glitch;
};

class GlitchWatch {
public:
    // `from`: the first sample (per channel) of the stream to search;
    // samples fed before it are passed over.
    GlitchWatch(std::uint32_t sampleRate, unsigned channels, const std::vector<ChannelPlan>& plans,
                std::uint64_t from);

    // A block of the stream, in order; `found` receives what was settled.
    void feed(std::span<const std::int16_t> interleaved, std::vector<ChannelGlitch>& found);
    void finish(std::vector<ChannelGlitch>& found);

    // After finish(): one line for each channel whose first frame held no
    // steady tone to watch.
    std::vector<std::string> notes() const;

private:
    void collect(std::size_t detector, std::vector<ChannelGlitch>& found);

    unsigned channels_;
    std::uint64_t from_;
    std::uint64_t seen_ = 0;  // sample frames fed
    std::vector<unsigned> watched_;
    std::vector<GlitchDetector> detectors_;
    std::vector<Glitch> events_;
};

}  // namespace toneprobe::measure
