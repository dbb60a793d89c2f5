// The settings a run is judged by, one row each: its name in a test plan and
// in the Python package, the tool's option, the help, how its text is read,
// its range, and the field of a settings layer it fills.  The tool's
// command line, the plan reader and the Python package all read this table,
// so a setting is named, explained and checked once, and every front end
// takes and refuses the same values in the same words.  A new setting is one
// row here (and its field in SettingsLayer).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "setting_values.hpp"
#include "settings_layer.hpp"

namespace toneprobe::measure {

// How a setting's text is read.
enum class SettingKind {
    Whole,        // decimal digits, in the row's whole range
    Number,       // a finite number, in the row's number range
    Tolerance,    // parse_tolerance: "2", "2Hz", "1%"
    Requirement,  // parse_requirement: "all", "95", "95%"
    LevelRange,   // parse_level_range: "MIN:MAX"
    NumberPair,   // parse_number_pair: "F1:F2"
    OctaveFraction,  // parse_octave_fraction: "1/24", "24"
};

// Where a setting goes.
enum class SettingScope {
    Selection,  // which frames: analyze's options, a plan's top level
    Limit,      // a channel's limits: the checks' options, a plan's [limits] and [[channel]] tables
    Verdict,    // how a file's verdict is reached: the checks' options, a plan's top level
};

// A setting's value once read.
using SettingValue = std::variant<std::uint64_t, double, Tolerance, Requirement, std::pair<double, double>>;

struct SettingRow {
    std::string_view key;   // in a plan and in Python: "max_thd_db"
    std::string_view flag;  // the tool's option: "--max-thd-db"
    std::string_view oldKey;   // an earlier name a stored plan or a script may still use; empty: none
    std::string_view oldFlag;  // the same on the command line
    std::string_view typeName;  // what --help shows the option takes: "DB"
    std::string_view help;
    SettingKind kind;
    SettingScope scope;
    WholeRange whole{};
    NumberRange number{};
    std::string_view needs;  // the key of a setting this one needs; empty: none
    // Sets the value's field: in `limits` for a Limit (the layer's general
    // limits or one channel's), else in `layer`.
    void (*fill)(SettingsLayer& layer, PartialLimits& limits, const SettingValue& value);
    // For a setting the tool's option and Python take a list of, one per
    // analysed channel: adds one value to the layer's list; else nullptr.
    void (*addPerChannel)(SettingsLayer& layer, const SettingValue& value) = nullptr;
};

// How a setting's text is read and the range its value must be in.
struct SettingShape {
    SettingKind kind;
    WholeRange whole{};
    NumberRange number{};
};

// Empty when `text` is a value of the shape, else what is wrong with it;
// and the value of a text it found nothing wrong with.
std::string value_problem(const SettingShape& shape, std::string_view text);
SettingValue read_value(const SettingShape& shape, std::string_view text);

// Every setting, in the order --help lists them.
std::span<const SettingRow> settings_table();

// The row of `key` (or of its old name); nullptr for none.
const SettingRow* find_setting(std::string_view key);

// Empty when `text` is a value of the setting, else what is wrong with it:
// "'500' is not a number above -400 and up to 400".
std::string setting_problem(const SettingRow& row, std::string_view text);

// The value of `text`, which setting_problem found nothing wrong with.
SettingValue read_setting(const SettingRow& row, std::string_view text);

// The checks across the settings of one table of limits, with each setting
// named by `name` (a plan's key, the tool's option): empty when they agree,
// else "low 5 must be below high 3".
using SettingNamer = std::string_view (*)(const SettingRow& row);
std::string limits_problem(const PartialLimits& limits, SettingNamer name);

// How a plan and the Python package name a setting (its key), and how the
// tool does (its option).
std::string_view setting_key(const SettingRow& row);
std::string_view setting_flag(const SettingRow& row);

}  // namespace toneprobe::measure
