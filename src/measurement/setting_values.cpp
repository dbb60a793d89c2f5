/*
 * Reads setting text into typed values and words the refusals. Requirements, tolerances and pairs
 * strip or split off their own punctuation and hand the rest to parse_number, so they share its
 * idea of a number; whole numbers and octave fractions check their digits themselves. An empty
 * optional means unreadable or out of bounds, while the problem functions return an empty string
 * for text that passes.
 */
#include "setting_values.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace toneprobe::measure {
namespace {

// printf's %g: "-400", "1e+09".
std::string shortest(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// "'TEXT' is not WHAT".
std::string is_not(std::string_view text, const std::string& what) {
    std::string problem = "'";
    problem.append(text);
    problem.append("' is not ");
    problem.append(what);
    return problem;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    const std::string copy(text);
    // strtod skips leading blanks, so they are refused here first.
    if (copy.empty() || copy.find_first_of(" \t\n") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // The end must be the copy's full size: "1k" stops early, as does text with a NUL inside.
    // "1e999" sets ERANGE, and "inf" and "nan" parse but are not finite.
    if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<unsigned> parse_octave_fraction(std::string_view text) {
    if (text.starts_with("1/")) {
        text.remove_prefix(2);
    }
    // Four digits at most keep the sum below within 9999, so it cannot overflow. "1/" leaves
    // nothing and is refused.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<Requirement> parse_requirement(std::string_view text) {
    if (text == "all") {
        return Requirement{};
    }
    if (text.ends_with('%')) {
        text.remove_suffix(1);
    }
    const std::optional<double> percent = parse_number(text);
    if (!percent || *percent <= 0 || *percent > 100) {
        return std::nullopt;
    }
    return Requirement{.percent = *percent};
}

std::optional<Tolerance> parse_tolerance(std::string_view text) {
    bool percent = false;
    if (text.ends_with('%')) {
        percent = true;
        text.remove_suffix(1);
    } else if (text.ends_with("Hz")) {
        // Only the suffix goes: "2 Hz" leaves "2 " and parse_number refuses the blank.
        text.remove_suffix(2);
    }
    const std::optional<double> value = parse_number(text);
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return Tolerance{.value = *value, .percent = percent};
}

std::optional<std::pair<double, double>> parse_number_pair(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<double> first = parse_number(text.substr(0, colon));
    // A second colon stays in this part, so "1:2:3" fails on "2:3".
    const std::optional<double> second = parse_number(text.substr(colon + 1));
    if (!first || !second) {
        return std::nullopt;
    }
    return std::pair{*first, *second};
}

std::optional<std::pair<double, double>> parse_level_range(std::string_view text) {
    const auto range = parse_number_pair(text);
    if (!range || range->first > range->second) {
        return std::nullopt;
    }
    return range;
}

std::string whole_number_problem(std::string_view text, WholeRange range) {
    const std::string copy(text);
    // Digits are checked before converting because strtoull takes a sign: "-1" would wrap to the
    // largest value and pass an open-ended range.
    const bool digits = !copy.empty() && copy.find_first_not_of("0123456789") == std::string::npos;
    errno = 0;
    const unsigned long long value = digits ? std::strtoull(copy.c_str(), nullptr, 10) : 0;
    // On overflow strtoull returns the 64-bit maximum, which is inside a range that ends there;
    // only errno tells the two apart.
    const bool tooLarge = digits && errno == ERANGE;
    if (digits && !tooLarge && value >= range.least && value <= range.most) {
        return {};
    }
    // Past 64 bits the range's top is what was missed: "N or more" would
    // not say why.
    if (range.most == std::numeric_limits<std::uint64_t>::max() && !tooLarge) {
        return is_not(text, "a whole number of " + std::to_string(range.least) + " or more");
    }
    return is_not(text, "a whole number from " + std::to_string(range.least) + " to " + std::to_string(range.most));
}

std::string number_problem(std::string_view text, NumberRange range) {
    const std::optional<double> value = parse_number(text);
    // With least -400 excluded, "-400" is low; with least 0 included, "0" is not.
    const bool low = value && (range.least_included ? *value < range.least : *value <= range.least);
    if (value && !low && *value <= range.most) {
        return {};
    }
    return is_not(text, std::string("a number ") + (range.least_included ? "from " : "above ") + shortest(range.least) +
                            " and up to " + shortest(range.most));
}

}  // namespace toneprobe::measure
