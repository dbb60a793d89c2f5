// What `analyze` judges each file against, put together from layers: the
// measurement layer's defaults, then a test plan's general limits, then its
// per-channel limits, then the command line, each overriding what the one
// before it set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analyser.hpp"
#include "response_plan.hpp"

namespace toneprobe::cli {

// Limits that a layer may or may not set, field by field.
struct PartialLimits {
    std::optional<double> minLevelDbfs;
    std::optional<std::uint32_t> expectHz;
    std::optional<measure::Tolerance> tolerance;
    std::optional<std::uint32_t> low;
    std::optional<std::uint32_t> high;
    std::optional<double> maxThdDb;
    std::optional<double> minSnrDb;
    std::optional<double> levelMinDbfs;
    std::optional<double> levelMaxDbfs;

    // Copies every field this layer sets into `limits`.
    void apply_to(measure::Limits& limits) const;
};

// Which channels: all of them, or the listed ones.
struct ChannelChoice {
    bool all = false;
    std::vector<unsigned> list;
};

// One layer of settings: a test plan, or the command line.
struct SettingsLayer {
    std::optional<ChannelChoice> channels;
    PartialLimits limits;                          // for every channel
    std::map<unsigned, PartialLimits> perChannel;  // a plan's [[channel]] tables
    std::vector<std::uint32_t> expectPerChannel;   // --expect A,B: one per analysed channel, in order
    std::optional<std::uint64_t> offset;
    std::optional<double> skipSeconds;
    std::optional<std::uint64_t> hop;
    std::optional<std::uint64_t> frames;
    std::optional<measure::Requirement> requirement;
    std::optional<std::string> device;  // what the plan is for, in words
    std::optional<std::string> store;   // a plan's store, where its runs are kept
    std::optional<ResponsePlan> response;  // a plan's [response] table, which the response command reads
};

// The settings of a run, resolved for a stream once its channel count is
// known.
struct AnalysisSettings {
    SettingsLayer plan;   // empty without a plan
    SettingsLayer given;  // the command line

    measure::FrameSelection selection() const;
    measure::Requirement requirement() const;
    std::optional<std::string> device() const;

    // The channels to analyse in a stream of `streamChannels` channels and
    // their limits.  Throws ToolError naming `input` when a channel does
    // not exist or --expect gives a number of frequencies that is neither
    // one nor one per analysed channel.
    std::vector<measure::ChannelPlan> channel_plans(unsigned streamChannels, const std::string& input) const;
};

}  // namespace toneprobe::cli
