// The fields of frames, files and runs as JSON objects: one schema that the
// JSON document, JSON Lines and the saved failing frames all write.
#pragma once

#include <nlohmann/json.hpp>

#include "report.hpp"

namespace toneprobe::cli {

// Keys stay in the order written, so records read top-down.
using Json = nlohmann::ordered_json;

// JSON has no infinity: a level of -infinity (a silent frame, no harmonic)
// is null.
Json finite_or_null(double value);

Json reason_names(measure::ReasonSet reasons);

Json frame_json(const InputDescription& input, const measure::FrameReport& report);
// dump_line(frame_json(...)), the same bytes without building the object;
// frame_members is it without its braces.
std::string frame_line(const InputDescription& input, const measure::FrameReport& report);
std::string frame_members(const InputDescription& input, const measure::FrameReport& report);
Json input_json(const InputDescription& input);
Json file_summary_json(const InputDescription& input, const FileOutcome& outcome);
Json run_summary_json(const RunOutcome& outcome);
Json glitch_json(const ChannelGlitch& glitch);

// One line of JSON text; names were escaped to valid UTF-8 already, and
// anything else invalid is replaced rather than aborting the run.
std::string dump_line(const Json& value);

const char* status_name(FileStatus status);  // "pass", "fail", "error"

}  // namespace toneprobe::cli
