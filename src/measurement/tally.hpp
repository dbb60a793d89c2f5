// Counting frames as they are judged, and the verdict on a whole stream of
// one channel, or on a file of several channels.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "limits.hpp"
#include "reasons.hpp"

namespace toneprobe::measure {

// How many of a channel's frames must pass: all of them, or at least a
// percentage (0 < percent <= 100).
struct Requirement {
    double percent = 100.0;
    bool all() const { return percent >= 100.0; }
};

struct Tally {
    std::uint64_t frames = 0;
    std::uint64_t passed_frames = 0;
    std::array<std::uint64_t, kReasons.size()> reason_counts{};  // indexed by Reason
    std::uint64_t freq_check_passed = 0;       // frames whose FreqCheck was evaluated and passed
    std::uint64_t magnitude_check_passed = 0;  // frames whose MagnitudeCheck was evaluated and passed

    void count(const Judgement& judgement);  // one judged frame
    void add(const Tally& other);   // e.g. the channels of one file
};

struct Verdict {
    bool pass = false;
    ReasonSet reasons;  // what failing frames failed for, and no_frames
};

// Pass when there is at least one frame and passed_frames reaches the
// requirement (all frames, or ceil(percent * frames / 100)).  The reasons
// are every reason some frame failed for, and no_frames when there is no
// frame; a passing verdict under a percentage keeps the reasons of the
// frames that failed, so a report can still say what they were.
Verdict judge_tally(const Tally& tally, const Requirement& requirement);

// A file passes when each of its channels' tallies passes.
Verdict judge_channels(std::span<const Tally> channels, const Requirement& requirement);

}  // namespace toneprobe::measure
