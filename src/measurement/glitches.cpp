/*
 * Finds where one channel's steady tone is interrupted. Samples are buffered until a stretch of
 * them yields a reference (frequency, amplitude, residual spread), then the buffer is replayed
 * through the per-sample path that later samples take. That path watches zeros and the prediction
 * residual sample by sample, and demodulates blocks whose amplitudes and phases show level events
 * and phase jumps. Findings wait as candidates until nothing later can change them, and are
 * dropped when a stronger kind lies close by. Positions count from the first sample fed; the
 * caller's offset is added only on output.
 */
#include "glitches.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "limits.hpp"
#include "portable_math.hpp"

namespace toneprobe::measure {
namespace {

constexpr double kDropRatio = 0.5;        // -6 dB: a level event begins below it
constexpr double kGapRatio = 0.1;         // -20 dB: below it the event is a gap
constexpr double kRecoverRatio = 0.7079;  // -3 dB: the level event ends above it
constexpr double kSteadyRatio = 0.7943;   // -2 dB: the blocks a phase is compared between
constexpr double kFullRatio = 0.95;       // a block above it holds no part of a level event
constexpr double kSteadyWithinDb = 3.0;   // a steady stretch's level against its tone's
constexpr double kPhaseJumpRad = 20.0 * std::numbers::pi / 180.0;
constexpr double kClickSpreads = 8.0;
constexpr double kClickAmplitudeShare = 0.02;
constexpr double kMadToSigma = 1.0 / 0.6745;  // median |x| of a normal variable is 0.6745 sigma
constexpr std::size_t kBlocksKept = 8;
constexpr std::size_t kLearnHop = kFrameLength / 2;  // between the stretches tried
// A stretch the tone is learnt from: the fitted tone carries at least half
// its energy.  The frame's no-tone margin would pass over a steady tone
// with a dropout inside the stretch (the dropout reads as noise); the
// block checks in learn() keep noise out.
constexpr double kLearnMinSnrDb = 3.0;

double wrap(double radians) { return std::remainder(radians, 2.0 * std::numbers::pi); }

// Takes the element at index size / 2, so 1, 2, 3, 4 gives 3. The vector must not be empty, and is
// taken by value because nth_element reorders it.
double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A fraction held to 0 ... 1.
double fraction(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

GlitchDetector::GlitchDetector(std::uint32_t sampleRate, unsigned channels, unsigned channel, std::uint64_t first)
    : sampleRate_(sampleRate), channels_(channels), channel_(channel), first_(first) {
    if (sampleRate == 0 || channels == 0 || channel >= channels) {
        throw std::invalid_argument("glitch detector: the sample rate and channel count must be above 0 and the "
                                    "channel below the channel count");
    }
    learning_.reserve(kFrameLength);
}

void GlitchDetector::feed(std::span<const std::int16_t> interleaved, std::vector<Glitch>& events) {
    if (interleaved.size() % channels_ != 0) {
        throw std::invalid_argument("glitch detector: a block must hold whole sample frames");
    }
    for (std::size_t i = channel_; i < interleaved.size(); i += channels_) {
        if (armed_) {
            process(interleaved[i]);
            continue;
        }
        learning_.push_back(interleaved[i]);
        // With 4096-sample frames the first try comes at 4096 samples and the next at 6144, on the
        // newest 4096. If that fails too, the oldest 2048 are dropped and learningFirst_ moves on
        // with them, so the buffer never exceeds 6144 and still holds the stretch tried before the
        // newest.
        if (learning_.size() >= kFrameLength && (learning_.size() - kFrameLength) % kLearnHop == 0 &&
            !try_to_learn() && learning_.size() == kFrameLength + kLearnHop) {
            learning_.erase(learning_.begin(), learning_.begin() + kLearnHop);
            learningFirst_ += kLearnHop;
        }
    }
    if (armed_) {
        settle(n_, events);
    }
}

bool GlitchDetector::try_to_learn() {
    const std::span<const std::int16_t, kFrameLength> stretch(learning_.data() + (learning_.size() - kFrameLength),
                                                              kFrameLength);
    const Figures figures = compute_figures(stretch, sampleRate_);
    // Written as negated comparisons so that a NaN figure is turned down as well.
    if (!(figures.level_dbfs >= kDefaultMinLevelDbfs) || !(figures.snr_db >= kLearnMinSnrDb)) {
        return false;
    }
    const double lowest = static_cast<double>(kDcLobeBins) * sampleRate_ / static_cast<double>(kFrameLength);
    if (figures.frequency_hz < lowest) {
        sawLowTone_ = true;
        return false;
    }
    // learn() reads toneHz_, so it is set first; after a failed learn() the stale value stays
    // hidden, as tone_hz() answers only once armed.
    toneHz_ = figures.frequency_hz;
    if (!learn(stretch, figures.level_dbfs)) {
        return false;
    }

    // The whole buffer is replayed, not just the stretch learnt from, so faults inside it are
    // found too. The three positions must start at learningFirst_ together: residualPeaks_ is
    // indexed by sample number minus residualFirst_.
    const std::vector<std::int16_t> learnt = std::move(learning_);
    learning_ = {};
    n_ = learningFirst_;
    blockStart_ = n_;
    residualFirst_ = n_;
    for (const std::int16_t sample : learnt) {
        process(sample);
    }
    return true;
}

bool GlitchDetector::learn(std::span<const std::int16_t, kFrameLength> stretch, double levelDbfs) {
    const double turnsPerSample = toneHz_ / sampleRate_;
    twoCos_ = 2.0 * detail::cos_turns(turnsPerSample);
    stepRe_ = detail::cos_turns(turnsPerSample);
    stepIm_ = -detail::sin_turns(turnsPerSample);
    // Whole periods make the tone's component at twice its frequency nearly cancel in the block
    // sum, so the amplitude hardly depends on where a block starts. At 48 kHz, 440 Hz gives 1
    // period or 109 samples, and 2500 Hz gives 3 periods, 57.6 rounded to 58.
    const double periods = std::max(1.0, std::ceil(0.001 * toneHz_));
    blockLength_ = std::max<std::size_t>(8, static_cast<std::size_t>(std::lround(periods * sampleRate_ / toneHz_)));
    minZeroRun_ = std::max<std::uint64_t>(8, static_cast<std::uint64_t>(std::lround(0.00025 * sampleRate_)));

    // Robust references: a fault inside this stretch moves neither median.
    std::vector<double> amplitudes;
    for (std::size_t start = 0; start + blockLength_ <= kFrameLength; start += blockLength_) {
        double re = 0;
        double im = 0;
        for (std::size_t n = start; n < start + blockLength_; ++n) {
            re += stretch[n] * detail::cos_turns(turnsPerSample * static_cast<double>(n));
            im -= stretch[n] * detail::sin_turns(turnsPerSample * static_cast<double>(n));
        }
        amplitudes.push_back(2.0 * std::sqrt(re * re + im * im) / static_cast<double>(blockLength_));
    }
    const double amplitude = median(amplitudes);
    // Steady: the tone fills most of the stretch (not a stretch of silence
    // that the tone starts in) and carries its level, and the residual's
    // spread is read where it is.
    if (!(std::abs(20.0 * detail::portable_log10(amplitude / kFullScale) - levelDbfs) <= kSteadyWithinDb)) {
        return false;
    }
    std::vector<double> residuals;
    std::size_t full = 0;
    for (std::size_t block = 0; block < amplitudes.size(); ++block) {
        if (amplitudes[block] < kRecoverRatio * amplitude || amplitudes[block] > amplitude / kRecoverRatio) {
            continue;
        }
        ++full;
        // The residual reads two samples back, so the first block starts at its third sample.
        for (std::size_t n = std::max<std::size_t>(2, block * blockLength_); n < (block + 1) * blockLength_; ++n) {
            residuals.push_back(std::abs(stretch[n] - twoCos_ * stretch[n - 1] + stretch[n - 2]));
        }
    }
    // In integers, at least three quarters must be full: of 85 blocks, 63 fail (252 < 255) and 64
    // pass. Passing also means the residuals are not empty when their median is taken.
    if (full * 4 < amplitudes.size() * 3) {
        return false;
    }
    amplitude_ = amplitude;
    const double spread = median(std::move(residuals)) * kMadToSigma;
    // The amplitude share is a floor for very clean tones, whose spread is close to 0. For
    // amplitude 10000, a spread of 5 gives max(40, 200) = 200 and a spread of 60 gives 480.
    clickThreshold_ = std::max(kClickSpreads * spread, kClickAmplitudeShare * amplitude_);
    armed_ = true;
    return true;
}

std::optional<std::uint64_t> GlitchDetector::start() const {
    return toneStart_ ? std::optional<std::uint64_t>(*toneStart_ + first_) : std::nullopt;
}

void GlitchDetector::process(std::int16_t sample) {
    const std::uint64_t n = n_;
    const double x = sample;

    if (sample == 0) {
        if (zeroRun_ == 0) {
            zeroRunStart_ = n;
        }
        ++zeroRun_;
    } else if (zeroRun_ > 0) {
        flush_zero_run();
    }

    const double residual = n >= learningFirst_ + 2 ? std::abs(x - twoCos_ * x1_ + x2_) : 0.0;
    // One entry per sample, even the 0 of the first two that lack predecessors, keeps the vector
    // in step with the sample numbers.
    residualPeaks_.push_back(residual);
    if (residual > clickThreshold_) {
        // Hits no more than a block apart extend one click. With blocks of 48, hits at 100, 102
        // and 130 are one click, and a hit at 200 closes it and opens another.
        if (!clickStart_ || n - clickLast_ > blockLength_) {
            flush_click();
            clickStart_ = n;
        }
        clickLast_ = n;
    }

    sumRe_ += x * rotorRe_;
    sumIm_ += x * rotorIm_;
    // Turns the rotor by one sample; the new real part waits in a local because the imaginary part
    // still needs the old one.
    const double re = rotorRe_ * stepRe_ - rotorIm_ * stepIm_;
    rotorIm_ = rotorRe_ * stepIm_ + rotorIm_ * stepRe_;
    rotorRe_ = re;
    x2_ = x1_;
    x1_ = x;
    ++n_;
    if (++inBlock_ == blockLength_) {
        close_block();
    }
}

void GlitchDetector::close_block() {
    const double scale = 2.0 / static_cast<double>(blockLength_);
    blocks_.push_back({blockStart_, scale * std::sqrt(sumRe_ * sumRe_ + sumIm_ * sumIm_), detail::portable_atan2(sumIm_, sumRe_)});
    ++blocksClosed_;
    sumRe_ = 0;
    sumIm_ = 0;
    inBlock_ = 0;
    blockStart_ = n_;
    // Rounding in the per-sample rotation slowly changes the rotor's length, which would scale the
    // amplitudes; dividing by it leaves the phase alone.
    const double norm = std::sqrt(rotorRe_ * rotorRe_ + rotorIm_ * rotorIm_);
    rotorRe_ /= norm;
    rotorIm_ /= norm;

    track_slope();
    if (!toneStart_) {
        track_start(blocks_.back());
    } else {
        // Goes before check_phase(), which stands back while a level event is open. The middle
        // block passed there has two blocks on either side, the newest being the last.
        track_level(blocks_.size() - 1);
        if (blocks_.size() >= 5) {
            check_phase(blocks_.size() - 3);
        }
    }
    // Any later hit would open a new click anyway, and one left open would hold back settle().
    if (clickStart_ && n_ - 1 - clickLast_ > blockLength_) {
        flush_click();
    }
    if (blocks_.size() > kBlocksKept) {
        blocks_.pop_front();
        residualPeaks_.erase(residualPeaks_.begin(),
                             residualPeaks_.begin() + static_cast<std::ptrdiff_t>(blocks_.front().start - residualFirst_));
        residualFirst_ = blocks_.front().start;
    }
}

void GlitchDetector::track_start(const Block& block) {
    if (block.amplitude < kRecoverRatio * amplitude_) {
        return;
    }
    toneStart_ = block.start;
    // If the first block searched is already at tone level the guard stays 0, so faults are
    // reported from the first sample on.
    if (block.start > learningFirst_) {  // what rose to it was the tone's start, its onset too
        startGuard_ = block.start + blockLength_;
    }
}

void GlitchDetector::track_slope() {
    if (blocks_.size() < 2) {
        return;
    }
    const Block& before = blocks_[blocks_.size() - 2];
    const Block& last = blocks_.back();
    if (before.amplitude < kSteadyRatio * amplitude_ || last.amplitude < kSteadyRatio * amplitude_) {
        return;
    }
    steps_[nextStep_] = wrap(last.phase - before.phase);
    nextStep_ = (nextStep_ + 1) % steps_.size();
    // The ring starts as 16 zeros and the median is the ninth value in order, so a steady drift
    // shows only after 8 or 9 steps, while the one or two odd steps of a phase jump hardly move
    // it.
    slope_ = median(std::vector<double>(steps_.begin(), steps_.end()));
}

void GlitchDetector::track_level(std::size_t index) {
    const Block& block = blocks_[index];
    const double B = static_cast<double>(blockLength_);
    if (!level_) {
        if (block.amplitude >= kDropRatio * amplitude_) {
            return;
        }
        LevelEvent event;
        event.openBlock = blocksClosed_ - 1;
        // The event keeps copies of its blocks, since a long one outlives them in blocks_.
        event.open = block;
        event.before = index > 0 ? std::optional<Block>(blocks_[index - 1]) : std::nullopt;
        event.lowest = block.amplitude;
        level_ = event;
        return;
    }
    level_->lowest = std::min(level_->lowest, block.amplitude);
    if (block.amplitude < kRecoverRatio * amplitude_) {
        return;
    }
    // The event is over: read its edges from the partial blocks, whose
    // amplitude is the tone's share of them (the floor's too).
    const double floor = level_->lowest / amplitude_;
    // Solves amplitude = (1 - s) + s * floor for s, the low share of a block, in units of the
    // tone. With floor 0.2 and a block at 0.6, s = 0.4 / 0.8 = 0.5, so in a block of 48 the edge
    // lies 24 samples in. An event opens only below 0.5, so the divisor stays above 0.5.
    const auto share_low = [&](const Block& b) { return fraction((1.0 - b.amplitude / amplitude_) / (1.0 - floor)); };
    double start = 0;
    // A previous block that is already below full level holds the edge, and the opening block is
    // then low throughout; otherwise the edge is in the opening block. The end is found the same
    // way, mirrored.
    if (level_->before && level_->before->amplitude < kFullRatio * amplitude_) {
        start = static_cast<double>(level_->before->start) + (1.0 - share_low(*level_->before)) * B;
    } else {
        start = static_cast<double>(level_->open.start) + (1.0 - share_low(level_->open)) * B;
    }
    double end = 0;
    if (block.amplitude < kFullRatio * amplitude_ || index == 0) {
        end = static_cast<double>(block.start) + share_low(block) * B;
    } else {
        end = static_cast<double>(blocks_[index - 1].start) + share_low(blocks_[index - 1]) * B;
    }
    const std::uint64_t first = static_cast<std::uint64_t>(std::llround(std::max(0.0, start)));
    const std::uint64_t last = std::max(first + 1, static_cast<std::uint64_t>(std::llround(end)));

    // One low block between two steady ones whose phases differ: a phase
    // jump inside that block, whose two halves cancelled.
    const std::uint64_t lowBlocks = blocksClosed_ - 1 - level_->openBlock;
    if (lowBlocks <= 1 && level_->before && level_->before->amplitude >= kSteadyRatio * amplitude_) {
        // With one low block between them the two phases are two steps apart, so twice the slope
        // is taken out. A tone that comes back in step gives a jump near 0 and stays a level
        // event.
        const double jump = wrap(block.phase - level_->before->phase - static_cast<double>(lowBlocks + 1) * slope_);
        if (std::abs(jump) > kPhaseJumpRad) {
            const std::uint64_t at = strongest_residual(level_->before->start, block.start + blockLength_);
            add_candidate(GlitchKind::PhaseJump, at, at + 1, {}, jump * 180.0 / std::numbers::pi);
            level_.reset();
            return;
        }
    }
    const GlitchKind kind = floor < kGapRatio ? GlitchKind::Gap : GlitchKind::AmplitudeDrop;
    add_candidate(kind, first, last, 20.0 * detail::portable_log10(floor));
    level_.reset();
}

void GlitchDetector::check_phase(std::size_t middle) {
    // Indices into blocks_ shift as old blocks are dropped, so the block is numbered from the
    // first one closed. One jump stays in the five-block window for several calls: after a report
    // at block 10, blocks 11 to 13 are skipped.
    const std::uint64_t k = blocksClosed_ - 1 - (blocks_.size() - 1 - middle);
    if (level_ || (jumped_ && k <= lastJumpBlock_ + 3)) {
        return;
    }
    const Block& before = blocks_[middle - 2];
    const Block& after = blocks_[middle + 2];
    // This also keeps a jump that track_level() reported from being found again while its low
    // block is in the window.
    for (std::size_t i = middle - 2; i <= middle + 2; ++i) {
        if (blocks_[i].amplitude < kDropRatio * amplitude_) {
            return;
        }
    }
    if (before.amplitude < kSteadyRatio * amplitude_ || after.amplitude < kSteadyRatio * amplitude_) {
        return;
    }
    // The outer blocks are four steps apart. At a slope of 5 degrees a block, a difference of 50
    // leaves 30 and is reported, while 20 leaves 0.
    const double jump = wrap(after.phase - before.phase - 4.0 * slope_);
    if (std::abs(jump) <= kPhaseJumpRad) {
        return;
    }
    const std::uint64_t at = strongest_residual(blocks_[middle - 1].start, after.start + blockLength_);
    add_candidate(GlitchKind::PhaseJump, at, at + 1, {}, jump * 180.0 / std::numbers::pi);
    jumped_ = true;
    lastJumpBlock_ = k;
}

std::uint64_t GlitchDetector::strongest_residual(std::uint64_t from, std::uint64_t to) const {
    from = std::max(from, residualFirst_);
    to = std::min<std::uint64_t>(to, residualFirst_ + residualPeaks_.size());
    std::uint64_t best = from;
    for (std::uint64_t n = from; n < to; ++n) {
        if (residualPeaks_[n - residualFirst_] > residualPeaks_[best - residualFirst_]) {
            best = n;
        }
    }
    return best;
}

void GlitchDetector::flush_zero_run() {
    if (zeroRun_ >= minZeroRun_) {
        add_candidate(GlitchKind::Zeros, zeroRunStart_, zeroRunStart_ + zeroRun_);
    }
    zeroRun_ = 0;
}

void GlitchDetector::flush_click() {
    if (!clickStart_) {
        return;
    }
    // A fault at sample n moves the residual at n, n + 1 and n + 2.
    const std::uint64_t last = std::max(*clickStart_, clickLast_ >= 2 ? clickLast_ - 2 : 0);
    // A fault at sample 500 alone gives hits up to 502, so the last is 500 and the length 1.
    add_candidate(GlitchKind::Click, *clickStart_, last + 1);
    clickStart_.reset();
}

void GlitchDetector::add_candidate(GlitchKind kind, std::uint64_t start, std::uint64_t end,
                                   std::optional<double> depth, std::optional<double> phase) {
    if (!toneStart_ || start < startGuard_) {
        return;  // the tone's start
    }
    Candidate candidate;
    candidate.glitch.kind = kind;
    candidate.glitch.start = start;
    candidate.glitch.length = end - start;
    candidate.glitch.depth_db = depth;
    candidate.glitch.phase_deg = phase;
    candidate.end = end;
    // Events are found out of order, a phase jump some blocks late; settle() relies on this
    // sorting to stop at the first one that must wait.
    const auto later = std::find_if(candidates_.begin(), candidates_.end(),
                                    [&](const Candidate& c) { return c.glitch.start > start; });
    candidates_.insert(later, candidate);
}

void GlitchDetector::settle(std::uint64_t horizon, std::vector<Glitch>& events) {
    // No candidate found later can begin before the horizon.
    const std::uint64_t margin = blockLength_;
    // Level events and phase jumps can still be dated back into the blocks kept, so nothing from
    // the oldest of them on is final.
    if (!blocks_.empty()) {
        horizon = std::min(horizon, blocks_.front().start);
    }
    if (level_) {
        horizon = std::min(horizon, level_->before ? level_->before->start : level_->open.start);
    }
    if (clickStart_) {
        horizon = std::min(horizon, *clickStart_);
    }
    if (zeroRun_ > 0) {
        horizon = std::min(horizon, zeroRunStart_);
    }
    // With a margin of 48, an event ending at 1000 overlaps one starting at 1047 but not one at
    // 1048.
    const auto overlap = [margin](const Candidate& a, const Candidate& b) {
        return a.glitch.start < b.end + margin && b.glitch.start < a.end + margin;
    };
    for (Candidate& candidate : candidates_) {
        if (candidate.decided) {
            continue;
        }
        if (candidate.end + margin > horizon) {
            break;  // in order of start: the later ones wait too
        }
        candidate.decided = true;
        // The order of GlitchKind is the order of strength, so reordering it changes what is
        // reported. A candidate that was itself explained still explains weaker ones: a gap hidden
        // by zeros hides a click beside it.
        const bool explained = std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate& other) {
            return other.glitch.kind < candidate.glitch.kind && overlap(candidate, other);
        });
        if (!explained) {
            Glitch glitch = candidate.glitch;
            glitch.start += first_;
            glitch.start_s = static_cast<double>(glitch.start) / sampleRate_;
            glitch.duration_s = static_cast<double>(glitch.length) / sampleRate_;
            events.push_back(glitch);
        }
    }
    // Decided candidates that nothing undecided or yet to come can overlap.
    std::uint64_t open = horizon;
    for (const Candidate& candidate : candidates_) {
        if (!candidate.decided) {
            open = std::min(open, candidate.glitch.start);
        }
    }
    std::erase_if(candidates_, [&](const Candidate& c) { return c.decided && c.end + margin < open; });
}

void GlitchDetector::finish(std::vector<Glitch>& events) {
    // A length exactly on a hop was already tried in feed(). With 5000 samples left, the stretch
    // tried is the last 4096.
    if (!armed_ && learning_.size() > kFrameLength && (learning_.size() - kFrameLength) % kLearnHop != 0) {
        try_to_learn();  // the stream's last stretch, short of the next one tried
    }
    if (!armed_) {
        return;
    }
    flush_zero_run();
    flush_click();
    if (level_) {
        const double floor = level_->lowest / amplitude_;
        // No closing block exists to read an edge from, so the event runs from the start of its
        // first low block to the last sample fed.
        const std::uint64_t start = level_->open.start;
        add_candidate(floor < kGapRatio ? GlitchKind::Gap : GlitchKind::AmplitudeDrop, start,
                      std::max(start + 1, n_), 20.0 * detail::portable_log10(floor));
        level_.reset();
    }
    // With the blocks gone and the open events flushed, nothing holds the horizon back and the
    // remaining candidates are all decided.
    blocks_.clear();
    settle(std::numeric_limits<std::uint64_t>::max() / 2, events);
}

}  // namespace toneprobe::measure
