// The settings of a swept or stepped response, one row each, in the form of
// settings_table.hpp: the stimulus a recording holds (as generate wrote it)
// and how its points are read.  `response` and `limits` take them as
// options (loopback and generate the stimulus's), a plan in its
// [response] table, and the Python package as the keywords of
// toneprobe.response and toneprobe.sweep; all three read and refuse them
// through this table, in the same words.  A new response setting is one row
// here (and its field in ResponseSettingsLayer).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "settings_table.hpp"

namespace toneprobe::measure {

// The response settings that a layer (a plan's [response] table) may or
// may not set, field by field.
struct ResponseSettingsLayer {
    std::optional<std::pair<double, double>> sweepHz;  // F1, F2
    std::optional<std::pair<double, double>> stepsHz;
    std::optional<double> seconds;  // the sweep's
    std::optional<std::uint32_t> perOctave;
    std::optional<double> stepSeconds;
    std::optional<double> settleSeconds;
    std::optional<double> leadSeconds;
    std::optional<double> tailSeconds;
    std::optional<double> levelDbfs;
    std::optional<unsigned> resolutionPerOctave;
    std::optional<unsigned> smoothingPerOctave;
    std::optional<double> minLevelDbfs;
};

struct ResponseSettingRow {
    std::string_view key;      // in a plan's [response] table and in Python: "step_seconds"
    std::string_view flag;     // the tool's option: "--step-seconds"
    std::string_view oldKey;   // an earlier name a stored plan or a script may still use; empty: none
    std::string_view oldFlag;  // the same on the command line
    std::string_view typeName;  // what --help shows the option takes: "S"
    std::string_view help;      // as `response` explains it
    SettingKind kind;
    WholeRange whole{};
    NumberRange number{};
    std::string_view needs;  // the key of a setting this one needs; empty: none
    void (*fill)(ResponseSettingsLayer& layer, const SettingValue& value);
};

// Every response setting, in the order --help lists them.
std::span<const ResponseSettingRow> response_settings_table();

// The row of `key` (or of its old name); nullptr for none.
const ResponseSettingRow* find_response_setting(std::string_view key);

// Empty when `text` is a value of the setting, else what is wrong with it;
// and the value of a text it found nothing wrong with.
std::string setting_problem(const ResponseSettingRow& row, std::string_view text);
SettingValue read_setting(const ResponseSettingRow& row, std::string_view text);

}  // namespace toneprobe::measure
