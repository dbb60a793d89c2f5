/*
 * Ties each setting's names, help and range to the function that stores its value. Text passes
 * through in a fixed order: find_setting gives the row, setting_problem checks the text,
 * read_setting converts it, and the row's fill puts the result into a layer or a set of limits.
 * The check has to come first, because the conversion relies on the text being good. Once a set of
 * limits is filled, limits_problem compares the fields that depend on each other. The table is
 * constant, so nothing here changes between calls.
 */
#include "settings_table.hpp"

#include <array>
#include <string>

namespace toneprobe::measure {
namespace {

// std::get throws when the variant holds another type, so a row's fill must use the getter that
// matches its kind: whole_of or u32_of for Whole, number_of for Number.
std::uint64_t whole_of(const SettingValue& value) { return std::get<std::uint64_t>(value); }
// The cast would drop high bits silently. The rows that use it have ranges ending at kMaxU32, so a
// checked value fits; a new row needs the same bound.
std::uint32_t u32_of(const SettingValue& value) { return static_cast<std::uint32_t>(whole_of(value)); }
double number_of(const SettingValue& value) { return std::get<double>(value); }

// "'TEXT' is not WORDS".
std::string is_not(std::string_view text, std::string_view words) {
    std::string problem = "'";
    problem.append(text);
    problem.append("' is not ");
    problem.append(words);
    return problem;
}

// The kind decides which range is read: Whole uses whole, Number uses number, and the other kinds
// use neither, so a range given to them would have no effect.
const std::array kSettings = {
    SettingRow{.key = "offset", .flag = "--offset", .oldKey = {}, .oldFlag = {}, .typeName = "SAMPLES",
               .help = "First sample of the first frame (default 0)", .kind = SettingKind::Whole,
               .scope = SettingScope::Selection, .whole = kOffsetRange, .number = {}, .needs = {},
               .fill = [](SettingsLayer& layer, PartialLimits&, const SettingValue& v) { layer.offset = whole_of(v); }},
    SettingRow{.key = "skip", .flag = "--skip", .oldKey = {}, .oldFlag = {}, .typeName = "SECONDS",
               .help = "Seconds of settling time dropped before the first frame", .kind = SettingKind::Number,
               .scope = SettingScope::Selection, .whole = {}, .number = kSkipSecondsRange, .needs = {},
               .fill = [](SettingsLayer& layer, PartialLimits&, const SettingValue& v) {
                   // Kept in seconds, since neither the layer nor the value carries a sample rate
                   // to turn them into samples.
                   layer.skipSeconds = number_of(v);
               }},
    SettingRow{.key = "hop", .flag = "--hop", .oldKey = {}, .oldFlag = {}, .typeName = "SAMPLES",
               .help = "Samples from one frame's start to the next (default 4096)", .kind = SettingKind::Whole,
               .scope = SettingScope::Selection, .whole = kHopRange, .number = {}, .needs = {},
               .fill = [](SettingsLayer& layer, PartialLimits&, const SettingValue& v) { layer.hop = whole_of(v); }},
    SettingRow{.key = "frames", .flag = "--frames", .oldKey = {}, .oldFlag = {}, .typeName = "N",
               .help = "Frames to analyse per channel (default: as many as come)", .kind = SettingKind::Whole,
               .scope = SettingScope::Selection, .whole = kFrameCountRange, .number = {}, .needs = {},
               .fill = [](SettingsLayer& layer, PartialLimits&, const SettingValue& v) { layer.frames = whole_of(v); }},
    SettingRow{.key = "expect", .flag = "--expect", .oldKey = {}, .oldFlag = {}, .typeName = "HZ[,HZ...]",
               .help = "Expected frequency in Hz, for FreqCheck (within 5%); several, comma-separated: one per "
                       "analysed channel",
               .kind = SettingKind::Whole, .scope = SettingScope::Limit, .whole = kExpectHzRange, .number = {},
               .needs = {},
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) {
                   // Holds a single frequency, so a second fill of the same limits replaces the
                   // first.
                   limits.expectHz = u32_of(v);
               },
               .addPerChannel = [](SettingsLayer& layer, const SettingValue& v) {
                   // Takes one frequency per call, in channel order: 440 then 880 gives {440,
                   // 880}. It appends without clearing, so a repeated list would grow the old one.
                   // The other rows leave this pointer null, so test it before calling.
                   layer.expectPerChannel.push_back(u32_of(v));
               }},
    SettingRow{.key = "tolerance", .flag = "--tolerance", .oldKey = {}, .oldFlag = {}, .typeName = "HZ|N%",
               .help = "Also require the refined frequency within this of --expect: Hz, or a percentage",
               .kind = SettingKind::Tolerance, .scope = SettingScope::Limit, .whole = {}, .number = {},
               .needs = "expect",
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) {
                   // The unit travels with the number: "1%" is stored as 1 with percent set, not
                   // turned into Hz here.
                   limits.tolerance = std::get<Tolerance>(v);
               }},
    SettingRow{.key = "low", .flag = "--low", .oldKey = {}, .oldFlag = {}, .typeName = "P",
               .help = "Lower power limit: with --high adds MagnitudeCheck (power units below)",
               .kind = SettingKind::Whole, .scope = SettingScope::Limit, .whole = kPowerLimitRange, .number = {},
               .needs = "high",
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) { limits.low = u32_of(v); }},
    SettingRow{.key = "high", .flag = "--high", .oldKey = {}, .oldFlag = {}, .typeName = "P",
               .help = "Upper power limit for MagnitudeCheck", .kind = SettingKind::Whole,
               .scope = SettingScope::Limit, .whole = kPowerLimitRange, .number = {}, .needs = "low",
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) { limits.high = u32_of(v); }},
    SettingRow{.key = "max_thd_db", .flag = "--max-thd-db", .oldKey = {}, .oldFlag = {}, .typeName = "DB",
               .help = "Fail frames whose THD is above this, in dB (e.g. -40)", .kind = SettingKind::Number,
               .scope = SettingScope::Limit, .whole = {}, .number = kDecibelLimitRange, .needs = {},
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) {
                   limits.maxThdDb = number_of(v);
               }},
    SettingRow{.key = "min_snr_db", .flag = "--min-snr-db", .oldKey = {}, .oldFlag = {}, .typeName = "DB",
               .help = "Fail frames whose SNR is below this, in dB", .kind = SettingKind::Number,
               .scope = SettingScope::Limit, .whole = {}, .number = kDecibelLimitRange, .needs = {},
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) {
                   limits.minSnrDb = number_of(v);
               }},
    SettingRow{.key = "level_dbfs", .flag = "--level-dbfs", .oldKey = {}, .oldFlag = {}, .typeName = "MIN:MAX",
               .help = "Fail frames whose level is outside MIN:MAX dBFS", .kind = SettingKind::LevelRange,
               .scope = SettingScope::Limit, .whole = {}, .number = {}, .needs = {},
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) {
                   // One text fills two fields: "-30:-3" sets the minimum to -30 and the maximum
                   // to -3, so this row never sets one bound without the other.
                   const auto [least, most] = std::get<std::pair<double, double>>(v);
                   limits.levelMinDbfs = least;
                   limits.levelMaxDbfs = most;
               }},
    SettingRow{.key = "min_level_dbfs", .flag = "--min-level-dbfs", .oldKey = "min_level", .oldFlag = "--min-level",
               .typeName = "DBFS", .help = "Frames below this level are silent (default -60 dBFS)",
               .kind = SettingKind::Number, .scope = SettingScope::Limit, .whole = {}, .number = kDecibelLimitRange,
               .needs = {},
               .fill = [](SettingsLayer&, PartialLimits& limits, const SettingValue& v) {
                   limits.minLevelDbfs = number_of(v);
               }},
    SettingRow{.key = "require", .flag = "--require", .oldKey = {}, .oldFlag = {}, .typeName = "all|N%",
               .help = "Frames that must pass for a file to pass: all, or a percentage",
               .kind = SettingKind::Requirement, .scope = SettingScope::Verdict, .whole = {}, .number = {},
               .needs = {},
               .fill = [](SettingsLayer& layer, PartialLimits&, const SettingValue& v) {
                   layer.requirement = std::get<Requirement>(v);
               }},
};

}  // namespace

// The span points into the static table, so it and the row pointers from find_setting stay valid
// while the program runs.
std::span<const SettingRow> settings_table() { return kSettings; }

const SettingRow* find_setting(std::string_view key) {
    for (const SettingRow& row : kSettings) {
        // Most rows have an empty oldKey. Without the emptiness test, an empty key would match the
        // first of them, "offset", instead of finding nothing.
        if (row.key == key || (!row.oldKey.empty() && row.oldKey == key)) {
            return &row;
        }
    }
    return nullptr;
}

std::string value_problem(const SettingShape& shape, std::string_view text) {
    switch (shape.kind) {
        case SettingKind::Whole: return whole_number_problem(text, shape.whole);
        case SettingKind::Number: return number_problem(text, shape.number);
        case SettingKind::Tolerance: return parse_tolerance(text) ? std::string() : is_not(text, kToleranceWords);
        case SettingKind::Requirement:
            return parse_requirement(text) ? std::string() : is_not(text, kRequirementWords);
        case SettingKind::LevelRange: {
            const auto range = parse_level_range(text);
            if (!range) {
                return is_not(text, kLevelRangeWords);
            }
            // Each bound in the range of the other dB limits.
            const std::size_t colon = text.find(':');
            // parse_level_range checks only the order of the bounds, so "-500:-3" gets this far
            // and is refused here with a message naming '-500' alone. The colon is certain to be
            // found, as the range has already parsed.
            for (const std::string_view bound : {text.substr(0, colon), text.substr(colon + 1)}) {
                if (std::string problem = number_problem(bound, kDecibelLimitRange); !problem.empty()) {
                    return problem;
                }
            }
            return {};
        }
        // Either order passes, "20:0.5" as well as "0.5:20".
        case SettingKind::NumberPair: return parse_number_pair(text) ? std::string() : is_not(text, kHzRangeWords);
        case SettingKind::OctaveFraction:
            return parse_octave_fraction(text) ? std::string() : is_not(text, kOctaveFractionWords);
    }
    // Reached only by a kind outside the enumerators. With no default label, a compiler that
    // checks switches can point out a new kind left unhandled here.
    return is_not(text, "a value");
}

// Call only after value_problem returned empty for the same shape and text. The parsers' results
// are dereferenced unchecked, which is undefined for text they refuse, and stoull throws when it
// finds no number or one too large.
SettingValue read_value(const SettingShape& shape, std::string_view text) {
    switch (shape.kind) {
        case SettingKind::Whole: return std::stoull(std::string(text));
        case SettingKind::Number: return *parse_number(text);
        case SettingKind::Tolerance: return *parse_tolerance(text);
        case SettingKind::Requirement: return *parse_requirement(text);
        case SettingKind::LevelRange: return *parse_level_range(text);
        case SettingKind::NumberPair: return *parse_number_pair(text);
        // Widened to the variant's integer type, so a reader gets it out as std::uint64_t, as for
        // Whole.
        case SettingKind::OctaveFraction: return std::uint64_t{*parse_octave_fraction(text)};
    }
    return std::uint64_t{0};
}

std::string setting_problem(const SettingRow& row, std::string_view text) {
    return value_problem({row.kind, row.whole, row.number}, text);
}

SettingValue read_setting(const SettingRow& row, std::string_view text) {
    return read_value({row.kind, row.whole, row.number}, text);
}

// The names come from the table, so the rows "low" and "high" must exist: find_setting's result is
// dereferenced unchecked. With setting_flag as the namer, the message reads "--low 5 must be below
// --high 3".
std::string limits_problem(const PartialLimits& limits, SettingNamer name) {
    const std::string low(name(*find_setting("low")));
    const std::string high(name(*find_setting("high")));
    if (limits.low.has_value() != limits.high.has_value()) {
        return low + " and " + high + " go together: give both or neither";
    }
    // The test above has ruled out one without the other, so a set low means high can be read too.
    // Equal limits are refused: 5 and 5 fail, 5 and 6 pass.
    if (limits.low && *limits.low >= *limits.high) {
        return low + " " + std::to_string(*limits.low) + " must be below " + high + " " + std::to_string(*limits.high);
    }
    return {};
}

// This and setting_flag have SettingNamer's signature, so either can be passed straight to
// limits_problem.
std::string_view setting_key(const SettingRow& row) { return row.key; }
std::string_view setting_flag(const SettingRow& row) { return row.flag; }

}  // namespace toneprobe::measure
