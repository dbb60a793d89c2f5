// The channels a run analyses, as the tool's --channel, a plan's channels
// and the Python package's channels= write them: "all", one index from 0,
// or several, comma-separated ("0,1"; a plan's list and Python's sequence
// are handed on so).  One setting under the option's name and the plan's
// key: a plan's `channel` is its [[channel]] tables, and the tool's
// --channels is a channel count (analyze --raw, generate, loopback,
// monitor).
#pragma once

#include <string>
#include <string_view>

#include "settings_layer.hpp"

namespace toneprobe::measure {

// Empty when `text` names channels, else what is wrong with it, in the
// words of the settings tables: "'1024' is not a whole number from 0 to
// 1023", "channel 1 is given twice".
std::string channel_choice_problem(std::string_view text);

// The channels of a text channel_choice_problem found nothing wrong with.
ChannelChoice read_channel_choice(std::string_view text);

}  // namespace toneprobe::measure
