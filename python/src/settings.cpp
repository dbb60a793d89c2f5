#include "settings.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "escaped_name.hpp"
#include "setting_values.hpp"

namespace toneprobe::python {
namespace {

namespace py = pybind11;

template <typename T>
std::optional<T> optional_field(const py::dict& given, const char* key) {
    if (!given.contains(key) || given[key].is_none()) {
        return std::nullopt;
    }
    return given[key].cast<T>();
}

// How each setting's text is read.
enum class Kind { Whole, Number, Tolerance, Requirement, LevelRange };

struct SettingRow {
    std::string_view key;
    Kind kind;
    measure::WholeRange whole{};
    measure::NumberRange number{};
};

// The tool's option for each: --rate, --channels, --channel, --expect, ...
// keep_failing is the package's own: failing frames kept whole, 0 or more.
constexpr SettingRow kSettings[] = {
    {"rate", Kind::Whole, measure::kSampleRateRange},
    {"raw_channels", Kind::Whole, measure::kChannelCountRange},
    {"channels", Kind::Whole, measure::kChannelIndexRange},
    {"expect", Kind::Whole, measure::kExpectHzRange},
    {"low", Kind::Whole, measure::kPowerLimitRange},
    {"high", Kind::Whole, measure::kPowerLimitRange},
    {"max_thd_db", Kind::Number, {}, measure::kDecibelLimitRange},
    {"min_snr_db", Kind::Number, {}, measure::kDecibelLimitRange},
    {"min_level", Kind::Number, {}, measure::kDecibelLimitRange},
    {"offset", Kind::Whole, measure::kOffsetRange},
    {"skip", Kind::Number, {}, measure::kSkipSecondsRange},
    {"hop", Kind::Whole, measure::kHopRange},
    {"frames", Kind::Whole, measure::kFrameCountRange},
    {"keep_failing", Kind::Whole, measure::WholeRange{}},
    {"tolerance", Kind::Tolerance},
    {"require", Kind::Requirement},
    {"level_dbfs", Kind::LevelRange},
};

[[noreturn]] void refuse(std::string_view key, std::string_view problem) {
    throw py::value_error(std::string(key) + ": " + std::string(problem));
}

// "'TEXT' is not WORDS".
[[noreturn]] void refuse_text(std::string_view key, const std::string& text, std::string_view words) {
    refuse(key, "'" + text + "' is not " + std::string(words));
}

py::object read_setting(const std::string& key, const std::string& text) {
    for (const SettingRow& row : kSettings) {
        if (row.key != key) {
            continue;
        }
        switch (row.kind) {
        case Kind::Whole:
            if (const std::string problem = measure::whole_number_problem(text, row.whole); !problem.empty()) {
                refuse(key, problem);
            }
            return py::int_(std::stoull(text));
        case Kind::Number:
            if (const std::string problem = measure::number_problem(text, row.number); !problem.empty()) {
                refuse(key, problem);
            }
            return py::float_(*measure::parse_number(text));
        case Kind::Tolerance:
            if (const auto tolerance = measure::parse_tolerance(text)) {
                return py::make_tuple(tolerance->value, tolerance->percent);
            }
            refuse_text(key, text, measure::kToleranceWords);
        case Kind::Requirement:
            if (const auto requirement = measure::parse_requirement(text)) {
                return py::float_(requirement->percent);
            }
            refuse_text(key, text, measure::kRequirementWords);
        case Kind::LevelRange:
            if (const auto range = measure::parse_level_range(text)) {
                return py::make_tuple(range->first, range->second);
            }
            refuse_text(key, text, measure::kLevelRangeWords);
        }
    }
    throw py::value_error("unknown setting '" + key + "'");
}

void power_limits(std::uint32_t low, std::uint32_t high) {
    if (const std::string problem = measure::power_limits_problem(low, high); !problem.empty()) {
        throw py::value_error(problem);
    }
}

}  // namespace

void bind_settings(py::module_& m) {
    using namespace pybind11::literals;
    m.def("read_setting", &read_setting, "key"_a, "text"_a,
          "One setting of analyze from the text the tool's option would get, checked by the measurement layer.");
    m.def("power_limits", &power_limits, "low"_a, "high"_a, "ValueError unless low < high.");
    m.def(
        "escape_name", [](const py::bytes& name) { return sources::escape_name(std::string(name)); }, "name"_a,
        "A path's bytes as the tool names it in messages: valid UTF-8, other bytes escaped");
}

measure::Limits limits_from(const py::dict& given) {
    static const char* const kKeys[] = {"min_level_dbfs", "expect_hz",      "tolerance_hz",  "tolerance_percent",
                                        "low",            "high",           "max_thd_db",    "min_snr_db",
                                        "level_min_dbfs", "level_max_dbfs"};
    for (const auto& item : given) {
        const auto key = item.first.cast<std::string>();
        bool known = false;
        for (const char* name : kKeys) {
            known = known || key == name;
        }
        if (!known) {
            throw py::value_error("unknown limit '" + key + "'");
        }
    }
    measure::Limits limits;
    if (const auto minLevel = optional_field<double>(given, "min_level_dbfs")) {
        limits.min_level_dbfs = *minLevel;
    }
    limits.expect_hz = optional_field<std::uint32_t>(given, "expect_hz");
    const auto toleranceHz = optional_field<double>(given, "tolerance_hz");
    const auto tolerancePercent = optional_field<double>(given, "tolerance_percent");
    if (toleranceHz && tolerancePercent) {
        throw py::value_error("give the frequency tolerance in Hz or in percent, not both");
    }
    if (toleranceHz) {
        limits.tolerance = measure::Tolerance{*toleranceHz, false};
    } else if (tolerancePercent) {
        limits.tolerance = measure::Tolerance{*tolerancePercent, true};
    }
    limits.low = optional_field<std::uint32_t>(given, "low");
    limits.high = optional_field<std::uint32_t>(given, "high");
    limits.max_thd_db = optional_field<double>(given, "max_thd_db");
    limits.min_snr_db = optional_field<double>(given, "min_snr_db");
    limits.level_min_dbfs = optional_field<double>(given, "level_min_dbfs");
    limits.level_max_dbfs = optional_field<double>(given, "level_max_dbfs");
    return limits;
}

}  // namespace toneprobe::python
