/*
 * Gathers judged frames into counters and derives verdicts from the counters alone. count() takes
 * in one frame, add() merges two tallies by plain sums, and judge_tally() sets the passed count
 * against the number required. judge_channels() holds each channel to the requirement separately,
 * so a good channel cannot make up for a bad one.
 */
#include "tally.hpp"

#include <cmath>

namespace toneprobe::measure {
namespace {

// The frames of `frames` that must pass.  A percentage outside (0, 100)
// (NaN included) asks for every frame, the strictest reading.
std::uint64_t required_frames(std::uint64_t frames, const Requirement& requirement) {
    const double percent = requirement.percent;
    // The negated test catches NaN, for which `percent <= 0.0` would be false too and let it reach
    // the cast below.
    if (requirement.all() || !(percent > 0.0)) {
        return frames;
    }
    // Rounds up, so a fraction of a frame counts as a whole one: 95% of 50 frames is 47.5, and 48
    // must pass.
    const double required = std::ceil(percent * static_cast<double>(frames) / 100.0);
    // percent < 100, so `required` is at most `frames`, up to rounding.
    return required >= static_cast<double>(frames) ? frames : static_cast<std::uint64_t>(required);
}

}  // namespace

void Tally::count(const Judgement& judgement) {
    ++frames;
    if (judgement.pass()) {
        ++passed_frames;
    }
    // A frame may carry several reasons, so these counts can add up to more than the failed
    // frames.
    judgement.reasons.for_each([this](Reason reason) { ++reason_counts[static_cast<std::size_t>(reason)]; });
    // A check that was not evaluated adds nothing, just like a failed one.
    freq_check_passed += judgement.library.freq_check.value_or(false) ? 1 : 0;
    magnitude_check_passed += judgement.library.magnitude_check.value_or(false) ? 1 : 0;
}

void Tally::add(const Tally& other) {
    frames += other.frames;
    passed_frames += other.passed_frames;
    freq_check_passed += other.freq_check_passed;
    magnitude_check_passed += other.magnitude_check_passed;
    for (std::size_t i = 0; i < reason_counts.size(); ++i) {
        reason_counts[i] += other.reason_counts[i];
    }
}

Verdict judge_tally(const Tally& tally, const Requirement& requirement) {
    Verdict verdict;
    for (const ReasonInfo& info : kReasons) {
        if (tally.reason_counts[static_cast<std::size_t>(info.reason)] > 0) {
            verdict.reasons.add(info.reason);
        }
    }
    // Without this return, 0 passed of 0 required would count as a pass.
    if (tally.frames == 0) {
        verdict.reasons.add(Reason::NoFrames);
        return verdict;
    }
    verdict.pass = tally.passed_frames >= required_frames(tally.frames, requirement);
    return verdict;
}

Verdict judge_channels(std::span<const Tally> channels, const Requirement& requirement) {
    Verdict verdict;
    verdict.pass = !channels.empty();
    if (channels.empty()) {
        verdict.reasons.add(Reason::NoFrames);  // no channel, so no frame either
    }
    for (const Tally& channel : channels) {
        const Verdict one = judge_tally(channel, requirement);
        verdict.pass = verdict.pass && one.pass;
        verdict.reasons.add(one.reasons);
    }
    return verdict;
}

}  // namespace toneprobe::measure
