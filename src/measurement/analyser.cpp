// Every analysed channel moves through the stream in step (one selection
// for all), so the first channel's state says how far each block goes
// before a frame completes or a gap ends; a frame position completes for
// every channel at the same sample.
#include "analyser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "setting_values.hpp"
#include "settings_table.hpp"

namespace toneprobe::measure {
namespace {

// Doubles as "no end" and as a start that is never reached; sums that would pass it stop here.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void invalid(const std::string& message) { throw std::invalid_argument(message); }

// Throws on the first problem found, with the channel's number in front of the message.
void validate_limits(unsigned channel, const Limits& limits) {
    const std::string prefix = "channel " + std::to_string(channel) + ": ";
    // Only low and high are filled in, so the shared check sees just these two; the other limits
    // are checked below.
    const PartialLimits power{.minLevelDbfs = {}, .expectHz = {}, .tolerance = {}, .low = limits.low,
                              .high = limits.high, .maxThdDb = {}, .minSnrDb = {}, .levelMinDbfs = {},
                              .levelMaxDbfs = {}};
    if (const std::string problem = limits_problem(power, setting_key); !problem.empty()) {
        invalid(prefix + problem);
    }
    if (limits.level_min_dbfs.has_value() != limits.level_max_dbfs.has_value()) {
        invalid(prefix + "the level range needs both its bounds");
    }
    if (limits.tolerance && !limits.expect_hz) {
        invalid(prefix + "a frequency tolerance needs an expected frequency");
    }
    // Written as a negated "in range" test so that NaN, for which every comparison is false, is
    // refused too.
    if (limits.tolerance && !(limits.tolerance->value >= 0.0 && std::isfinite(limits.tolerance->value))) {
        invalid(prefix + "the frequency tolerance must be a finite number, 0 or more");
    }
    const auto isNan = [](const std::optional<double>& value) { return value && std::isnan(*value); };
    if (std::isnan(limits.min_level_dbfs) || isNan(limits.max_thd_db) || isNan(limits.min_snr_db) ||
        isNan(limits.level_min_dbfs) || isNan(limits.level_max_dbfs)) {
        invalid(prefix + "a limit is not a number");
    }
    if (limits.level_min_dbfs && limits.level_max_dbfs && *limits.level_min_dbfs > *limits.level_max_dbfs) {
        invalid(prefix + "the level range is empty: its minimum is above its maximum");
    }
    // The lower end itself is refused and the upper end accepted. NaN would also count as outside,
    // but it has already been given its own message above.
    const auto outside = [](const std::optional<double>& value) {
        return value && !(*value > kDecibelLimitRange.least && *value <= kDecibelLimitRange.most);
    };
    if (outside(limits.min_level_dbfs) || outside(limits.max_thd_db) || outside(limits.min_snr_db) ||
        outside(limits.level_min_dbfs) || outside(limits.level_max_dbfs)) {
        invalid(prefix + "a limit in dB is not above -400 and up to 400");
    }
}

void validate(std::uint32_t sampleRate, unsigned channels, const std::vector<ChannelPlan>& plans,
              const FrameSelection& selection) {
    if (sampleRate == 0) {
        invalid("the sample rate must be above 0 Hz");
    }
    if (channels == 0) {
        invalid("the stream must have at least one channel");
    }
    if (plans.empty()) {
        invalid("no channel to analyse");
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const unsigned channel = plans[i].channel;
        if (channel >= channels) {
            invalid("channel " + std::to_string(channel) + " is out of range: the stream has " +
                    std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " (from 0)");
        }
        // Each channel has one slot in planOfChannel_, so a second plan for the same channel would
        // overwrite the first one's entry.
        for (std::size_t j = 0; j < i; ++j) {
            if (plans[j].channel == channel) {
                invalid("channel " + std::to_string(channel) + " is analysed twice");
            }
        }
        validate_limits(channel, plans[i].limits);
    }
    // With a hop of 0 the window would stay full after a report, and feed would report the same
    // frame over and over without taking a sample.
    if (selection.hop == 0) {
        invalid("the hop between frames must be at least 1 sample");
    }
    // first_frame_start converts the skip to an unsigned integer, which has no defined result for
    // a negative or NaN value.
    if (!(selection.skip_seconds >= 0.0 && std::isfinite(selection.skip_seconds))) {
        invalid("the skip must be a finite number of seconds, 0 or more");
    }
    if (selection.count && *selection.count == 0) {
        invalid("the frame count must be at least 1");
    }
}

// The comparison is made by subtraction, which cannot wrap, before anything is added.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kNever - a ? kNever : a + b; }

}  // namespace

// For example, an offset of 100 and a skip of 0.5 s at 48000 Hz give 100 + 24000 = 24100.
std::uint64_t first_frame_start(const FrameSelection& selection, std::uint32_t sampleRate) {
    const double skip = std::round(selection.skip_seconds * static_cast<double>(sampleRate));
    constexpr double kTwoToThe64 = 18446744073709551616.0;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so the bound is tested
    // first.
    const std::uint64_t skipSamples = skip >= kTwoToThe64 ? kNever : static_cast<std::uint64_t>(skip);
    return saturating_add(selection.offset, skipSamples);
}

std::uint64_t frames_end(const FrameSelection& selection, std::uint32_t sampleRate) {
    const std::uint64_t start = first_frame_start(selection, sampleRate);
    if (!selection.count) {
        return kNever;
    }
    // No frames make an empty range; this also keeps the subtraction below from wrapping.
    if (*selection.count == 0) {
        return start;
    }
    const std::uint64_t hops = *selection.count - 1;
    // Tests by division whether hops * hop + kFrameLength would overflow; hops is 0 for a single
    // frame and must not be the divisor. Three frames with a hop of 2048 end 2 * 2048 + 4096 =
    // 8192 samples after the start.
    const bool past = hops != 0 && selection.hop > (kNever - kFrameLength) / hops;
    return past ? kNever : saturating_add(start, hops * selection.hop + kFrameLength);
}

std::string no_frame_note(std::uint64_t samplesSeen, const FrameSelection& selection, std::uint32_t sampleRate) {
    const std::uint64_t start = first_frame_start(selection, sampleRate);
    const std::string needed = start > kNever - kFrameLength ? "more than " + std::to_string(kNever)
                                                             : std::to_string(start + kFrameLength);
    return std::to_string(samplesSeen) + " sample" + (samplesSeen == 1 ? "" : "s") +
           " per channel; the first frame needs " + needed + " from the start";
}

Analyser::Analyser(std::uint32_t sampleRate, unsigned channels, std::vector<ChannelPlan> plans,
                   FrameSelection selection)
    : sampleRate_(sampleRate), channels_(channels), plans_(std::move(plans)), selection_(selection) {
    // Checks the members, since `plans` has been moved from, and runs before the state is built:
    // the code below relies on at least one plan and on channels within range.
    validate(sampleRate_, channels_, plans_, selection_);
    ChannelState initial;
    initial.skipping = first_frame_start(selection_, sampleRate_);
    initial.nextStart = initial.skipping;
    states_.assign(plans_.size(), initial);
    // plans_.size() marks a stream channel that no plan analyses.
    planOfChannel_.assign(channels_, plans_.size());
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        planOfChannel_[plans_[i].channel] = i;
    }
    tallies_.assign(plans_.size(), Tally{});
}

// The first channel can speak for all because report_frames raises every channel's count by one.
bool Analyser::done() const { return selection_.count && states_.front().reported >= *selection_.count; }

void Analyser::feed(std::span<const std::int16_t> interleaved, FrameSink& sink,
                    std::span<const std::size_t> invalidAt) {
    // Both argument checks come before any state changes, so a refused block leaves the analyser
    // as it was.
    if (interleaved.size() % channels_ != 0) {
        invalid("a block of " + std::to_string(interleaved.size()) + " samples does not hold whole frames of " +
                std::to_string(channels_) + " channels");
    }
    for (std::size_t i = 0; i < invalidAt.size(); ++i) {
        if (invalidAt[i] >= interleaved.size() || (i > 0 && invalidAt[i] <= invalidAt[i - 1])) {
            invalid("the invalid samples' indices must lie in the block and ascend");
        }
    }
    const std::size_t sampleFrames = interleaved.size() / channels_;
    std::size_t position = 0;
    std::size_t nextInvalid = 0;  // of invalidAt
    // Each round either drops samples of a gap or fills the windows up to the frame's or the
    // block's end, so one block may complete several frames.
    while (position < sampleFrames && !done()) {
        // A reference, not a copy: the test for a full window below sees what the copying loop
        // added.
        const ChannelState& lead = states_.front();
        const std::size_t left = sampleFrames - position;
        if (lead.skipping > 0) {
            // Fixed before the loop, which lowers lead.skipping itself.
            const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(lead.skipping, left));
            for (ChannelState& state : states_) {
                state.skipping -= drop;
            }
            position += drop;
            continue;
        }
        // At least 1, since a full window is always emptied or shifted before the next round. With
        // 4000 filled and 500 left, 96 complete the frame and 404 wait for the next round.
        const std::size_t take = std::min(kFrameLength - lead.filled, left);
        for (std::size_t i = 0; i < plans_.size(); ++i) {
            ChannelState& state = states_[i];
            // The channel's first sample of this stretch; its later ones lie channels_ apart. With
            // 2 channels, position 10 and channel 1, the indices are 21, 23, 25.
            const std::int16_t* source = interleaved.data() + position * channels_ + plans_[i].channel;
            for (std::size_t n = 0; n < take; ++n) {
                state.window[state.filled + n] = source[n * channels_];
            }
            state.filled += take;
        }
        // Marks in dropped samples pass; the others go to their channel's window.
        for (; nextInvalid < invalidAt.size() && invalidAt[nextInvalid] / channels_ < position + take; ++nextInvalid) {
            const std::size_t at = invalidAt[nextInvalid];
            const std::size_t plan = planOfChannel_[at % channels_];
            if (at / channels_ >= position && plan < plans_.size()) {
                ChannelState& state = states_[plan];
                // `filled` already includes `take`, so it is taken off again. If 96 samples from
                // position 0 completed the window, a mark in sample frame 10 lands at 4096 - 96 +
                // 10 = 4010.
                state.invalid.push_back(static_cast<std::uint16_t>(state.filled - take + (at / channels_ - position)));
            }
        }
        position += take;
        if (lead.filled == kFrameLength) {
            report_frames(sink);
        }
    }
    // Counts the whole block, including what follows the last wanted frame.
    samplesSeen_ += sampleFrames;
}

// Reports every channel before any window is shifted, so the sink sees each frame's samples
// unchanged; the second loop then prepares all channels alike, which keeps them in step.
void Analyser::report_frames(FrameSink& sink) {
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        ChannelState& state = states_[i];
        FrameReport report;
        report.channel = plans_[i].channel;
        report.index = state.reported;
        report.start = state.nextStart;
        report.start_s = static_cast<double>(state.nextStart) / static_cast<double>(sampleRate_);
        report.measurement = measure_frame(state.window, sampleRate_);
        // A mark in the overlap stays in the list and is counted again in the next frame that
        // contains it.
        report.measurement.figures.invalid_samples = static_cast<std::uint32_t>(state.invalid.size());
        report.judgement = judge_frame(report.measurement, plans_[i].limits);
        tallies_[i].count(report.judgement);
        ++state.reported;
        sink.on_frame(report, state.window);
    }
    // The next frame: the overlap kept, or the gap to drop.
    const std::uint64_t hop = selection_.hop;
    for (ChannelState& state : states_) {
        state.nextStart = saturating_add(state.nextStart, hop);
        // A hop of 4096 leaves nothing to drop, one of 5000 drops 904 samples.
        if (hop >= kFrameLength) {
            state.filled = 0;
            state.skipping = hop - kFrameLength;
            state.invalid.clear();
        } else {
            const auto kept = kFrameLength - static_cast<std::size_t>(hop);
            // Source and destination may overlap; copying forwards is right because the
            // destination starts lower. A hop of 1024 moves the last 3072 samples to the front.
            std::copy_n(state.window.begin() + static_cast<std::ptrdiff_t>(hop), kept, state.window.begin());
            state.filled = kept;
            // Marks move with their samples: with a hop of 1024, one at 1000 goes and one at 1500
            // becomes 476. The order stays ascending, and erasing first keeps the subtraction from
            // going below 0.
            std::erase_if(state.invalid, [hop](std::uint16_t at) { return at < hop; });
            for (std::uint16_t& at : state.invalid) {
                at = static_cast<std::uint16_t>(at - hop);
            }
        }
    }
}

}  // namespace toneprobe::measure
