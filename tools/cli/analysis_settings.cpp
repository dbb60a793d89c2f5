/*
 * Merges a plan layer and a command-line layer into the values an analysis runs with. Single
 * values go through pick, so the command line wins, and what neither layer sets keeps the default
 * of the measurement type or stays empty. channel_plans needs the stream's channel count: it
 * chooses the channels, checks them against that count, and only then builds limits for them. The
 * layers themselves are not changed, so these methods can be called in any order and more than
 * once.
 */
#include "analysis_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// An empty value leaves the field untouched, which is how the defaults of a fresh FrameSelection
// survive.
template <typename T>
void set_if(const std::optional<T>& value, T& field) {
    if (value) {
        field = *value;
    }
}

// The later layer's value when it has one, else the earlier's.
template <typename T>
std::optional<T> pick(const std::optional<T>& earlier, const std::optional<T>& later) {
    return later ? later : earlier;
}

}  // namespace

measure::FrameSelection AnalysisSettings::selection() const {
    measure::FrameSelection selection;
    set_if(pick(plan.offset, given.offset), selection.offset);
    set_if(pick(plan.skipSeconds, given.skipSeconds), selection.skip_seconds);
    set_if(pick(plan.hop, given.hop), selection.hop);
    selection.count = pick(plan.frames, given.frames);
    return selection;
}

measure::Requirement AnalysisSettings::requirement() const {
    return pick(plan.requirement, given.requirement).value_or(measure::Requirement{});
}

std::optional<std::string> AnalysisSettings::device() const { return pick(plan.device, given.device); }

std::vector<measure::ChannelPlan> AnalysisSettings::channel_plans(unsigned streamChannels,
                                                                  const std::string& input) const {
    // Which channels: the command line's choice, the plan's, the channels
    // the plan has limits for, or channel 0.
    std::vector<unsigned> channels;
    const std::optional<ChannelChoice> choice = pick(plan.channels, given.channels);
    if (choice && choice->all) {
        for (unsigned c = 0; c < streamChannels; ++c) {
            channels.push_back(c);
        }
    } else if (choice) {
        // Copied as it stands: the order of this list later decides which --expect frequency goes
        // to which channel.
        channels = choice->list;
    } else if (!plan.perChannel.empty()) {
        for (const auto& [channel, limits] : plan.perChannel) {
            channels.push_back(channel);
        }
    } else {
        channels.push_back(0);
    }
    for (const unsigned channel : channels) {
        if (channel >= streamChannels) {
            throw ToolError(fmt::format("{}: has {} channel{} (0 to {}); there is no channel {}", input, streamChannels,
                                        streamChannels == 1 ? "" : "s", streamChannels - 1, channel));
        }
    }

    // The lists are not merged: one frequency on the command line replaces a plan's list of three
    // as a whole.
    const std::vector<std::uint32_t>& expect =
        given.expectPerChannel.empty() ? plan.expectPerChannel : given.expectPerChannel;
    if (expect.size() > 1 && expect.size() != channels.size()) {
        throw ToolError(
            fmt::format("{}: --expect gives {} frequencies for {} analysed channel{}: give one, or one "
                        "per channel",
                        input, expect.size(), channels.size(), channels.size() == 1 ? "" : "s"));
    }

    std::vector<measure::ChannelPlan> plans;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        measure::ChannelPlan channelPlan{.channel = channels[i], .limits = {}};
        // The order carries the precedence: plan general, plan channel, command line general,
        // command line channel. A general limit on the command line therefore overrides even the
        // plan's limit for this very channel.
        for (const SettingsLayer* layer : {&plan, &given}) {
            layer->limits.apply_to(channelPlan.limits);
            if (const auto own = layer->perChannel.find(channels[i]); own != layer->perChannel.end()) {
                own->second.apply_to(channelPlan.limits);
            }
        }
        // Set last, so it replaces an expect_hz that the layers put in. The index is the position
        // among the analysed channels, not the channel number: channels 2 and 5 with 1000 and 2000
        // give channel 5 the 2000.
        if (!expect.empty()) {
            channelPlan.limits.expect_hz = expect.size() == 1 ? expect[0] : expect[i];
        }
        plans.push_back(channelPlan);
    }
    return plans;
}

}  // namespace toneprobe::cli
