/*
 * Turns a judged recording into the record the store keeps, and tells such records from other
 * runs. The summary and the points go in as the same JSON lines the JSON Lines report builds on,
 * next to a few columns with the verdict and main values.
 */
#include "response_run_record.hpp"

#include <cmath>

#include "response_fields.hpp"
#include "run_collector.hpp"

namespace toneprobe::cli {

store::RunRecord response_run_record(const ResponseResult& result, std::string recordedAt) {
    store::RunRecord run;
    run.recordedAt = std::move(recordedAt);
    run.inputName = result.name;
    run.status = status_name(result.status);
    run.reasons = joined_reason_names(result.verdict.reasons);
    run.summary = dump_line(response_json(result));
    const std::vector<measure::ResponsePoint>& points = result.response.points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const measure::ResponsePoint& point = points[i];
        const measure::ReasonSet reasons = point_reasons(result.verdict, point.frequency_hz);
        // NaN or an infinity becomes an empty response column, and the point passes when no reason
        // is found at its frequency.
        run.points.push_back({i, point.frequency_hz,
                              std::isfinite(point.response_db) ? std::optional(point.response_db) : std::nullopt,
                              reasons.empty(), joined_reason_names(reasons), dump_line(point_json(point))});
    }
    if (result.status == FileStatus::Error) {
        run.notes.push_back({"error", result.error});
    }
    for (const std::string& note : result.notes) {
        run.notes.push_back({"note", note});
    }
    return run;
}

bool is_response_run(const store::RunRecord& run) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
    // the answer is false.
    const Json summary = Json::parse(run.summary, nullptr, false);
    return summary.is_object() && summary.contains("stimulus") && summary.contains("points_count");
}

}  // namespace toneprobe::cli
