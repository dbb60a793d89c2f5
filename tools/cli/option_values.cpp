/*
 * Turns option text into checked values: a parser strips its unit or splits at its separator,
 * leaves the digits to parse_number and then applies its own range, so the number rules are the
 * same in every form. Text that does not fit gives an empty optional.
 */
#include "option_values.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace toneprobe::cli {

std::optional<double> parse_number(std::string_view text) {
    const std::string copy(text);
    // strtod skips leading white space, so " 5" would pass the end check below; it is refused
    // here.
    if (copy.empty() || copy.find_first_of(" \t\n") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would refuse a
    // good number.
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<measure::Requirement> parse_requirement(std::string_view text) {
    if (text == "all") {
        return measure::Requirement{};
    }
    if (text.ends_with('%')) {
        text.remove_suffix(1);
    }
    const std::optional<double> percent = parse_number(text);
    if (!percent || *percent <= 0 || *percent > 100) {
        return std::nullopt;
    }
    return measure::Requirement{.percent = *percent};
}

std::optional<measure::Tolerance> parse_tolerance(std::string_view text) {
    bool percent = false;
    if (text.ends_with('%')) {
        percent = true;
        text.remove_suffix(1);
    } else if (text.ends_with("Hz")) {
        text.remove_suffix(2);
    }
    const std::optional<double> value = parse_number(text);
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return measure::Tolerance{.value = *value, .percent = percent};
}

std::optional<std::pair<double, double>> parse_level_range(std::string_view text) {
    // The first colon splits: "1:2:3" leaves "2:3" on the right, which parse_number refuses, as it
    // does an empty half.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<double> low = parse_number(text.substr(0, colon));
    const std::optional<double> high = parse_number(text.substr(colon + 1));
    if (!low || !high || *low > *high) {
        return std::nullopt;
    }
    return std::pair{*low, *high};
}

}  // namespace toneprobe::cli
