#include "settings.hpp"

#include <optional>
#include <string>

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

}  // namespace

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
