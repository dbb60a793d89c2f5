// Values that the command line and test plans write the same way, parsed
// in one place: a requirement ("all", "95", "95%"), a tolerance ("2", "2Hz",
// "1%") and a level range ("-30:-3").  Each returns nothing for text it
// cannot read; the caller says which option or key it was.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "analyser.hpp"

namespace toneprobe::cli {

std::optional<measure::Requirement> parse_requirement(std::string_view text);
std::optional<measure::Tolerance> parse_tolerance(std::string_view text);
std::optional<std::pair<double, double>> parse_level_range(std::string_view text);  // min <= max

// A finite number and nothing else ("1e3" yes, "1k", "", "nan" no).
std::optional<double> parse_number(std::string_view text);

}  // namespace toneprobe::cli
