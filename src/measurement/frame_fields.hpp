// The fixed vocabulary of a frame's fields: where the frame lies, the
// library's results, its verdicts and the layer's figures, each with its
// name as printed, how it is read from a frame's report and, for the fields
// the tool's aligned text table shows, its column there.  The tool's JSON
// frame objects and CSV columns and the Python package's columns all list
// these rows in this order, the text table its columns in theirs; a new
// figure is its member of Figures, its computation and one row here.
// Renaming or removing a field is a schema change.  (The frame's verdict and
// reasons follow the fields in every output, each front end writing them its
// own way.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "analyser.hpp"

namespace toneprobe::measure {

// A field's value: a count or index (std::uint64_t, std::uint32_t), a
// figure (double, which may be infinite) or a library verdict
// (std::optional<bool>: empty when not evaluated).  A field always holds
// the same alternative.
using FieldValue = std::variant<std::uint64_t, std::uint32_t, double, std::optional<bool>>;

// A field's column in the text table: its heading, right-aligned like the
// values in a column this wide, a figure's decimals ("-inf" and "inf" as
// such; a count or a library result is printed whole) and the column's
// place from the left, which the table keeps apart from the rows' order to
// put each harmonic's power beside its frequency.  A width of 0: not shown.
struct TextColumn {
    std::string_view heading;
    int width = 0;
    int decimals = 0;
    std::size_t position = 0;
};

struct FrameField {
    std::string_view name;
    FieldValue (*read)(const FrameReport& report);
    TextColumn text = {};
    // False for the fields that only the Python package's columns carry:
    // the tool's JSON and CSV have not had them.
    bool in_reports = true;
};

inline constexpr auto kFrameFields = std::to_array<FrameField>({
    {"frame", [](const FrameReport& r) -> FieldValue { return r.index; }, {"frame", 6, 0, 0}},
    {"channel", [](const FrameReport& r) -> FieldValue { return std::uint32_t{r.channel}; }, {"ch", 3, 0, 1}},
    {"start_sample", [](const FrameReport& r) -> FieldValue { return r.start; }},
    {"start_s", [](const FrameReport& r) -> FieldValue { return r.start_s; }, {"start s", 9, 3, 2}},
    {"bin", [](const FrameReport& r) -> FieldValue { return r.measurement.library.bin; }, {"bin", 5, 0, 3}},
    {"fundamental_hz", [](const FrameReport& r) -> FieldValue { return r.measurement.library.freqs.fundamental; },
     {"f Hz", 7, 0, 4}},
    {"second_hz", [](const FrameReport& r) -> FieldValue { return r.measurement.library.freqs.second; },
     {"2nd Hz", 7, 0, 6}},
    {"third_hz", [](const FrameReport& r) -> FieldValue { return r.measurement.library.freqs.third; },
     {"3rd Hz", 7, 0, 8}},
    {"fundamental_power", [](const FrameReport& r) -> FieldValue { return r.measurement.library.powers.fundamental; },
     {"f power", 11, 0, 5}},
    {"second_power", [](const FrameReport& r) -> FieldValue { return r.measurement.library.powers.second; },
     {"2nd power", 11, 0, 7}},
    {"third_power", [](const FrameReport& r) -> FieldValue { return r.measurement.library.powers.third; },
     {"3rd power", 11, 0, 9}},
    {"freq_check", [](const FrameReport& r) -> FieldValue { return r.judgement.library.freq_check; }},
    {"magnitude_check", [](const FrameReport& r) -> FieldValue { return r.judgement.library.magnitude_check; }},
    {"fundamental_bin", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.fundamental_bin; }, {},
     false},
    {"frequency_hz", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.frequency_hz; },
     {"freq Hz", 11, 2, 10}},
    {"level_dbfs", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.level_dbfs; },
     {"level", 6, 1, 11}},
    {"peak_dbfs", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.peak_dbfs; },
     {"peak", 6, 1, 12}},
    {"dc_offset", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.dc_offset; }},
    {"clipped_samples", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.clipped_samples; }},
    {"invalid_samples", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.invalid_samples; }},
    {"harmonics_counted",
     [](const FrameReport& r) -> FieldValue { return std::uint32_t{r.measurement.figures.harmonics_counted}; }, {},
     false},
    {"thd_db", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.thd_db; }, {"THD", 7, 1, 13}},
    {"thd_percent", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.thd_percent; }},
    {"thdn_db", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.thdn_db; },
     {"THD+N", 7, 1, 14}},
    {"snr_db", [](const FrameReport& r) -> FieldValue { return r.measurement.figures.snr_db; }, {"SNR", 7, 1, 15}},
});

// Each name once, and none of the keys the outputs write around the fields
// (JSON's file, verdict and reasons; Python's passed, reason_mask and
// reasons), which a field of that name would overwrite.
constexpr bool frame_field_names_are_distinct() {
    constexpr std::array<std::string_view, 5> kAround{"file", "verdict", "reasons", "passed", "reason_mask"};
    for (std::size_t i = 0; i < kFrameFields.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (kFrameFields[i].name == kFrameFields[j].name) {
                return false;
            }
        }
        for (const std::string_view key : kAround) {
            if (kFrameFields[i].name == key) {
                return false;
            }
        }
    }
    return true;
}
static_assert(frame_field_names_are_distinct());

}  // namespace toneprobe::measure
