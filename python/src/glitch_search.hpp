// The glitch detectors of an analysis, one per analysed channel, fed the
// same interleaved blocks as the analyser and searching from the first
// frame's start on, as `toneprobe analyze --glitches` searches a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analyser.hpp"
#include "glitches.hpp"

namespace toneprobe::python {

// A glitch and the channel it was found in.
struct ChannelGlitch {
    unsigned channel = 0;
    measure::Glitch glitch;
};

class GlitchSearch {
public:
    // `from`: the first sample (per channel) to search; samples fed before
    // it are passed over.
    GlitchSearch(std::uint32_t sampleRate, unsigned channels, const std::vector<measure::ChannelPlan>& plans,
                 std::uint64_t from);

    // A block of the stream, in order.
    void feed(std::span<const std::int16_t> interleaved);
    // The end of the stream: the events still open or pending.
    void finish();

    const std::vector<ChannelGlitch>& found() const { return found_; }
    // After finish(): one line for each channel whose first frame held no
    // steady tone to search.
    std::vector<std::string> notes() const;

private:
    void collect(std::size_t detector);

    unsigned channels_;
    std::uint64_t from_;
    std::uint64_t seen_ = 0;  // sample frames fed
    std::vector<unsigned> searched_;
    std::vector<measure::GlitchDetector> detectors_;
    std::vector<measure::Glitch> events_;
    std::vector<ChannelGlitch> found_;
};

}  // namespace toneprobe::python
