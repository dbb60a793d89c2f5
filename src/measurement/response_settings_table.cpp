/*
 * Holds the response settings as one table and looks up, checks and reads values through it. A
 * caller finds a row by key, asks setting_problem about the text, turns it into a value with
 * read_setting once that finds nothing wrong, and hands the value to the row's fill, which stores
 * it in a ResponseSettingsLayer. The row's kind links these steps, since it decides how the text
 * is read and so which type fill must take out of the value. Fields that no row fills stay unset.
 */
#include "response_settings_table.hpp"

#include <array>

namespace toneprobe::measure {
namespace {

// Seconds and levels as numbers; what a stimulus cannot be (a sweep under
// 0.1 s, a level above 0 dBFS, ...) the layer refuses when it is made.
constexpr NumberRange kSecondsRange{0, 1e9, true};
constexpr NumberRange kLevelRange{-400, 400, false};
// The upper bound also keeps the count far inside what whole_of can narrow without loss.
constexpr WholeRange kStepsPerOctaveRange{1, 1000};

// These three readers each take one alternative of the value, and std::get throws
// std::bad_variant_access when it holds another. A row's fill therefore has to use the reader that
// fits its kind: number_of for Number, pair_of for NumberPair, whole_of for Whole and
// OctaveFraction.
double number_of(const SettingValue& value) { return std::get<double>(value); }
// The cast drops high bits silently: with a 32-bit unsigned, 2^32 + 1 would become 1. It relies on
// the value having passed its row's check before fill is called.
unsigned whole_of(const SettingValue& value) { return static_cast<unsigned>(std::get<std::uint64_t>(value)); }
std::pair<double, double> pair_of(const SettingValue& value) { return std::get<std::pair<double, double>>(value); }

// Row order is visible to users, as --help follows it. A row's needs is the key of another row,
// spelled exactly, and it is only recorded here: fill neither looks at it nor at the other fields,
// so rows can be filled in any order and a dependence has to be checked by whoever walks the
// table. The lambdas capture nothing, which lets them convert to the plain function pointer that
// fill is.
const std::array kResponseSettings = {
    ResponseSettingRow{.key = "sweep", .flag = "--sweep", .oldKey = {}, .oldFlag = {}, .typeName = "F1:F2",
                       .help = "The recordings hold this synchronised exponential sweep from F1 to F2 Hz, as "
                               "generate --sweep wrote it",
                       .kind = SettingKind::NumberPair, .whole = {}, .number = {}, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.sweepHz = pair_of(v); }},
    ResponseSettingRow{.key = "steps", .flag = "--steps", .oldKey = {}, .oldFlag = {}, .typeName = "F1:F2",
                       .help = "The recordings hold this stepped sine, as generate --steps wrote it",
                       .kind = SettingKind::NumberPair, .whole = {}, .number = {}, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.stepsHz = pair_of(v); }},
    ResponseSettingRow{.key = "per_octave", .flag = "--per-octave", .oldKey = {}, .oldFlag = {}, .typeName = "N",
                       .help = "Steps per octave of --steps", .kind = SettingKind::Whole,
                       .whole = kStepsPerOctaveRange, .number = {}, .needs = "steps",
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.perOctave = whole_of(v); }},
    ResponseSettingRow{.key = "step_seconds", .flag = "--step-seconds", .oldKey = {}, .oldFlag = {},
                       .typeName = "S", .help = "Length of each step of --steps, settling included",
                       .kind = SettingKind::Number, .whole = {}, .number = kSecondsRange, .needs = "steps",
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.stepSeconds = number_of(v); }},
    ResponseSettingRow{.key = "settle", .flag = "--settle", .oldKey = {}, .oldFlag = {}, .typeName = "S",
                       .help = "Settling time at the start of each step of --steps, before the frame that is "
                               "analysed",
                       .kind = SettingKind::Number, .whole = {}, .number = kSecondsRange, .needs = "steps",
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) {
                           l.settleSeconds = number_of(v);
                       }},
    ResponseSettingRow{.key = "lead", .flag = "--lead", .oldKey = {}, .oldFlag = {}, .typeName = "S",
                       .help = "Seconds of silence before the sweep or the steps", .kind = SettingKind::Number,
                       .whole = {}, .number = kSecondsRange, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.leadSeconds = number_of(v); }},
    ResponseSettingRow{.key = "tail", .flag = "--tail", .oldKey = {}, .oldFlag = {}, .typeName = "S",
                       .help = "Seconds of silence after the sweep or the steps", .kind = SettingKind::Number,
                       .whole = {}, .number = kSecondsRange, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.tailSeconds = number_of(v); }},
    ResponseSettingRow{.key = "seconds", .flag = "--seconds", .oldKey = {}, .oldFlag = {}, .typeName = "T",
                       .help = "Length of the sweep as generate was given it", .kind = SettingKind::Number,
                       .whole = {}, .number = kSecondsRange, .needs = "sweep",
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.seconds = number_of(v); }},
    ResponseSettingRow{.key = "level_dbfs", .flag = "--level-dbfs", .oldKey = {}, .oldFlag = {},
                       .typeName = "DBFS",
                       .help = "Peak level of the stimulus as generate was given it (0 dB response: the recording "
                               "at this level)",
                       .kind = SettingKind::Number, .whole = {}, .number = kLevelRange, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.levelDbfs = number_of(v); }},
    ResponseSettingRow{.key = "resolution", .flag = "--resolution", .oldKey = {}, .oldFlag = {},
                       .typeName = "1/N", .help = "Points on the log-frequency grid: 1/N octave apart (default 1/24)",
                       .kind = SettingKind::OctaveFraction, .whole = {}, .number = {}, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) {
                           // An octave fraction is kept as its whole denominator, so 1/24 is
                           // stored as 24. The default named in the help text is not written here:
                           // without the setting the field stays empty, and the 24 comes from
                           // ResponseSettings.
                           l.resolutionPerOctave = whole_of(v);
                       }},
    ResponseSettingRow{.key = "smoothing", .flag = "--smoothing", .oldKey = {}, .oldFlag = {}, .typeName = "1/N",
                       .help = "Smooth the response over 1/N octave around each point (default: none)",
                       .kind = SettingKind::OctaveFraction, .whole = {}, .number = {}, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) {
                           // Unset and 0 are different states in the layer: an empty field says
                           // nothing about smoothing, while 0 in ResponseSettings means none.
                           l.smoothingPerOctave = whole_of(v);
                       }},
    ResponseSettingRow{.key = "min_level_dbfs", .flag = "--min-level-dbfs", .oldKey = "min_level",
                       .oldFlag = "--min-level", .typeName = "DBFS",
                       .help = "Below this level the sweep is silent (default -60 dBFS)", .kind = SettingKind::Number,
                       .whole = {}, .number = kDecibelLimitRange, .needs = {},
                       .fill = [](ResponseSettingsLayer& l, const SettingValue& v) { l.minLevelDbfs = number_of(v); }},
};

}  // namespace

// The span views an array with static storage, so it and pointers to its rows stay valid while the
// program runs.
std::span<const ResponseSettingRow> response_settings_table() { return kResponseSettings; }

const ResponseSettingRow* find_response_setting(std::string_view key) {
    for (const ResponseSettingRow& row : kResponseSettings) {
        // The test for an empty oldKey matters: without it an empty key would match the first row
        // that has no old name, "sweep", instead of giving nullptr. "min_level" finds the
        // min_level_dbfs row through its old name. Flags are not compared, so "--sweep" finds
        // nothing.
        if (row.key == key || (!row.oldKey.empty() && row.oldKey == key)) {
            return &row;
        }
    }
    return nullptr;
}

// Passes on the row's kind with both ranges, whichever of them the row leaves at its default.
// read_setting builds the same triple, so a text is checked and read under the same rules.
std::string setting_problem(const ResponseSettingRow& row, std::string_view text) {
    return value_problem({row.kind, row.whole, row.number}, text);
}

// Call it only with a text for which setting_problem returned an empty string; it makes no check
// of its own before reading.
SettingValue read_setting(const ResponseSettingRow& row, std::string_view text) {
    return read_value({row.kind, row.whole, row.number}, text);
}

}  // namespace toneprobe::measure
