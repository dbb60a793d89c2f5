// What `analyze` judges each file against, put together from layers: the
// measurement layer's defaults, then a test plan's general limits, then its
// per-channel limits, then the command line, each overriding what the one
// before it set.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyser.hpp"
#include "settings_layer.hpp"

namespace toneprobe::cli {

using measure::ChannelChoice;
using measure::PartialLimits;
using measure::SettingsLayer;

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
