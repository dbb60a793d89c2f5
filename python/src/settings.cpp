/*
 * Turns what Python callers give as settings into values the measurement layer has checked. The
 * readers take text: they find the key's table row or range, ask for a problem first, and convert
 * only when there is none, so a refusal is a ValueError that begins with the key. limits_from
 * takes another path, from a dict of already typed values to a Limits struct. Nothing is kept
 * between calls, and the tables are constant.
 */
#include "settings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <pybind11/stl.h>

#include "channel_choice.hpp"
#include "escaped_name.hpp"
#include "response_settings_table.hpp"
#include "setting_values.hpp"
#include "settings_table.hpp"

namespace toneprobe::python {
namespace {

namespace py = pybind11;

// An absent key and an explicit None mean the same, so Python code can pass its optional arguments
// on without filtering them.
template <typename T>
std::optional<T> optional_field(const py::dict& given, const char* key) {
    if (!given.contains(key) || given[key].is_none()) {
        return std::nullopt;
    }
    return given[key].cast<T>();
}

// What the package takes besides the settings tables' settings and the
// channels analysed: the source's (the tool's analyze --rate and
// --channels), response's channel and the failing frames kept whole (the
// package's own: 0 or more).
struct PackageSetting {
    std::string_view key;
    measure::WholeRange range;
};

constexpr PackageSetting kPackageSettings[] = {
    {"rate", measure::kSampleRateRange},
    {"raw_channels", measure::kChannelCountRange},
    {"channel", measure::kChannelIndexRange},  // response's one channel
    {"keep_failing", measure::WholeRange{}},
};

[[noreturn]] void refuse(std::string_view key, std::string_view problem) {
    throw py::value_error(std::string(key) + ": " + std::string(problem));
}

// Picks the Python type from the alternative the variant holds. if constexpr is needed because
// each branch uses members the other types lack. The last branch takes whatever is left as a pair,
// so a new alternative without first and second fails to compile until it has a branch here.
py::object setting_object(const measure::SettingValue& value) {
    return std::visit(
        [](const auto& v) -> py::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::uint64_t>) {
                return py::int_(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return py::float_(v);
            } else if constexpr (std::is_same_v<T, measure::Tolerance>) {
                return py::make_tuple(v.value, v.percent);
            } else if constexpr (std::is_same_v<T, measure::Requirement>) {
                return py::float_(v.percent);
            } else {
                return py::make_tuple(v.first, v.second);
            }
        },
        value);
}

py::object read_setting(const std::string& key, const std::string& text) {
    // The settings table is asked first; the package's own keys are tried only when it has no such
    // row.
    if (const measure::SettingRow* row = measure::find_setting(key)) {
        if (const std::string problem = measure::setting_problem(*row, text); !problem.empty()) {
            refuse(key, problem);
        }
        return setting_object(measure::read_setting(*row, text));
    }
    for (const PackageSetting& setting : kPackageSettings) {
        if (setting.key == key) {
            if (const std::string problem = measure::whole_number_problem(text, setting.range); !problem.empty()) {
                refuse(key, problem);
            }
            // The check above must come before this: std::stoull by itself would read "12abc" as
            // 12 and wrap "-1" to a huge number.
            return py::int_(std::stoull(text));
        }
    }
    throw py::value_error("unknown setting '" + key + "'");
}

py::object read_response_setting(const std::string& key, const std::string& text) {
    // There is no fallback to kPackageSettings here, so a key that exists only there is refused as
    // unknown.
    const measure::ResponseSettingRow* row = measure::find_response_setting(key);
    if (row == nullptr) {
        throw py::value_error("unknown setting '" + key + "'");
    }
    if (const std::string problem = measure::setting_problem(*row, text); !problem.empty()) {
        refuse(key, problem);
    }
    return setting_object(measure::read_setting(*row, text));
}

py::object read_channels(const std::string& text) {
    if (const std::string problem = measure::channel_choice_problem(text); !problem.empty()) {
        refuse("channels", problem);
    }
    const measure::ChannelChoice choice = measure::read_channel_choice(text);
    return choice.all ? py::none() : py::cast(choice.list);
}

// Returns nothing: the call succeeds or raises. The message goes out without a key in front, since
// it concerns two settings together.
void power_limits(std::optional<std::uint32_t> low, std::optional<std::uint32_t> high) {
    measure::PartialLimits limits;
    limits.low = low;
    limits.high = high;
    if (const std::string problem = measure::limits_problem(limits, measure::setting_key); !problem.empty()) {
        throw py::value_error(problem);
    }
}

}  // namespace

void bind_settings(py::module_& m) {
    using namespace pybind11::literals;
    m.def("read_setting", &read_setting, "key"_a, "text"_a,
          "One setting of analyze from the text the tool's option would get, checked by the measurement layer.");
    m.def("read_response_setting", &read_response_setting, "key"_a, "text"_a,
          "One setting of response or sweep from the text the tool's option would get, checked by the measurement "
          "layer's response settings table.");
    m.def("read_channels", &read_channels, "text"_a,
          "The channels analysed, from the text --channel would get (\"all\", \"0\", \"0,1\"): None for all, else "
          "the list; checked by the measurement layer.");
    m.def("power_limits", &power_limits, "low"_a, "high"_a,
          "ValueError unless low and high (None: not given) make a MagnitudeCheck, or neither is given.");
    // Takes bytes because a path need not be valid UTF-8. The returned std::string is decoded as
    // UTF-8 to make a str, so the escaping has to happen before that.
    m.def(
        "escape_name", [](const py::bytes& name) { return sources::escape_name(std::string(name)); }, "name"_a,
        "A path's bytes as the tool names it in messages: valid UTF-8, other bytes escaped");
}

measure::Limits limits_from(const py::dict& given) {
    // These names must match the fields read below. A key added only here would be accepted and
    // ignored; one added only below would be refused as unknown.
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
    // This limit has a default that must survive when the key is missing, so it is assigned only
    // if given. The optional limits below can simply take the empty value.
    if (const auto minLevel = optional_field<double>(given, "min_level_dbfs")) {
        limits.min_level_dbfs = *minLevel;
    }
    limits.expect_hz = optional_field<std::uint32_t>(given, "expect_hz");
    const auto toleranceHz = optional_field<double>(given, "tolerance_hz");
    const auto tolerancePercent = optional_field<double>(given, "tolerance_percent");
    // Both keys fill the one tolerance field, whose flag tells percent from Hz: tolerance_percent
    // 5 is stored as {5, true}, tolerance_hz 5 as {5, false}. A key that is None does not count as
    // given.
    if (toleranceHz && tolerancePercent) {
        throw py::value_error("give the frequency tolerance in Hz or in percent, not both");
    }
    if (toleranceHz) {
        limits.tolerance = measure::Tolerance{*toleranceHz, false};
    } else if (tolerancePercent) {
        limits.tolerance = measure::Tolerance{*tolerancePercent, true};
    }
    // The two bounds are copied without being compared; power_limits is the function that checks
    // them as a pair.
    limits.low = optional_field<std::uint32_t>(given, "low");
    limits.high = optional_field<std::uint32_t>(given, "high");
    limits.max_thd_db = optional_field<double>(given, "max_thd_db");
    limits.min_snr_db = optional_field<double>(given, "min_snr_db");
    limits.level_min_dbfs = optional_field<double>(given, "level_min_dbfs");
    limits.level_max_dbfs = optional_field<double>(given, "level_max_dbfs");
    return limits;
}

}  // namespace toneprobe::python
