// A stored run: who judged what, where, against which plan, and what the
// measurement layer said, frame by frame.  The figures are kept as the tool
// wrote them (one JSON object per frame and one for the file's summary), so
// the store never needs to know which figures there are; it adds only the
// few columns a query filters on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace toneprobe::store {

class FrameSpill;

struct FrameRecord {
    unsigned channel = 0;
    std::uint64_t index = 0;  // among the channel's analysed frames
    double startSeconds = 0;
    bool passed = false;
    std::string reasons;  // the reasons' names, space-separated; empty when it passed
    std::string record;   // the frame's JSON object as the tool writes it
};

// A point of a frequency response: its place on the run's grid, the two
// figures a mask judges and a report draws as columns, and the point's JSON
// object (every point field) as the tool writes it.
struct PointRecord {
    std::uint64_t index = 0;  // on the run's grid, from the lowest frequency
    double frequencyHz = 0;
    std::optional<double> responseDb;  // none when it is not finite
    bool passed = false;
    std::string reasons;  // the reasons' names, space-separated; empty when it passed
    std::string record;   // the point's JSON object as the tool writes it
};

// What a run noted besides its frames: a glitch (its JSON object) or a note
// (text).
struct RunNote {
    std::string kind;  // "glitch" or "note"
    std::string body;
};

// Empty strings are absent values (stored as NULL).
struct RunRecord {
    std::string id;          // unique, made where the run happened (see new_run_id)
    std::string recordedAt;  // UTC, ISO 8601 to the millisecond: 2026-12-25T14:25:27.123Z
    std::string unit;        // the unit's serial, as given
    std::string station;
    std::string fixture;
    std::string operatorName;
    std::string toolVersion;
    int recordSchema = 0;  // the schema version of the JSON records
    std::string planName;
    std::string planText;
    std::string planSha256;
    std::string inputName;
    std::string inputSha256;
    std::string recordingPath;  // where the recording is kept by its hash (inputSha256); empty: not kept
    std::string settings;       // a JSON array: the command-line arguments that set how it was judged
    std::string status;   // "pass", "fail" or "error"
    std::string reasons;  // the file verdict's reasons, space-separated
    std::optional<double> latencyMs;
    std::string summary;  // the file's summary JSON object as the tool writes it
    // The frames in order: first those spilled to a temporary file (a long
    // input's; none when it is null), then those held here.  A run read
    // from a store holds them all here.
    std::shared_ptr<const FrameSpill> spilledFrames;
    std::vector<FrameRecord> frames;
    std::vector<PointRecord> points;  // a response run's; none for a run of frames
    std::vector<RunNote> notes;
};

// Which runs to list; an empty field does not filter.
struct RunFilter {
    std::string unit;
    std::string station;
    std::string plan;   // the plan's name or its SHA-256
    std::string since;  // runs recorded at or after this UTC time (any prefix of the ISO form)
    bool failedOnly = false;
    std::optional<std::uint64_t> limit;
};

// A run as listed: the record without its plan text, frames and notes.
struct RunSummary {
    std::string id;
    std::string recordedAt;
    std::string unit;
    std::string station;
    std::string fixture;
    std::string operatorName;
    std::string toolVersion;
    std::string planName;
    std::string planSha256;
    std::string inputName;
    std::string inputSha256;
    std::string status;
    std::string reasons;
    std::optional<double> latencyMs;
    std::uint64_t frameCount = 0;
};

// A new run id: a random (version 4) UUID.
std::string new_run_id();

// The time now, UTC, in RunRecord::recordedAt's form.
std::string utc_now();

}  // namespace toneprobe::store
