#include <cmath>

#include <nlohmann/json.hpp>

#include "report.hpp"
#include "tone.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

// Keys stay in the order written, so the document reads top-down.
using json = nlohmann::ordered_json;

// JSON has no infinity: a harmonic of power 0 (and any level against a
// fundamental of power 0) is null; the powers beside it tell which.
json db_value(std::optional<double> level) {
    if (!level || std::isinf(*level)) {
        return nullptr;
    }
    return *level;
}

template <typename T>
json optional_value(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

json input_object(const AudioInput& input) {
    json object = {
        {"file", input.builtin ? json(nullptr) : json(input.name)},
        {"builtin_tone", input.builtin},
        {"format", input.format},
        {"encoding", input.encoding},
        {"converted", input.converted},
        {"clipped_samples", input.clippedSamples},
        {"sample_rate", input.sampleRate},
        {"channels", input.channels},
        {"samples_per_channel", input.samples.size()},
        {"seconds", start_seconds(input.samples.size(), input.sampleRate)},
    };
    if (input.builtin) {
        object["tone"] = {{"frequency_hz", kBuiltinToneHz}, {"amplitude", kBuiltinAmplitude}};
    }
    return object;
}

json frame_object(const FrameResult& frame, std::uint32_t sampleRate) {
    json object = {
        {"index", frame.index},
        {"start_sample", frame.start},
        {"start_seconds", start_seconds(frame.start, sampleRate)},
        {"peak_bin", frame.peakBin},
        {"fundamental", {{"hz", frame.freqs.fundamental}, {"power", frame.powers.fundamental}}},
        {"second",
         {{"hz", frame.freqs.second},
          {"power", frame.powers.second},
          {"db", db_value(level_db(frame.powers.second, frame.powers.fundamental))}}},
        {"third",
         {{"hz", frame.freqs.third},
          {"power", frame.powers.third},
          {"db", db_value(level_db(frame.powers.third, frame.powers.fundamental))}}},
    };
    if (frame.freqPass) {
        object["freq_check"] = *frame.freqPass;
    }
    if (frame.magnitudePass) {
        object["magnitude_check"] = *frame.magnitudePass;
    }
    return object;
}

}  // namespace

std::string json_report(const Report& report) {
    const Analysis& analysis = report.analysis;
    const Checks& checks = analysis.checks;
    json frames = json::array();
    for (const FrameResult& frame : analysis.frames) {
        frames.push_back(frame_object(frame, report.input.sampleRate));
    }

    json summary = {{"frames", analysis.frames.size()}, {"passed", analysis.passed()}};
    if (checks.expectHz) {
        summary["freq_check"] = {{"target_hz", *checks.expectHz},
                                 {"frames_passed", analysis.freqPassed},
                                 {"passed", analysis.freqPassed == analysis.frames.size()}};
    }
    if (checks.magnitude()) {
        summary["magnitude_check"] = {{"low", *checks.low},
                                      {"high", *checks.high},
                                      {"frames_passed", analysis.magnitudePassed},
                                      {"passed", analysis.magnitudePassed == analysis.frames.size()}};
    }

    const json document = {
        {"toneprobe_version", version_string()},
        {"input", input_object(report.input)},
        {"settings",
         {{"channel", report.input.channel},
          {"frame_length", kFrameLength},
          {"offset", report.selection.offset},
          {"hop", report.selection.hop},
          {"frames", optional_value(report.selection.count)},
          {"expect_hz", optional_value(checks.expectHz)},
          {"low", optional_value(checks.low)},
          {"high", optional_value(checks.high)}}},
        {"frames", frames},
        {"summary", summary},
    };
    return document.dump(2) + '\n';
}

}  // namespace toneprobe::cli
