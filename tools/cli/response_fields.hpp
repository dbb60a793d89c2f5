// The fields of a judged recording as every response report writes them;
// its points' fields are the layer's table (point_fields.hpp), so that
// JSON, JSON Lines, CSV and the text table name and order them alike.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "point_fields.hpp"
#include "report_fields.hpp"
#include "response_report.hpp"

namespace toneprobe::cli {

// The layer's point fields (point_fields.hpp) as a JSON object; an
// infinite value (a harmonic not counted, snr_db without silence) is null.
Json point_json(const measure::ResponsePoint& point);

// The reasons a point fails for, in vocabulary order (empty: it passes).
measure::ReasonSet point_reasons(const measure::MaskVerdict& verdict, double frequencyHz);

// A failing point in words: "response_low at 3150 Hz: 4.21 dB below the lower curve".
std::string failure_text(const measure::MaskFailure& failure);

// The recording's fields, its points left out.
Json response_json(const ResponseResult& result);

const char* stimulus_kind_name(StimulusKind kind);  // "sweep", "steps"

}  // namespace toneprobe::cli
