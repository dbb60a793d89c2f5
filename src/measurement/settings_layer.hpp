// One layer of settings (a test plan, or what a front end was given): each
// field set or not, so that layers can be put on top of each other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "limits.hpp"
#include "tally.hpp"

namespace toneprobe::measure {

// Limits that a layer may or may not set, field by field.
struct PartialLimits {
    std::optional<double> minLevelDbfs;
    std::optional<std::uint32_t> expectHz;
    std::optional<Tolerance> tolerance;
    std::optional<std::uint32_t> low;
    std::optional<std::uint32_t> high;
    std::optional<double> maxThdDb;
    std::optional<double> minSnrDb;
    std::optional<double> levelMinDbfs;
    std::optional<double> levelMaxDbfs;

    // Copies every field this layer sets into `limits`.
    void apply_to(Limits& limits) const;
};

// Which channels: all of them, or the listed ones.
struct ChannelChoice {
    bool all = false;
    std::vector<unsigned> list;
};

struct SettingsLayer {
    std::optional<ChannelChoice> channels;
    PartialLimits limits;                          // for every channel
    std::map<unsigned, PartialLimits> perChannel;  // a plan's [[channel]] tables
    std::vector<std::uint32_t> expectPerChannel;   // --expect A,B: one per analysed channel, in order
    std::optional<std::uint64_t> offset;
    std::optional<double> skipSeconds;
    std::optional<std::uint64_t> hop;
    std::optional<std::uint64_t> frames;
    std::optional<Requirement> requirement;
    std::optional<std::string> device;  // what the plan is for, in words
    std::optional<std::string> store;   // a plan's store, where its runs are kept
    std::optional<std::string> keepRecordings;  // a plan's directory of kept recordings
};

}  // namespace toneprobe::measure
