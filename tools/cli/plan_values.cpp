/*
 * Rewrites a plan's JSON value as option text. plan_value_text picks the accepted shapes by the
 * setting's kind and leaves numbers to plan_number_text; plan_value_shape words what was expected
 * for when it returns nothing. Ranges are not checked here.
 */
#include "plan_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace toneprobe::cli {

std::optional<std::string> plan_value_text(const nlohmann::json& value, measure::SettingKind kind) {
    using measure::SettingKind;
    // A bare number is taken for every kind, even a range or a pair: only its form is settled
    // here.
    if (value.is_number()) {
        return plan_number_text(value);
    }
    switch (kind) {
        case SettingKind::Tolerance:
        case SettingKind::Requirement:
        case SettingKind::OctaveFraction:
            if (value.is_string()) {
                return value.get<std::string>();
            }
            break;
        case SettingKind::LevelRange:
        case SettingKind::NumberPair:
            if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number()) {
                return plan_number_text(value[0]) + ":" + plan_number_text(value[1]);
            }
            break;
        case SettingKind::Whole:
        case SettingKind::Number: break;
    }
    return std::nullopt;
}

std::string_view plan_value_shape(measure::SettingKind kind) {
    using measure::SettingKind;
    switch (kind) {
        case SettingKind::Tolerance: return "must be a number of Hz from 0, or a percentage such as \"1%\"";
        case SettingKind::Requirement: return "must be \"all\" or a percentage above 0 and up to 100";
        case SettingKind::LevelRange: return "must be [min, max] in dBFS";
        case SettingKind::NumberPair: return "must be [F1, F2] in Hz";
        case SettingKind::OctaveFraction: return "must be a fraction of an octave: 24 or \"1/24\"";
        case SettingKind::Whole:
        case SettingKind::Number: break;
    }
    return "must be a number";
}

std::string plan_number_text(const nlohmann::json& value) {
    // Must come before the next test, which is also true of unsigned values: one above 2^63 - 1
    // does not fit int64_t.
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    const double number = value.get<double>();
    const double size = std::fabs(number);
    // 0.0001 stays "0.0001" but 0.00001 becomes "1e-05", and 1e16 becomes "1e+16". Zero is tested
    // apart because it lies below the lower bound.
    const bool fixed = size == 0 || (size >= 1e-4 && size < 1e16);
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, number, fixed ? std::chars_format::fixed : std::chars_format::scientific)
            .ptr;
    std::string written(text, end);
    // to_chars gives the shortest digits that read back as the same double, so 1000.0 comes out as
    // "1000" and needs the suffix to differ from a whole number.
    if (fixed && written.find('.') == std::string::npos) {
        written += ".0";
    }
    return written;
}

}  // namespace toneprobe::cli
