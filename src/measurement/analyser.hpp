// The analyser: a state made once per stream, fed blocks of interleaved
// 16-bit samples of any size from any source, that hands out one judged
// result per frame as soon as the frame is complete.  It never holds more
// than one frame per analysed channel, so memory does not grow with the
// stream's length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_measurement.hpp"
#include "limits.hpp"
#include "tally.hpp"

namespace toneprobe::measure {

// Which frames of each analysed channel: the first starts at `offset` plus
// `skip_seconds` (rounded to the nearest sample), each next one `hop`
// samples later (hop > 0; hops below 4096 overlap, above it leave gaps);
// `count` frames, or as many as the stream holds.
struct FrameSelection {
    std::uint64_t offset = 0;
    double skip_seconds = 0;
    std::uint64_t hop = kFrameLength;
    std::optional<std::uint64_t> count;
};

// The first frame's first sample, per channel: offset plus skip_seconds
// at `sampleRate`, rounded to the nearest sample (halves away from zero),
// saturating at 2^64 - 1 (a start that is never reached).  The glitch
// search and the reports start where the analyser does through it.
std::uint64_t first_frame_start(const FrameSelection& selection, std::uint32_t sampleRate);

// One past the last frame's last sample, per channel: where `count` frames
// from first_frame_start end, saturating at 2^64 - 1, which is also the end
// without a count.  The glitch search ends there too, so that it covers
// the frames analysed whatever blocks they were read in.
std::uint64_t frames_end(const FrameSelection& selection, std::uint32_t sampleRate);

// The note for a stream that ended before its first frame: "48000 samples
// per channel; the first frame needs 48096 from the start", "needs more
// than 18446744073709551615" where the first frame ends past 2^64 - 1.
std::string no_frame_note(std::uint64_t samplesSeen, const FrameSelection& selection, std::uint32_t sampleRate);

// One analysed channel and what its frames are judged against.
struct ChannelPlan {
    unsigned channel = 0;  // index in the interleaved stream, from 0
    Limits limits;
};

struct FrameReport {
    unsigned channel = 0;
    std::uint64_t index = 0;  // among this channel's analysed frames, from 0
    std::uint64_t start = 0;  // the frame's first sample, per channel, from the stream's start
    double start_s = 0;       // start / sampleRate
    FrameMeasurement measurement;
    Judgement judgement;
};

// Receives each frame as it completes, with the frame's samples (valid for
// the call only).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void on_frame(const FrameReport& report, std::span<const std::int16_t, kFrameLength> samples) = 0;
};

class Analyser {
public:
    // `channels`: the stream's channel count (interleaving); `plans`: the
    // channels to analyse, each at most once.  Throws std::invalid_argument
    // for a sample rate of 0, no channels, no plans, a channel out of range
    // or repeated, a hop of 0, a negative or non-finite skip, a count of 0,
    // limits given by halves (low without high, one level bound), low not
    // below high, a tolerance without expect_hz or negative or non-finite, a
    // NaN limit, a limit in dB not above -400 and up to 400, or a level
    // range whose minimum is above its maximum.  A first frame
    // start beyond 2^64 - 1 samples is allowed: no frame ever starts.
    Analyser(std::uint32_t sampleRate, unsigned channels, std::vector<ChannelPlan> plans, FrameSelection selection);

    // Feeds whole interleaved sample frames (interleaved.size() a multiple
    // of the channel count; throws std::invalid_argument otherwise).
    // `invalidAt`: the indices in `interleaved`, ascending, of samples the
    // source had no value for (its invalid_in_block()); each frame counts
    // its own as invalid_samples (throws std::invalid_argument for an index
    // out of the block or out of order).  Calls sink.on_frame for every
    // frame completed by this block, channel by channel in plan order
    // within each frame position.  The reports do not depend on how the
    // stream is cut into blocks.  An exception from the sink propagates and
    // leaves the analyser unfit to be fed again.
    void feed(std::span<const std::int16_t> interleaved, FrameSink& sink,
              std::span<const std::size_t> invalidAt = {});

    // True once `count` frames per channel have been reported: a source may
    // stop reading.
    bool done() const;

    const std::vector<ChannelPlan>& plans() const { return plans_; }
    std::uint64_t samples_seen() const { return samplesSeen_; }  // per channel

    // Counts of the frames reported so far, one per plan, in plan order.
    std::span<const Tally> tallies() const { return tallies_; }

private:
    struct ChannelState {
        std::array<std::int16_t, kFrameLength> window{};
        std::size_t filled = 0;       // samples of `window` in use
        std::uint64_t skipping = 0;   // samples still to drop before the next frame
        std::uint64_t nextStart = 0;  // first sample of the frame being filled
        std::uint64_t reported = 0;
        std::vector<std::uint16_t> invalid;  // places in `window` of samples with no value, ascending
    };

    void report_frames(FrameSink& sink);  // the frame position every channel has just completed

    std::uint32_t sampleRate_;
    unsigned channels_;
    std::vector<ChannelPlan> plans_;
    FrameSelection selection_;
    std::vector<ChannelState> states_;
    std::vector<std::size_t> planOfChannel_;  // per stream channel: its plan's index, or plans_.size()
    std::vector<Tally> tallies_;
    std::uint64_t samplesSeen_ = 0;
};

}  // namespace toneprobe::measure
