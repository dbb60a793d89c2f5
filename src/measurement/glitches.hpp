// Glitches and dropouts in a steady tone: where one channel's tone is
// interrupted, with the time, kind and duration of each event.
//
// How a stream is read
// --------------------
// Reference.  The first stretch of 4096 samples (one frame) that holds a
//   steady tone teaches the detector the tone: its frequency (the figures'
//   frequency_hz), its amplitude (the median of the stretch's block
//   amplitudes) and the spread of the prediction residual (its median
//   absolute value / 0.6745), all robust to a short fault inside that
//   stretch.  The stretches tried start every 2048 samples; one holds a
//   steady tone when its level is -60 dBFS or more, 15 dB above its noise,
//   its frequency_hz is within what the figures measure (4 bins and up:
//   46.9 Hz at 48 kHz), the tone's level (from the median block amplitude)
//   is within 3 dB of the stretch's, and at least 3/4 of its blocks are
//   within 3 dB of that median (the residual's spread is read in those).  Until one does, the detector is unarmed and
//   reports nothing (armed() says so, and below_range() when the tone was
//   steady but too low).  Once armed it searches from the start of the
//   stretch tried before the one it learnt from (the first one when that
//   was the first), so a recording that starts with silence is searched
//   from its tone's start on.
// Start.  When the first blocks searched are more than 3 dB below the
//   tone (silence, a fade-in), the tone starts at the first block that is
//   not: what comes before it, and within one block after it (the onset),
//   is the tone's start, not an event.  start() gives that sample.
// Blocks.  The tone is demodulated at its frequency over blocks of the
//   shortest whole number of periods that lasts at least 1 ms (48 samples
//   for 1 kHz at 48 kHz): each block gives an amplitude and a phase.
// Residual.  r[n] = x[n] - 2 cos(w) x[n-1] + x[n-2] is zero for a pure
//   tone of angular frequency w; a fault makes it jump at the very sample.
// Drift.  A tone whose frequency drifts turns its block phases at a steady
//   rate: the median of the last 16 steady blocks' phase steps (from 16
//   steps of 0 at first: the learnt frequency's).  Phases are
//   compared after taking that rate out, so a tone that wanders slowly by
//   up to about 5% of its frequency (+/-20 Hz at 1 kHz over a second or
//   more) gives no phase_jump; the blocks stay those of the learnt
//   frequency, so further off its phases ripple and may read as jumps.
//
// Kinds (as printed)
// ------------------
// zeros          a run of at least 8 samples (and 0.25 ms) that are exactly 0
// gap            the block amplitude falls below -20 dB of the tone
// amplitude_drop the block amplitude falls 6 dB or more below the tone, but
//                not below -20 dB
// phase_jump     the phase two blocks after a block differs from the phase
//                two blocks before by more than 20 degrees (the drift taken
//                out), the level staying within 2 dB
// click          residual samples above max(8 spreads, 2% of the amplitude)
//                that no other event explains
// A level event ends when the amplitude is back above -3 dB.  Its start
// and end are read between block boundaries from the partial blocks'
// amplitudes; a run of zeros and a click are timed to the sample, a phase
// jump at its strongest residual.  Events closer than one block to a
// stronger one (zeros, then gap and amplitude_drop, then phase_jump, then
// click) are the same event and are not reported twice.  A level event
// shorter than about half a block may read as a click.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "figures.hpp"

namespace toneprobe::measure {

enum class GlitchKind : std::uint8_t { Zeros, Gap, AmplitudeDrop, PhaseJump, Click };

inline constexpr std::array<std::string_view, 5> kGlitchKindNames{"zeros", "gap", "amplitude_drop", "phase_jump",
                                                                   "click"};
constexpr std::string_view glitch_kind_name(GlitchKind kind) { return kGlitchKindNames[static_cast<std::size_t>(kind)]; }

struct Glitch {
    GlitchKind kind = GlitchKind::Click;
    std::uint64_t start = 0;   // first sample, per channel, counted as the caller's `first` says
    std::uint64_t length = 0;  // samples, at least 1
    double start_s = 0;        // start / sampleRate
    double duration_s = 0;     // length / sampleRate
    std::optional<double> depth_db;   // gap, amplitude_drop: the lowest block level against the tone's
    std::optional<double> phase_deg;  // phase_jump: the jump, -180 ... 180
};

// Fed one channel of an interleaved stream in blocks of any size; the
// events do not depend on how the stream is cut.  Events come in the order
// of their start, once nothing later can change them (a few blocks behind
// the samples fed), and the rest at finish().
class GlitchDetector {
public:
    // `first`: the number of the first sample fed, so that events are
    // timed in the caller's stream (a recording whose tone starts later).
    // Throws std::invalid_argument for a rate of 0, no channels or a
    // channel out of range.
    GlitchDetector(std::uint32_t sampleRate, unsigned channels, unsigned channel, std::uint64_t first = 0);

    // `interleaved.size()` a multiple of the channel count (throws
    // std::invalid_argument otherwise).  Appends the events settled so far.
    void feed(std::span<const std::int16_t> interleaved, std::vector<Glitch>& events);
    // The end of the stream: appends the events still open or pending.
    void finish(std::vector<Glitch>& events);

    bool armed() const { return armed_; }
    // Unarmed, and a stretch held a steady tone below 4 bins.
    bool below_range() const { return !armed_ && sawLowTone_; }
    std::optional<double> tone_hz() const { return armed_ ? std::optional<double>(toneHz_) : std::nullopt; }
    double tone_amplitude() const { return amplitude_; }
    // Where the tone starts (see Start), counted as the caller's `first`
    // says; empty until it has.
    std::optional<std::uint64_t> start() const;

private:
    struct Block {
        std::uint64_t start = 0;  // first sample, counted from the first fed
        double amplitude = 0;
        double phase = 0;  // radians, of the tone against the detector's own reference
    };
    struct LevelEvent {
        std::uint64_t openBlock = 0;  // the first low block, counted from the first
        Block open;
        std::optional<Block> before;  // the block before it
        double lowest = 0;
    };
    struct Candidate {
        Glitch glitch;            // timed from the first sample fed
        std::uint64_t end = 0;    // one past its last sample
        bool decided = false;     // reported or found explained by a stronger event
    };

    // Tries the last 4096 samples of learning_; true once armed.
    bool try_to_learn();
    // Arms the detector on a stretch the tone fills; false when it does not.
    bool learn(std::span<const std::int16_t, kFrameLength> stretch, double levelDbfs);
    void process(std::int16_t sample);
    void close_block();
    void track_start(const Block& block);
    void track_slope();
    void track_level(std::size_t index);
    void check_phase(std::size_t middle);
    std::uint64_t strongest_residual(std::uint64_t from, std::uint64_t to) const;
    void flush_zero_run();
    void flush_click();
    void add_candidate(GlitchKind kind, std::uint64_t start, std::uint64_t end, std::optional<double> depth = {},
                       std::optional<double> phase = {});
    // Reports, in order of start, the candidates that nothing found from
    // sample `horizon` on can still change.
    void settle(std::uint64_t horizon, std::vector<Glitch>& events);

    std::uint32_t sampleRate_;
    unsigned channels_;
    unsigned channel_;
    std::uint64_t first_;

    // The reference, learnt from the first steady stretch.
    std::vector<std::int16_t> learning_;  // the stretch tried last, and the one before it
    std::uint64_t learningFirst_ = 0;     // the sample of learning_[0]
    bool armed_ = false;
    bool sawLowTone_ = false;
    double toneHz_ = 0;
    double amplitude_ = 0;
    double clickThreshold_ = 0;
    double twoCos_ = 0;
    double stepRe_ = 1;  // e^(-i w)
    double stepIm_ = 0;
    std::size_t blockLength_ = 0;
    std::uint64_t minZeroRun_ = 8;

    // The running state.
    std::uint64_t n_ = 0;  // samples processed, counted from the first fed
    std::optional<std::uint64_t> toneStart_;
    std::uint64_t startGuard_ = 0;  // events that begin before it are the tone's start
    std::array<double, 16> steps_{};  // the last steady blocks' phase steps, a ring; 0 at first
    std::size_t nextStep_ = 0;
    double slope_ = 0;  // radians a block: their median
    double x1_ = 0;        // the two samples before
    double x2_ = 0;
    double rotorRe_ = 1;  // e^(-i w n)
    double rotorIm_ = 0;
    double sumRe_ = 0;  // the block's demodulated sum so far
    double sumIm_ = 0;
    std::size_t inBlock_ = 0;
    std::uint64_t blockStart_ = 0;
    std::uint64_t blocksClosed_ = 0;
    std::deque<Block> blocks_;           // the last few complete blocks
    std::vector<double> residualPeaks_;  // |r| of every sample from the oldest block kept on
    std::uint64_t residualFirst_ = 0;    // the sample of residualPeaks_[0]

    std::uint64_t zeroRunStart_ = 0;
    std::uint64_t zeroRun_ = 0;
    std::optional<std::uint64_t> clickStart_;
    std::uint64_t clickLast_ = 0;
    std::optional<LevelEvent> level_;
    std::uint64_t lastJumpBlock_ = 0;
    bool jumped_ = false;

    std::vector<Candidate> candidates_;  // in order of start
};

}  // namespace toneprobe::measure
