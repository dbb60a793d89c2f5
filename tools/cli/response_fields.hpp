// The fields of a response point and of a judged recording, as every
// response report writes them: one table of point fields, so that JSON,
// JSON Lines, CSV and the text table name and order them alike.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "report_fields.hpp"
#include "response_report.hpp"

namespace toneprobe::cli {

struct PointField {
    std::string_view name;
    double (*value)(const measure::ResponsePoint& point);
};

// frequency_hz, response_db, phase_deg, h2_db ... h10_db, thd_db, hohd_db,
// snr_db.  A harmonic above F2 is -infinity; snr_db is +infinity without
// a frame of silence before the sweep: null in JSON, empty in CSV.
extern const std::array<PointField, 15> kPointFields;

Json point_json(const measure::ResponsePoint& point);

// The reasons a point fails for, in vocabulary order (empty: it passes).
measure::ReasonSet point_reasons(const measure::MaskVerdict& verdict, double frequencyHz);

// A failing point in words: "response_low at 3150 Hz: 4.21 dB below the lower curve".
std::string failure_text(const measure::MaskFailure& failure);

// The recording's fields, its points left out.
Json response_json(const ResponseResult& result);

const char* stimulus_kind_name(StimulusKind kind);  // "sweep", "steps"

}  // namespace toneprobe::cli
