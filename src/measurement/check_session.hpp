// One check of one stream, whatever it comes from (a file, a pipe, a
// device, a numpy array): the analyser and, when asked for, the glitch
// watch, fed the same blocks, and at the end the stream's verdict as every
// front end reports it.  The front ends only read their source, feed it
// here and write what comes back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyser.hpp"
#include "glitch_watch.hpp"
#include "tally.hpp"

namespace toneprobe::measure {

// Receives each frame as it completes and each glitch once it is settled;
// a sink that wants only the frames leaves on_glitch as it is.
class CheckSink : public FrameSink, public GlitchSink {
public:
    void on_glitch(const ChannelGlitch&) override {}
};

// One analysed channel's count and its own verdict: its frames under the
// requirement (glitches fail the stream, not a channel).
struct ChannelResult {
    unsigned channel = 0;
    Tally tally;
    Verdict verdict;
};

struct SessionResult {
    std::vector<ChannelResult> channels;  // one per plan, in plan order
    Tally total;                          // the channels' tallies added
    // The stream's: every channel's frames pass (judge_channels), no glitch
    // was found (reason glitch) and every channel could be searched
    // (no_glitch_search), when glitches were looked for.
    Verdict verdict;
    std::optional<GlitchSummary> glitches;  // when looked for
    // After finish(): the glitch watch's notes, then, when no frame was
    // analysed, why (no_frame_note).
    std::vector<std::string> notes;
    std::uint64_t samples_seen = 0;  // per channel
};

// The result of channels that were never analysed (a session refused):
// each with no frame and failing for no_frames; the stream, which was not
// judged, fails with no reason.
SessionResult unanalysed(const std::vector<ChannelPlan>& plans, const Requirement& requirement);

class CheckSession {
public:
    // The analyser's arguments (it throws std::invalid_argument for what
    // it refuses), what share of frames must pass, and whether to look for
    // glitches from the first frame's start to the last frame's end.
    CheckSession(std::uint32_t sampleRate, unsigned channels, std::vector<ChannelPlan> plans,
                 FrameSelection selection, Requirement requirement, bool glitches);

    // A block of whole interleaved sample frames, in stream order, with the
    // places of the samples its source had no value for (Analyser::feed);
    // `sink` receives the frames it completes and the glitches it settles.
    void feed(std::span<const std::int16_t> interleaved, CheckSink& sink, std::span<const std::size_t> invalidAt = {});

    // The selection's frames have all been analysed: a source may stop.
    bool done() const { return analyser_.done(); }

    const std::vector<ChannelPlan>& plans() const { return analyser_.plans(); }

    // The frames counted so far, one per plan, in plan order.
    std::span<const Tally> tallies() const { return analyser_.tallies(); }

    // What the blocks fed so far give, without ending the stream: glitches
    // still open are not in it, and there are no notes.  For a stream that
    // broke off, whose frames reported before still count.
    SessionResult so_far() const;

    // Ends the stream: `sink` receives the glitches still open, and the
    // result is final.  Feed nothing after it.
    SessionResult finish(CheckSink& sink);

private:
    std::uint32_t sampleRate_;
    FrameSelection selection_;
    Requirement requirement_;
    Analyser analyser_;
    std::optional<GlitchWatch> watch_;
};

}  // namespace toneprobe::measure
