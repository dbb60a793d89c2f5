/*
 * Checks and reads the text that says which channels to analyse: "all" or a comma-separated list
 * of indices. Both functions split the text the same way, but the reader converts without
 * checking, so the check has to come first.
 */
#include "channel_choice.hpp"

#include <algorithm>
#include <vector>

#include "setting_values.hpp"

namespace toneprobe::measure {
namespace {

std::vector<std::string_view> items_of(std::string_view text) {
    std::vector<std::string_view> items;
    for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',')) {
        items.push_back(text.substr(0, comma));
        text.remove_prefix(comma + 1);
    }
    // What follows the last comma is an item even when empty: "0," gives "0" and "", and both
    // reach the number check.
    items.push_back(text);
    return items;
}

}  // namespace

std::string channel_choice_problem(std::string_view text) {
    if (text == "all") {
        return {};
    }
    std::vector<unsigned long> seen;
    for (const std::string_view item : items_of(text)) {
        if (std::string problem = whole_number_problem(item, kChannelIndexRange); !problem.empty()) {
            return problem;
        }
        // Converted only once the range check has passed, and compared as a number, not as text.
        const unsigned long channel = std::stoul(std::string(item));
        if (std::find(seen.begin(), seen.end(), channel) != seen.end()) {
            return "channel " + std::to_string(channel) + " is given twice";
        }
        seen.push_back(channel);
    }
    return {};
}

ChannelChoice read_channel_choice(std::string_view text) {
    if (text == "all") {
        return ChannelChoice{.all = true, .list = {}};
    }
    ChannelChoice choice;
    for (const std::string_view item : items_of(text)) {
        choice.list.push_back(static_cast<unsigned>(std::stoul(std::string(item))));
    }
    return choice;
}

}  // namespace toneprobe::measure
