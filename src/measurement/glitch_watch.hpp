// The glitch detectors of a stream, one per analysed channel, fed the same
// interleaved blocks as the analyser and searching from the first frame's
// start on: what the tool's `analyze --glitches`, its live commands and the
// Python package all run.  Each glitch goes to a sink as soon as it is
// settled; the watch itself keeps only a bounded summary (every glitch
// counted by kind, the first kGlitchesListed of them), so memory does not
// grow with the stream or with the number of glitches.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyser.hpp"
#include "glitches.hpp"
#include "tally.hpp"

namespace toneprobe::measure {

// The glitches a summary lists; the rest are only counted.
inline constexpr std::size_t kGlitchesListed = 100;

// A glitch and the channel it was found in.
struct ChannelGlitch {
    unsigned channel = 0;
    Glitch glitch;
};

// Receives each glitch once it is settled, in order of start per channel.
class GlitchSink {
public:
    virtual ~GlitchSink() = default;
    virtual void on_glitch(const ChannelGlitch& glitch) = 0;
};

// How one analysed channel was searched.
struct ChannelSearch {
    unsigned channel = 0;
    std::optional<double> tone_hz;       // empty: the channel was never searched
    std::optional<std::uint64_t> start;  // the first sample searched, where its tone starts
    bool below_range = false;            // not searched: its tone lies below 4 bins
};

struct GlitchSummary {
    std::vector<ChannelGlitch> listed;                       // the first kGlitchesListed, as found
    std::array<std::uint64_t, kGlitchKindNames.size()> counts{};  // every glitch, indexed by GlitchKind
    std::vector<ChannelSearch> channels;                     // one per analysed channel, in plan order

    std::uint64_t total() const;
    std::uint64_t omitted() const { return total() - listed.size(); }
    bool all_searched() const;
};

// Fails `verdict` for what the search found: reason glitch for any glitch,
// no_glitch_search for a channel that could not be searched.
void judge_glitches(const GlitchSummary& summary, Verdict& verdict);

class GlitchWatch {
public:
    // `from`: the first sample (per channel) of the stream to search;
    // `until`: one past the last (frames_end); samples fed outside them
    // are passed over.
    GlitchWatch(std::uint32_t sampleRate, unsigned channels, const std::vector<ChannelPlan>& plans,
                std::uint64_t from, std::uint64_t until = std::numeric_limits<std::uint64_t>::max());

    // A block of the stream, in order; `sink` receives what was settled.
    void feed(std::span<const std::int16_t> interleaved, GlitchSink& sink);
    void finish(GlitchSink& sink);

    // What was found so far, and how each channel is searched so far.
    const GlitchSummary& summary() const { return summary_; }

    // After finish(): one line for each channel that was not searched, or
    // whose search began after the first frame's start.
    std::vector<std::string> notes() const;

private:
    void collect(std::size_t detector, GlitchSink& sink);

    std::uint32_t sampleRate_;
    unsigned channels_;
    std::uint64_t from_;
    std::uint64_t until_;
    std::uint64_t seen_ = 0;  // sample frames fed
    std::vector<unsigned> watched_;
    std::vector<GlitchDetector> detectors_;
    std::vector<Glitch> events_;
    GlitchSummary summary_;
};

}  // namespace toneprobe::measure
