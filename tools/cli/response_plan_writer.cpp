/*
 * Turns a stimulus, the grid settings and a mask into the text of one TOML table, built by
 * appending to a single string. The header's comment lines come first, then the table's name, then
 * its keys, since a TOML key belongs to the table named above it. Doubles pass through one helper
 * that keeps them floats, while an unset optional, a zero smoothing or an empty curve leaves its
 * key out.
 */
#include "response_plan_writer.hpp"

#include <sstream>

#include <fmt/format.h>

namespace toneprobe::cli {
namespace {

// The shortest text that reads back to the same double, always with a
// decimal point or exponent so that TOML reads it as a float.
std::string number(double value) {
    std::string text = fmt::format("{}", value);
    // A whole number such as 20 comes out of fmt as "20", which TOML would take for an integer, so
    // it becomes "20.0"; 0.25 and 1e+20 already count as floats.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string curve(const char* key, const measure::LimitCurve& points) {
    // An empty curve writes no key at all rather than an empty array.
    if (points.empty()) {
        return {};
    }
    std::string text = fmt::format("{} = [\n", key);
    for (const measure::CurvePoint& p : points) {
        text += fmt::format("  [{}, {}],\n", number(p.hz), number(p.db));
    }
    return text + "]\n";
}

}  // namespace

std::string response_plan_toml(const std::string& header, const StimulusOptions& stimulus,
                               const measure::ResponseSettings& settings, const measure::ResponseMask& mask) {
    std::string text;
    std::istringstream lines(header);
    // Each line gets its own "# ", so a header of several lines cannot spill into the table as
    // keys.
    for (std::string line; std::getline(lines, line);) {
        text += "# " + line + "\n";
    }
    text += "[response]\n";
    if (stimulus.kind == StimulusKind::Sweep) {
        const measure::SweepParameters& s = stimulus.sweep;
        text += fmt::format("sweep = [{}, {}]\nseconds = {}\nlevel_dbfs = {}\nlead = {}\ntail = {}\n", number(s.f1_hz),
                            number(s.f2_hz), number(s.seconds), number(s.level_dbfs), number(s.lead_seconds),
                            number(s.tail_seconds));
    } else {
        // Any kind but Sweep lands here, so the caller must have settled on a stimulus first.
        const measure::StepParameters& s = stimulus.steps;
        text += fmt::format("steps = [{}, {}]\nper_octave = {}\nstep_seconds = {}\nsettle = {}\n", number(s.f1_hz),
                            number(s.f2_hz), s.per_octave, number(s.step_seconds), number(s.settle_seconds));
        text += fmt::format("level_dbfs = {}\nlead = {}\ntail = {}\n", number(s.level_dbfs), number(s.lead_seconds),
                            number(s.tail_seconds));
    }
    if (stimulus.kind == StimulusKind::Sweep) {  // a stepped sine's points are its steps
        text += fmt::format("resolution = {}\n", settings.resolution_per_octave);
        if (settings.smoothing_per_octave > 0) {
            text += fmt::format("smoothing = {}\n", settings.smoothing_per_octave);
        }
    }
    text += fmt::format("min_level = {}\n", number(settings.min_level_dbfs));
    if (mask.reference_hz) {
        text += fmt::format("reference_hz = {}\n", number(*mask.reference_hz));
    }
    if (mask.fit_hz) {
        text += fmt::format("fit_hz = [{}, {}]\n", number(mask.fit_hz->first), number(mask.fit_hz->second));
    }
    // Three states: unset writes no key, false writes "normal" and true "inverted".
    if (mask.expect_inverted) {
        text += fmt::format("polarity = \"{}\"\n", *mask.expect_inverted ? "inverted" : "normal");
    }
    return text + curve("upper", mask.upper) + curve("lower", mask.lower) + curve("max_thd_db", mask.max_thd_db) +
           curve("max_hohd_db", mask.max_hohd_db);
}

}  // namespace toneprobe::cli
