/*
 * Turns a judged recording, its points and its failures into JSON objects and short texts for the
 * reports. The recording's object draws on the status, verdict, stimulus and response, and gives
 * its points only as a count; a point is written separately, by walking the layer's field table.
 * Values that mean nothing for a result, such as the delay of a file that could not be read,
 * become null while their keys stay, so a consumer finds the same keys; only the step list depends
 * on the stimulus.
 */
#include "response_fields.hpp"

#include <fmt/format.h>

namespace toneprobe::cli {
namespace {

// Anything but a sweep is written as steps, so the caller must rule out kind None first, as
// response_json does.
Json stimulus_json(const StimulusOptions& stimulus) {
    if (stimulus.kind == StimulusKind::Sweep) {
        const measure::SweepParameters& s = stimulus.sweep;
        return {{"kind", "sweep"},       {"f1_hz", s.f1_hz},         {"f2_hz", s.f2_hz},
                {"seconds", s.seconds},  {"level_dbfs", s.level_dbfs}, {"lead_s", s.lead_seconds},
                {"tail_s", s.tail_seconds}};
    }
    const measure::StepParameters& s = stimulus.steps;
    return {{"kind", "steps"},          {"f1_hz", s.f1_hz},
            {"f2_hz", s.f2_hz},         {"per_octave", s.per_octave},
            {"step_s", s.step_seconds}, {"settle_s", s.settle_seconds},
            {"level_dbfs", s.level_dbfs}, {"lead_s", s.lead_seconds},
            {"tail_s", s.tail_seconds}};
}

// A step's frame as the library and the layer judged it.
Json step_json(const measure::SteppedFrame& step) {
    const measure::LibraryResult& library = step.measurement.library;
    const measure::Figures& figures = step.measurement.figures;
    const std::optional<bool>& freqCheck = step.judgement.library.freq_check;
    return {{"frequency_hz", step.frequency_hz},
            {"start_sample", step.start},
            {"bin", library.bin},
            {"fundamental_hz", library.freqs.fundamental},
            {"fundamental_power", library.powers.fundamental},
            {"second_power", library.powers.second},
            {"third_power", library.powers.third},
            {"freq_check", freqCheck ? Json(*freqCheck) : Json(nullptr)},
            {"level_dbfs", finite_or_null(figures.level_dbfs)},
            {"thd_db", finite_or_null(figures.thd_db)},
            {"snr_db", finite_or_null(figures.snr_db)},
            {"reasons", reason_names(step.judgement.reasons)}};
}

}  // namespace

Json point_json(const measure::ResponsePoint& point) {
    Json object = Json::object();
    for (const measure::PointField& field : measure::kPointFields) {
        object[std::string(field.name)] = finite_or_null(field.read(point));
    }
    return object;
}

measure::ReasonSet point_reasons(const measure::MaskVerdict& verdict, double frequencyHz) {
    measure::ReasonSet reasons;
    for (const measure::MaskFailure& failure : verdict.failures) {
        // Exact equality, so the caller has to pass the frequency the failure was recorded with,
        // not a rounded copy: 3150.04 does not match 3150.0. One point can fail several curves,
        // and the set gathers them all.
        if (failure.frequency_hz == frequencyHz) {
            reasons.add(failure.reason);
        }
    }
    return reasons;
}

std::string failure_text(const measure::MaskFailure& failure) {
    const char* where = "";
    switch (failure.reason) {
        case measure::Reason::ResponseHigh: where = "above the upper curve"; break;
        case measure::Reason::ResponseLow: where = "below the lower curve"; break;
        case measure::Reason::ThdCurve: where = "above the THD limit"; break;
        case measure::Reason::Hohd: where = "above the HOHD limit"; break;
        default: where = "outside the mask"; break;
    }
    // A THD excess of 3.456 dB at 1000 Hz reads "1000.0 Hz: 3.46 dB above the THD limit" after the
    // reason's name.
    return fmt::format("{} at {:.1f} Hz: {:.2f} dB {}", measure::reason_name(failure.reason), failure.frequency_hz,
                       failure.by_db, where);
}

// None also reads as "sweep", so test the kind first where that matters.
const char* stimulus_kind_name(StimulusKind kind) { return kind == StimulusKind::Steps ? "steps" : "sweep"; }

Json response_json(const ResponseResult& result) {
    const bool judged = result.status != FileStatus::Error;
    const measure::SweepResponse& r = result.response;
    // Starts as an array so that a recording without failures prints [] and not null.
    Json failures = Json::array();
    for (const measure::MaskFailure& failure : result.verdict.failures) {
        failures.push_back({{"reason", std::string(measure::reason_name(failure.reason))},
                            {"frequency_hz", failure.frequency_hz},
                            {"by_db", failure.by_db}});
    }
    const bool found = judged && r.guards.empty();  // a guarded response has no delay, drift or polarity
    // Both arms of each conditional are made Json because they need one common type. A failed
    // recording still counts as judged: only an Error empties clarity and offset, while delay and
    // polarity also need a response no guard stopped, and drift needs a sweep besides.
    Json object = {
        {"file", result.name},
        {"channel", result.channel},
        {"sample_rate", result.sampleRate == 0 ? Json(nullptr) : Json(result.sampleRate)},
        {"stimulus", result.stimulus.kind == StimulusKind::None ? Json(nullptr) : stimulus_json(result.stimulus)},
        {"status", status_name(result.status)},
        {"error", judged ? Json(nullptr) : Json(result.error)},
        {"reasons", reason_names(result.verdict.reasons)},
        {"delay_ms", found ? Json(r.delay_ms) : Json(nullptr)},
        {"drift_ppm", found && result.stimulus.kind == StimulusKind::Sweep ? Json(r.drift_ppm) : Json(nullptr)},
        {"polarity", found ? Json(r.inverted ? "inverted" : "normal") : Json(nullptr)},
        {"clarity", judged ? finite_or_null(r.clarity) : Json(nullptr)},
        {"offset_db", judged ? Json(result.verdict.offset_db) : Json(nullptr)},
        {"points_count", r.points.size()},
        {"failures", failures},
        {"notes", result.notes},
    };
    // Decided by the stimulus and not by the steps being there, so a stepped recording without
    // frames still gets an empty list.
    if (result.stimulus.kind == StimulusKind::Steps) {
        Json steps = Json::array();
        for (const measure::SteppedFrame& step : result.steps) {
            steps.push_back(step_json(step));
        }
        object["steps"] = steps;
    }
    return object;
}

}  // namespace toneprobe::cli
