/*
 * Reads one recording, judges its response against the job's mask and gathers reading, verdict or
 * fault in one ResponseResult. A recording passes when its verdict holds no reasons. The faults
 * caught here become text in the result and a reported error, so a run can go on to its next file;
 * other exceptions pass through to the caller.
 */
#include "response_judging.hpp"

#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "diagnostics.hpp"
#include "display_text.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

ResponseResult judged_response(RecordingResponse recording, const ResponseJob& job, std::string name,
                               unsigned channel) {
    ResponseResult result;
    result.name = std::move(name);
    result.channel = channel;
    result.sampleRate = recording.sampleRate;
    result.stimulus = recording.stimulus;
    result.notes = std::move(recording.notes);
    result.response = std::move(recording.response);
    result.steps = std::move(recording.steps);
    result.verdict = measure::judge_response(result.response, job.mask);
    result.status = result.verdict.reasons.empty() ? FileStatus::Pass : FileStatus::Fail;
    return result;
}

ResponseResult judge_recording(const ResponseOptions& options, const ResponseJob& job, const std::string& path) {
    ResponseResult result;
    result.name = display_name(path);
    result.channel = options.channel;
    try {
        // The name and channel set above survive a throw, because the assignment happens only once
        // judging has succeeded. The handlers then add just the text and leave the status as
        // constructed.
        result = judged_response(read_recording_response(options, job, path, result.name), job, result.name,
                                 options.channel);
    } catch (const sources::SourceError& error) {
        result.error = error.what();
    } catch (const ToolError& error) {
        result.error = error.what();
    } catch (const std::invalid_argument& error) {
        result.error = fmt::format("{}: {}", result.name, error.what());
    } catch (const std::bad_alloc&) {
        result.error = fmt::format("{}: out of memory", result.name);
    }
    if (result.status == FileStatus::Error) {
        report_error(result.error);
    }
    return result;
}

}  // namespace toneprobe::cli
