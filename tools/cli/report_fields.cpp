/*
 * Turns frames, glitches, files and the run's totals into JSON. A frame can be written two ways:
 * frame_json builds an object, while frame_members and frame_line write the text directly. Both
 * walk kFrameFields in the same order and leave out fields not marked in_reports, so a change to
 * one must be made in the other to keep their output equal. The other records are built as ordered
 * objects that callers pass to dump_line. No state is kept between calls.
 */
#include "report_fields.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "frame_fields.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

// Keeps the key in the record when there is no value. The test is for presence, so an
// optional<bool> holding false gives false, not null.
template <typename T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Writes the same keys for every channel, null where a limit is not set, so a reader need not test
// for missing keys.
Json limits_json(const measure::ChannelPlan& plan) {
    const measure::Limits& limits = plan.limits;
    Json tolerance = nullptr;
    if (limits.tolerance) {
        // nlohmann reads a braced list of pairs that start with a string as an object: a tolerance
        // of 0.5 percent becomes {"value": 0.5, "unit": "%"}.
        tolerance = {{"value", limits.tolerance->value}, {"unit", limits.tolerance->percent ? "%" : "Hz"}};
    }
    return {
        {"channel", plan.channel},
        {"min_level_dbfs", limits.min_level_dbfs},
        {"expect_hz", optional_value(limits.expect_hz)},
        {"tolerance", tolerance},
        {"low", optional_value(limits.low)},
        {"high", optional_value(limits.high)},
        {"max_thd_db", optional_value(limits.max_thd_db)},
        {"min_snr_db", optional_value(limits.min_snr_db)},
        {"level_min_dbfs", optional_value(limits.level_min_dbfs)},
        {"level_max_dbfs", optional_value(limits.level_max_dbfs)},
    };
}

// Lists only the reasons that occurred. Starting from an explicit object makes a tally without
// reasons {} rather than null. The enum's value is the index into reason_counts, so the two must
// stay in step.
Json tally_json(const measure::Tally& tally) {
    Json counts = Json::object();
    for (const measure::ReasonInfo& info : measure::kReasons) {
        const std::uint64_t count = tally.reason_counts[static_cast<std::size_t>(info.reason)];
        if (count > 0) {
            counts[std::string(info.name)] = count;
        }
    }
    return counts;
}

// A frame field: a figure as finite_or_null writes it, a verdict not
// evaluated as null.
Json field_json(const measure::FieldValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                return finite_or_null(v);
            } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
                return optional_value(v);
            } else {
                return Json(v);
            }
        },
        value);
}

}  // namespace

// NaN and both infinities become a real null here, not only when dumped, so that the CSV report's
// is_null test sees it and leaves the cell empty.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Starts as an array so that an empty set is written as [] and not as null.
Json reason_names(measure::ReasonSet reasons) {
    Json names = Json::array();
    reasons.for_each([&](measure::Reason reason) { names.push_back(std::string(measure::reason_name(reason))); });
    return names;
}

// The switch has no default, which lets a compiler warn when a new status lacks a name; the last
// return covers values outside the enum.
const char* status_name(FileStatus status) {
    switch (status) {
        case FileStatus::Pass: return "pass";
        case FileStatus::Fail: return "fail";
        case FileStatus::Error: return "error";
    }
    return "error";
}

// Every frame writes one, so its fields go straight into room made for
// them (the table's names are distinct): half the work of looking each up.
Json frame_json(const InputDescription& input, const measure::FrameReport& report) {
    Json object(Json::value_t::object);
    // A reference into `object` itself, so what is added to `fields` is already in the returned
    // value.
    Json::object_t& fields = object.get_ref<Json::object_t&>();
    // Three more than the table for file, verdict and reasons. It is an upper bound, since fields
    // not in reports are skipped.
    fields.reserve(std::size(measure::kFrameFields) + 3);
    fields.emplace_back("file", input.builtin ? Json(nullptr) : Json(input.name));
    for (const measure::FrameField& field : measure::kFrameFields) {
        if (field.in_reports) {
            fields.emplace_back(std::string(field.name), field_json(field.read(report)));
        }
    }
    fields.emplace_back("verdict", report.judgement.pass() ? "pass" : "fail");
    fields.emplace_back("reasons", reason_names(report.judgement.reasons));
    return object;
}

namespace {

// A frame field as dump_line writes it, numbers through nlohmann's own
// shortest-digits conversion.
void append_field(std::string& text, const measure::FieldValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                // Must come before the conversion, since nlohmann's to_chars accepts finite
                // numbers only.
                if (!std::isfinite(v)) {
                    text += "null";
                    return;
                }
                std::array<char, 64> digits{};
                // to_chars writes no terminating zero, so the length has to come from the end
                // pointer it returns.
                const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), v);
                text.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
            } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
                // Tests presence first, then the value: no value is null, and a stored false is
                // false.
                text += !v ? "null" : *v ? "true" : "false";
            } else {
                // Writes the value without quotes or escapes. An alternative holding text would
                // need a branch of its own to stay valid JSON.
                fmt::format_to(std::back_inserter(text), "{}", v);
            }
        },
        value);
}

}  // namespace

// Written straight into one string: a record for every frame of every
// input, and the field names and reason names need no escaping.
std::string frame_members(const InputDescription& input, const measure::FrameReport& report) {
    std::string text;
    // Room to avoid regrowing the string, not a limit: a longer record still fits.
    text.reserve(1024);
    text += "\"file\":";
    // The name is the one free text in the record, so it goes through dump_line for its quotes and
    // escapes.
    text += input.builtin ? std::string("null") : dump_line(Json(input.name));
    for (const measure::FrameField& field : measure::kFrameFields) {
        if (field.in_reports) {
            text += ",\"";
            text += field.name;
            text += "\":";
            append_field(text, field.read(report));
        }
    }
    text += report.judgement.pass() ? ",\"verdict\":\"pass\"" : ",\"verdict\":\"fail\"";
    text += ",\"reasons\":[";
    // Tracks the comma separately, because `text` already holds the fields and cannot show whether
    // a reason was written.
    bool first = true;
    report.judgement.reasons.for_each([&](measure::Reason reason) {
        text += first ? "\"" : ",\"";
        text += measure::reason_name(reason);
        text += '"';
        first = false;
    });
    text += ']';
    return text;
}

// JSON Lines calls frame_members itself instead, to put its type and schema version inside the
// same braces.
std::string frame_line(const InputDescription& input, const measure::FrameReport& report) {
    return '{' + frame_members(input, report) + '}';
}

Json input_json(const InputDescription& input) {
    Json object = {{"file", input.builtin ? Json(nullptr) : Json(input.name)}, {"builtin_tone", input.builtin}};
    // For an input that could not be opened these keys are left out altogether, while device below
    // is written as null when there is none.
    if (input.stream) {
        const sources::StreamInfo& stream = *input.stream;
        object["format"] = stream.format;
        object["encoding"] = stream.encoding;
        object["converted"] = stream.converted;
        object["sample_rate"] = stream.sample_rate;
        object["channels"] = stream.channels;
        object["declared_samples_per_channel"] = optional_value(stream.declared_frames);
    }
    object["device"] = optional_value(input.device);
    Json limits = Json::array();
    for (const measure::ChannelPlan& plan : input.plans) {
        limits.push_back(limits_json(plan));
    }
    object["analysed_channels"] = limits;
    object["selection"] = {{"frame_length", measure::kFrameLength},
                           {"offset", input.selection.offset},
                           {"skip_s", input.selection.skip_seconds},
                           {"hop", input.selection.hop},
                           {"frames", optional_value(input.selection.count)}};
    object["require_percent"] = input.requirement.percent;
    return object;
}

// The JSON document's report cuts the first character off this object's text and appends the rest
// to an object that is already open. The result must therefore stay a non-empty object, and its
// keys must not repeat "input" or "frame_results".
Json file_summary_json(const InputDescription& input, const FileOutcome& outcome) {
    Json channels = Json::array();
    for (const measure::ChannelResult& channel : outcome.result.channels) {
        const measure::Tally& tally = channel.tally;
        channels.push_back({{"channel", channel.channel},
                            {"frames", tally.frames},
                            {"passed_frames", tally.passed_frames},
                            {"verdict", channel.verdict.pass ? "pass" : "fail"},
                            {"reasons", reason_names(channel.verdict.reasons)},
                            {"reason_counts", tally_json(tally)}});
    }
    // The verdict comes from the outcome's status and not from the session's result, so a file
    // that ended in an error says "error" even if the frames read before it passed.
    Json object = {
        {"file", input.builtin ? Json(nullptr) : Json(input.name)},
        {"frames", outcome.result.total.frames},
        {"passed_frames", outcome.result.total.passed_frames},
        {"verdict", status_name(outcome.status)},
        {"reasons", reason_names(outcome.result.verdict.reasons)},
        {"error", outcome.status == FileStatus::Error ? Json(outcome.error) : Json(nullptr)},
        {"channels", channels},
        {"clipped_by_conversion", outcome.clippedByConversion},
        {"invalid_by_conversion", outcome.invalidByConversion},
        {"notes", outcome.notes},
    };
    if (outcome.savedFrames > 0) {
        object["saved_frames"] = outcome.savedFrames;
    }
    // Without glitch results the keys are left out, which a reader can tell apart from an empty
    // list.
    if (outcome.result.glitches) {
        const GlitchSummary& summary = *outcome.result.glitches;
        Json listed = Json::array();
        for (const ChannelGlitch& glitch : summary.listed) {
            listed.push_back(glitch_json(glitch));
        }
        object["glitches"] = listed;
        Json counts = Json::object();
        // Unlike the reason counts, kinds that did not occur are written with 0. The index must
        // mean the same kind in `counts` and in kGlitchKindNames.
        for (std::size_t kind = 0; kind < summary.counts.size(); ++kind) {
            counts[std::string(measure::kGlitchKindNames[kind])] = summary.counts[kind];
        }
        object["glitch_counts"] = counts;
        object["glitches_omitted"] = summary.omitted();
        Json searches = Json::array();
        for (const measure::ChannelSearch& search : summary.channels) {
            // Start positions are in samples: 96000 at 48000 Hz gives 2.0 s. Without a stream the
            // rate of 1 avoids reading an empty optional and leaves the sample number as it is.
            const double rate = input.stream ? input.stream->sample_rate : 1.0;
            searches.push_back({{"channel", search.channel},
                                {"searched", search.tone_hz.has_value()},
                                {"tone_hz", optional_value(search.tone_hz)},
                                {"from_s", search.start ? Json(static_cast<double>(*search.start) / rate)
                                                        : Json(nullptr)}});
        }
        object["glitch_search"] = searches;
    }
    if (outcome.live) {
        const LiveFacts& live = *outcome.live;
        // Drift and stream latency are written only beside a measured round trip; the drift is
        // null when the second sequence gave no lag.
        if (live.latencyMs) {
            object["latency_ms"] = *live.latencyMs;
            object["latency_drift_samples"] = optional_value(live.latencyDriftSamples);
            object["stream_latency_ms"] = live.streamLatencyMs;
        }
        // Written for every live run, also when all four are 0.
        object["stream_faults"] = {{"input_overflows", live.inputOverflows},
                                   {"output_underflows", live.outputUnderflows},
                                   {"ring_lost_frames", live.ringLostFrames},
                                   {"ring_frames", live.ringFrames}};
        object["saved_recording"] = optional_value(live.savedRecording);
    }
    return object;
}

// Depth and phase are left out when the glitch has none. A depth that is present but not finite is
// null, so a missing key and a null mean different things.
Json glitch_json(const ChannelGlitch& found) {
    const measure::Glitch& glitch = found.glitch;
    Json object = {{"channel", found.channel},
                   {"time_s", glitch.start_s},
                   {"kind", std::string(measure::glitch_kind_name(glitch.kind))},
                   {"duration_s", glitch.duration_s},
                   {"start_sample", glitch.start},
                   {"length_samples", glitch.length}};
    if (glitch.depth_db) {
        object["depth_db"] = finite_or_null(*glitch.depth_db);
    }
    if (glitch.phase_deg) {
        object["phase_deg"] = *glitch.phase_deg;
    }
    return object;
}

// Uses the same precedence as exit_status: of three files with one failed and one in error, the
// verdict is "error". The two must change together.
Json run_summary_json(const RunOutcome& outcome) {
    return {{"files", outcome.files},
            {"passed_files", outcome.passed},
            {"failed_files", outcome.failed},
            {"error_files", outcome.errors},
            {"verdict", outcome.errors > 0   ? "error"
                        : outcome.failed > 0 ? "fail"
                                             : "pass"},
            {"exit_status", outcome.exit_status()}};
}

std::string dump_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace toneprobe::cli
