// A plan's value as the tool's option would get it, so that the settings
// tables take and refuse a plan's settings as they do the options': a whole
// number in decimal, any other number as Python's repr writes it ("1000.0"),
// a tolerance's, a requirement's and a fraction of an octave's text as it
// is, [min, max] and [F1, F2] as "min:max".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "settings_table.hpp"

namespace toneprobe::cli {

// None when the value is not of a shape a setting of `kind` is written in.
std::optional<std::string> plan_value_text(const nlohmann::json& value, measure::SettingKind kind);

// What the value must be then: "must be [min, max] in dBFS".
std::string_view plan_value_shape(measure::SettingKind kind);

// A number as the option's text.
std::string plan_number_text(const nlohmann::json& value);

}  // namespace toneprobe::cli
